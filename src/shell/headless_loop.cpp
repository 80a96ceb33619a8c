/*
 * Runs queued tasks one at a time on the thread that calls run(). After quit(), dispatch() refuses
 * new work and run() returns the code of the first quit.
 */
#include "shell/headless_loop.h"

#include "core/log.h"

namespace orvek::shell {

bool HeadlessLoop::dispatch(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return false;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
  return true;
}

int HeadlessLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
      // Checked before taking a task, so those still queued at quit are dropped, not run.
      if (quitting_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    platform::run_ui_task(task);
  }
  std::deque<std::function<void()>> dropped;
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    // Swapped out because destroying a task may run code that calls dispatch(), which needs this
    // mutex.
    dropped.swap(tasks_);
    code = exit_code_;
  }
  return code;  // `dropped` is destroyed here, outside the lock
}

void HeadlessLoop::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = exit_code;
  }
  changed_.notify_all();
}

}  // namespace orvek::shell
