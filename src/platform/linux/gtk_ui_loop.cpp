/*
 * Runs GTK's main loop and carries tasks from other threads onto it. dispatch() queues a task
 * under the mutex and arms one idle source at a time; drain() takes the whole queue and runs it
 * with the mutex released, so tasks may call back in. quit() makes later dispatches fail and ends
 * run(), which drops what is still queued.
 */
#include "platform/linux/gtk_ui_loop.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "core/log.h"

namespace orvek::platform::linux_os {

Result<std::unique_ptr<GtkUiLoop>> GtkUiLoop::open() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return fail("no_display", "DISPLAY is not set");
  // The overlay and capture code speak X11; a Wayland session still offers it.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("no_display", std::string("cannot open display ") + display);
  return std::unique_ptr<GtkUiLoop>(new GtkUiLoop());
}

GtkUiLoop::GtkUiLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkUiLoop::~GtkUiLoop() {
  // Declared outside the lock's scope so the tasks' captures are destroyed with the mutex free;
  // one whose destructor calls dispatch() would otherwise deadlock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    if (drain_source_ != 0) g_source_remove(drain_source_);
    if (stop_source_ != 0) g_source_remove(stop_source_);
    drain_source_ = stop_source_ = 0;
    dropped.swap(tasks_);
  }
  g_main_loop_unref(loop_);
}

bool GtkUiLoop::dispatch(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (quitting_) return false;
  tasks_.push_back(std::move(task));
  // One idle source drains everything queued so far; g_idle_add wakes the loop.
  if (drain_source_ == 0) drain_source_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GtkUiLoop::drain, this, nullptr);
  return true;
}

gboolean GtkUiLoop::drain(gpointer self) {
  auto* loop = static_cast<GtkUiLoop*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(loop->mutex_);
    // Cleared before the tasks run: a dispatch() from inside one must arm a new source, since this
    // one is removed on return.
    loop->drain_source_ = 0;
    batch.swap(loop->tasks_);
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(loop->mutex_);
      // A task that calls quit() thereby drops the rest of its batch.
      if (loop->quitting_) break;
    }
    run_ui_task(task);
  }
  return G_SOURCE_REMOVE;
}

gboolean GtkUiLoop::stop_loop(gpointer self) {
  auto* loop = static_cast<GtkUiLoop*>(self);
  {
    std::lock_guard lock(loop->mutex_);
    loop->stop_source_ = 0;
  }
  g_main_loop_quit(loop->loop_);
  return G_SOURCE_REMOVE;
}

int GtkUiLoop::run() {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return exit_code_;
  }
  g_main_loop_run(loop_);
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(tasks_);
  return exit_code_;
}

void GtkUiLoop::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = exit_code;
  // G_PRIORITY_HIGH runs ahead of the drain source's priority, so queued tasks do not delay the
  // stop.
  stop_source_ = g_idle_add_full(G_PRIORITY_HIGH, &GtkUiLoop::stop_loop, this, nullptr);
}

}  // namespace orvek::platform::linux_os
