/*
 * Runs an undecorated, keep-above GTK window, with an optional web page in it, on behalf of
 * callers on other threads. Work on the window is sent to the GTK main thread, mostly with the
 * caller waiting for the result, while the id and the visible and topmost flags are atomics that
 * can be read without that trip. A shared state block ties the surface, the posted tasks and the
 * window's callbacks together and outlives the surface if need be. Create comes first; closing
 * only asks for the window's end, and a separate wait returns once that has happened.
 */
#include "platform/linux/gtk_overlay_surface.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib names a type of its own "Status".
#undef Status

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace orvek::platform::linux_os {

// What the window's GTK callbacks and posted tasks share with the surface;
// it lives until the last of them is done.
struct GtkOverlaySurface::Shared {
  GtkWidget* window = nullptr;  // GTK main thread only
  WebKitWebContext* context = nullptr;
  // Source id of the running timer, 0 for none.
  guint timer = 0;
  // Borrowed from GTK; kept to disconnect monitors_handler from it later.
  GdkScreen* screen = nullptr;
  gulong monitors_handler = 0;
  bool solid_fill = false;
  std::function<void()> tick;
  std::function<void()> on_display_change;

  // Written on the GTK thread and read from others; 0 until an X11 window exists.
  std::atomic<WindowId> id{0};
  std::atomic<bool> visible{false};
  std::atomic<bool> topmost{false};

  // Guards closing and closed, and goes with the condition variable.
  std::mutex mutex;
  std::condition_variable changed;
  // Set when the end is asked for; closed follows when the window is gone or when none will come.
  bool closing = false;
  bool closed = false;

  void mark_closed() {
    const std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }
};

namespace {

using Shared = GtkOverlaySurface::Shared;

// True on the thread that currently owns the default main context, which is the one running the
// loop.
bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// Runs `task` on the GTK main thread and waits for it; false when the loop
// has stopped taking work.
template <class F>
bool run_on_gtk(UiLoop& loop, F task) {
  // Posting and then waiting here would block the very thread that has to run the task.
  if (on_gtk_thread()) {
    task();
    return true;
  }
  // A promise can only be moved; behind a shared pointer the lambda holding it can be copied.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!loop.dispatch([task, done]() mutable {
        task();
        done->set_value();
      })) {
    return false;
  }
  // This wait is what allows tasks to capture the caller's locals by reference.
  finished.wait();
  return true;
}

// Clears the window before its children draw. The SOURCE operator replaces pixels together with
// their alpha; with the default operator, painting a fully transparent colour would change
// nothing. A solid fill is opaque magenta instead.
gboolean draw_background(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* shared = static_cast<const Shared*>(data);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (shared->solid_fill) {
    cairo_set_source_rgba(cr, 1, 0, 1, 1);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  }
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the page draws over it
}

// The window manager may ask the overlay to close; only the program closes it.
gboolean refuse_delete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

void on_display_change(gpointer data) {
  const auto* shared = static_cast<const Shared*>(data);
  if (shared->on_display_change) shared->on_display_change();
}

void on_monitors_changed(GdkScreen*, gpointer data) { on_display_change(data); }

void on_scale_changed(GObject*, GParamSpec*, gpointer data) { on_display_change(data); }

// Undoes what build_window and start_timer set up. The window pointer is cleared so that tasks
// still queued find nothing to act on, and the closed mark comes last, so a waiting thread wakes
// only after the cleanup.
void on_destroy(GtkWidget*, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  // Removing the source also runs release_shared, which drops the timer's hold on the shared
  // state.
  if (shared->timer != 0) g_source_remove(shared->timer);
  shared->timer = 0;
  // The screen outlives the window: its handler must not call into a closed window's state.
  if (shared->monitors_handler != 0) g_signal_handler_disconnect(shared->screen, shared->monitors_handler);
  shared->monitors_handler = 0;
  shared->window = nullptr;
  if (shared->context != nullptr) g_object_unref(shared->context);
  shared->context = nullptr;
  shared->visible = false;
  shared->mark_closed();
}

void release_shared(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }

// The timer owns a heap copy of the shared pointer, so the state stays valid for as long as the
// source exists. It repeats until on_destroy removes it.
gboolean on_timer(gpointer data) {
  auto& shared = **static_cast<std::shared_ptr<Shared>*>(data);
  if (shared.window != nullptr && shared.tick) shared.tick();
  return G_SOURCE_CONTINUE;
}

// An empty input region lets pointer events through to whatever lies below. False leaves the
// normal input shape; it does not undo an earlier call.
void apply_click_through(GtkWidget* window, bool click_through) {
  if (!click_through) return;
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(window, nothing);
  cairo_region_destroy(nothing);
}

// Must run on the GTK thread. The callbacks get a raw pointer to the shared state, so whoever
// destroys the window has to hold a shared pointer while doing it, as the tasks in create and
// close do.
void build_window(const std::shared_ptr<Shared>& shared, const OverlayWindowSpec& spec, bool show_at_once) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // The visual with an alpha channel has to be chosen before the window is realized; without one
  // the window keeps its default visual.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) gtk_widget_set_visual(widget, rgba);
  gtk_widget_set_app_paintable(widget, TRUE);
  // Maps 0 to 255 onto 0.0 to 1.0: an alpha of 51 gives 0.2, and anything from 255 up is fully
  // opaque.
  gtk_widget_set_opacity(widget, spec.alpha >= 255 ? 1.0 : static_cast<double>(spec.alpha) / 255.0);
  gtk_window_move(window, spec.x, spec.y);
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_widget_set_size_request(widget, spec.width, spec.height);
  shared->solid_fill = spec.solid_fill;
  g_signal_connect(widget, "draw", G_CALLBACK(draw_background), shared.get());
  g_signal_connect(widget, "delete-event", G_CALLBACK(refuse_delete), nullptr);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), shared.get());
  shared->on_display_change = spec.on_display_change;
  shared->screen = gtk_widget_get_screen(widget);
  shared->monitors_handler =
      g_signal_connect(shared->screen, "monitors-changed", G_CALLBACK(on_monitors_changed), shared.get());
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_changed), shared.get());

  if (!spec.url.empty()) {
    // Its own throw-away context: the overlay's page keeps nothing between runs.
    shared->context = webkit_web_context_new_ephemeral();
    GtkWidget* view = webkit_web_view_new_with_context(shared->context);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_container_add(GTK_CONTAINER(widget), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());
  }
  // Creates the native window without showing it, so the id is known even when the overlay starts
  // hidden.
  gtk_widget_realize(widget);
  apply_click_through(widget, spec.click_through);
  shared->window = widget;
  shared->topmost = true;
  // On a display backend other than X11 the id stays 0, which create reports as a failure.
  if (GdkWindow* native = gtk_widget_get_window(widget); native != nullptr && GDK_IS_X11_WINDOW(native)) {
    shared->id = static_cast<WindowId>(gdk_x11_window_get_xid(native));
  }
  if (show_at_once) {
    gtk_widget_show(widget);
    shared->visible = true;
  }
}

}  // namespace

GtkOverlaySurface::GtkOverlaySurface(UiLoop& loop) : loop_(loop), shared_(std::make_shared<Shared>()) {}

GtkOverlaySurface::~GtkOverlaySurface() {
  // A window still open is destroyed on its own thread; the shared state
  // outlives this object until that has run.
  close();
}

// Builds the window and returns when that is done. The shared pointer is copied into the task so
// the state does not depend on this object.
Status GtkOverlaySurface::create(const OverlayWindowSpec& spec, bool show_at_once) {
  std::shared_ptr<Shared> shared = shared_;
  bool made = false;
  const bool ran = run_on_gtk(loop_, [shared, spec, show_at_once, &made] {
    build_window(shared, spec, show_at_once);
    made = shared->window != nullptr && shared->id.load() != 0;
    // A close may have run while this task was still queued and found no window to destroy; the
    // flag it left behind makes the new window go at once.
    bool closing = false;
    {
      const std::lock_guard lock(shared->mutex);
      closing = shared->closing;
    }
    if (closing && shared->window != nullptr) gtk_widget_destroy(shared->window);
  });
  if (!ran) {
    // No window will ever come, so a thread in wait_closed must be let go here.
    shared->mark_closed();
    return fail("window_create_failed", "the GTK main loop has stopped");
  }
  if (!made) {
    // A window may exist without an X11 id and still has to be destroyed.
    close();
    return fail("window_create_failed", "no X11 window");
  }
  return {};
}

// Needs an open window; without one no source is made and the call fails. The tick then runs on
// the GTK thread, where a slow one holds up drawing and every posted task.
Status GtkOverlaySurface::start_timer(std::chrono::milliseconds period, std::function<void()> tick) {
  std::shared_ptr<Shared> shared = shared_;
  guint source = 0;
  const bool ran = run_on_gtk(loop_, [shared, period, &tick, &source] {
    if (shared->window == nullptr) return;
    shared->tick = std::move(tick);
    source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), on_timer,
                                new std::shared_ptr<Shared>(shared), release_shared);
    shared->timer = source;
  });
  if (!ran || source == 0) return fail("timer_create_failed", "no GLib timeout source");
  return {};
}

// Blocks until the closed mark is set. Do not wait on the GTK thread for an open window, since its
// destruction needs that thread.
void GtkOverlaySurface::wait_closed() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [this] { return shared_->closed; });
}

// Asks for the end and does not wait for it. Calling it again is harmless: once closed it returns
// early, and before that a second task finds the window already gone.
void GtkOverlaySurface::close() {
  std::shared_ptr<Shared> shared = shared_;
  {
    const std::lock_guard lock(shared->mutex);
    if (shared->closed) return;
    shared->closing = true;
  }
  const bool posted = loop_.dispatch([shared] {
    if (shared->window != nullptr) {
      gtk_widget_destroy(shared->window);
    } else {
      shared->mark_closed();
    }
  });
  // With the loop stopped no task will set the mark, so it is set here.
  if (!posted) shared->mark_closed();
}

WindowId GtkOverlaySurface::id() const { return shared_->id.load(); }

// Scales 96 by the whole-number factor of the window's monitor: factor 2 gives 192. Without a
// window, a monitor or a running loop the answer stays 96.
int GtkOverlaySurface::dpi() {
  int dpi = 96;
  std::shared_ptr<Shared> shared = shared_;
  (void)run_on_gtk(loop_, [shared, &dpi] {
    if (shared->window == nullptr) return;
    GdkWindow* native = gtk_widget_get_window(shared->window);
    GdkMonitor* monitor =
        native == nullptr ? nullptr : gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (monitor != nullptr) dpi = 96 * gdk_monitor_get_scale_factor(monitor);
  });
  return dpi;
}

int GtkOverlaySurface::primary_screen_width() {
  int width = 0;
  (void)run_on_gtk(loop_, [&width] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some setups name no primary monitor; the first one stands in.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    // This is the monitor's right edge in desktop coordinates: one that starts at 1920 and is 2560
    // wide gives 4480. With no monitor the result is 0.
    width = geometry.x + geometry.width;
  });
  return width;
}

void GtkOverlaySurface::place(Rect frame) {
  std::shared_ptr<Shared> shared = shared_;
  (void)run_on_gtk(loop_, [shared, frame] {
    if (shared->window == nullptr) return;
    // A window that is not resizable takes its size from the size request, and the old request
    // would also keep it from shrinking, so this goes before the resize.
    gtk_widget_set_size_request(shared->window, frame.width, frame.height);
    gtk_window_resize(GTK_WINDOW(shared->window), frame.width, frame.height);
    gtk_window_move(GTK_WINDOW(shared->window), frame.x, frame.y);
  });
}

// The focus stays where it is because build_window turned off both accepting focus and focus on
// map.
void GtkOverlaySurface::show_no_activate() {
  std::shared_ptr<Shared> shared = shared_;
  (void)run_on_gtk(loop_, [shared] {
    if (shared->window == nullptr) return;
    if (!gtk_widget_get_visible(shared->window)) gtk_widget_show(shared->window);
    shared->visible = true;
  });
}

void GtkOverlaySurface::hide() {
  std::shared_ptr<Shared> shared = shared_;
  (void)run_on_gtk(loop_, [shared] {
    if (shared->window == nullptr) return;
    if (gtk_widget_get_visible(shared->window)) gtk_widget_hide(shared->window);
    shared->visible = false;
  });
}

// Reads the flag kept by showing, hiding and destroying, without asking GTK.
bool GtkOverlaySurface::is_visible() { return shared_->visible.load(); }

// X11 offers no reliable read-back of "above" without a window manager; the
// state asked for is what counts, and every show tick asks again.
bool GtkOverlaySurface::is_topmost() { return shared_->topmost.load(); }

// Repeats the keep-above request and also raises the window, since the request alone depends on
// the window manager.
void GtkOverlaySurface::set_topmost() {
  std::shared_ptr<Shared> shared = shared_;
  (void)run_on_gtk(loop_, [shared] {
    if (shared->window == nullptr) return;
    gtk_window_set_keep_above(GTK_WINDOW(shared->window), TRUE);
    if (GdkWindow* native = gtk_widget_get_window(shared->window)) gdk_window_raise(native);
    shared->topmost = true;
  });
}

void GtkOverlaySurface::raise_to_top() {
  std::shared_ptr<Shared> shared = shared_;
  (void)run_on_gtk(loop_, [shared] {
    if (shared->window == nullptr) return;
    // Restacks only; presenting the window would hand it the focus.
    if (GdkWindow* native = gtk_widget_get_window(shared->window)) gdk_window_raise(native);
  });
}

// Only queues a redraw; draw_background runs later from the main loop.
void GtkOverlaySurface::paint() {
  std::shared_ptr<Shared> shared = shared_;
  (void)run_on_gtk(loop_, [shared] {
    if (shared->window != nullptr) gtk_widget_queue_draw(shared->window);
  });
}

}  // namespace orvek::platform::linux_os
