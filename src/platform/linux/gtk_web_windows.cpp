/*
 * Builds GTK windows that each hold a WebKit view, and carries out the shell's requests on them by
 * label. create() builds and realises the windows, then stores the session cookie asynchronously;
 * the completion callback loads the pages. Signal handlers turn close requests and refused
 * navigations into events for the shell's handler. The views share one web context, and the list
 * of window records owns the data the signal handlers point to.
 */
#include "platform/linux/gtk_web_windows.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
// Xlib, pulled in by gdkx.h, defines Status as a macro; ours is a type.
#undef Status

#include "core/log.h"

namespace orvek::platform::linux_os {

// The signal handlers receive a raw pointer to this record, so it must keep its address and
// outlive its widgets. The widget pointers are plain: the destructor destroys the top-level
// window, and the view goes with it as its child.
struct GtkWebWindows::Window {
  GtkWebWindows* owner = nullptr;
  WebWindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

namespace {

tl::unexpected<Error> unknown(std::string_view label) { return fail("unknown_window", std::string(label)); }

// Pages never get a second window, and never leave the shell's own pages:
// such a request is refused here and the shell is told the address (it may
// hand an allowed one to the desktop's browser).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // FALSE leaves the decision to WebKit's default. Responses must leave here, because the cast to
  // a navigation decision below fits only the navigation and new-window types.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* window = static_cast<GtkWebWindows::Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // The type test comes first so that a new-window request is refused even when it points at a
  // shell page. Within a view, "about:" addresses such as about:blank are let through.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_shell_page(target, window->spec.url) || target.starts_with("about:"))) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  window->owner->report_foreign_page(window->spec.label, target);
  return TRUE;
}

// A page's window.open that got past the policy still makes no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Returning TRUE stops GTK's default handling, which would destroy the widget while its record
// still points to it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkWebWindows::Window*>(data);
  window->owner->report_close(window->spec.label);
  return TRUE;  // the shell decides whether the window goes
}

void apply_size(GtkWebWindows::Window& w, int width, int height) {
  // A window that cannot be resized takes its size from its content.
  if (!w.spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  // The default size matters only until the window is first shown; the resize also changes one
  // already on screen.
  gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
  gtk_window_resize(GTK_WINDOW(w.window), width, height);
}

void apply_look(GtkWebWindows::Window& w) {
  const WebWindowSpec& spec = w.spec;
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  apply_size(w, spec.width, spec.height);
  // One minimum is enough to set the hint, and the absent one becomes 0: a minimum width of 400
  // alone gives 400 by 0.
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width.value_or(0);
    hints.min_height = spec.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.centred) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else {
    gtk_window_move(window, spec.x.value_or(0), spec.y.value_or(0));
  }
  gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
  gtk_window_set_keep_above(window, spec.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, spec.focusable ? TRUE : FALSE);
  // Focus on appearing needs both flags; a window that may not take focus ignores
  // focused_at_start.
  gtk_window_set_focus_on_map(window, spec.focusable && spec.focused_at_start ? TRUE : FALSE);
  if (spec.transparent) {
    // The visual must be chosen before the window is realised, so build() calls apply_look()
    // first. A screen without an RGBA visual returns null and the window keeps its default one.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window))) gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }
}

}  // namespace

bool is_shell_page(std::string_view target, std::string_view page_url) noexcept {
  const std::size_t scheme_end = page_url.find("://");
  // A page URL without "://" has no origin to compare with, so no target matches it.
  if (scheme_end == std::string_view::npos) return false;
  // The search for the origin's end starts past "://": with "http" scheme_end is 4 and the search
  // begins at 7, or it would stop at the scheme's own slashes. A URL with no path gives npos, and
  // substr then keeps all of it.
  const std::string_view origin = page_url.substr(0, page_url.find_first_of("/?#", scheme_end + 3));
  if (!target.starts_with(origin)) return false;
  // The prefix alone is not enough: an origin ending in ":80" also begins a target with ":8080",
  // whose next character "8" is rejected here. The size test comes first and keeps the index in
  // range.
  return target.size() == origin.size() || std::string_view("/?#").find(target[origin.size()]) != std::string_view::npos;
}

namespace {

WebKitWebContext* make_context(const std::filesystem::path& website_data_dir) {
  if (website_data_dir.empty()) return webkit_web_context_new_ephemeral();
  const std::string data = (website_data_dir / "data").string();
  const std::string cache = (website_data_dir / "cache").string();
  // The argument list is made of name and value pairs and must end with a null pointer. The
  // strings above have to live until this call returns.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);  // the context holds its own reference
  return context;
}

}  // namespace

GtkWebWindows::GtkWebWindows(const std::filesystem::path& website_data_dir)
    : context_(make_context(website_data_dir)), cancel_(g_cancellable_new()) {}

GtkWebWindows::~GtkWebWindows() {
  // Cancelled before anything is torn down: a cookie request still under way holds a pointer to
  // this object, and its callback must see the cancellation and leave that pointer alone.
  g_cancellable_cancel(cancel_);
  // The widgets go before the records, because a signal raised during destruction would still use
  // its record.
  for (auto& window : windows_) gtk_widget_destroy(window->window);
  windows_.clear();
  g_object_unref(cancel_);
  g_object_unref(context_);
}

void GtkWebWindows::set_event_handler(std::function<void(const WindowEvent&)> handler) { handler_ = std::move(handler); }

void GtkWebWindows::report_close(const std::string& label) {
  // Without a handler the event is dropped, so the handler should be set before the windows can be
  // used.
  if (handler_) handler_(WindowEvent{label, WindowEventKind::close_requested, {}});
}

void GtkWebWindows::report_foreign_page(const std::string& label, std::string url) {
  if (handler_) handler_(WindowEvent{label, WindowEventKind::foreign_page_refused, std::move(url)});
}

// Returns a pointer that windows_ still owns, or null for an unknown label. Labels are not checked
// for duplicates; the first window created with a label is the one found.
GtkWebWindows::Window* GtkWebWindows::find(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->spec.label == label) return window.get();
  }
  return nullptr;
}

void GtkWebWindows::build(const WebWindowSpec& spec) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  // The record keeps its own copy, since the handlers and load_pages() read the spec long after
  // the caller's list may be gone.
  window->spec = spec;
  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  // Must come after the view exists, as size and background are set on it, and before the window
  // is realised, for the sake of the visual.
  apply_look(*window);
  g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), window.get());
  gtk_widget_show(GTK_WIDGET(window->view));
  // Hidden windows are realised too: the set-up step needs their native handles.
  gtk_widget_realize(window->window);
  if (!spec.centred) {
    // GTK applies a move when it maps the window; a hidden one should already
    // sit where it will appear, for whoever reads its native position.
    gdk_window_move(gtk_widget_get_window(window->window), spec.x.value_or(0), spec.y.value_or(0));
  }
  // A visible window appears here still empty; its page is loaded once the cookie callback has
  // run.
  if (spec.visible) gtk_widget_show(window->window);
  // Moving the unique_ptr leaves the record where it is, so the pointers handed to the signals
  // stay good, also when the vector grows.
  windows_.push_back(std::move(window));
}

Status GtkWebWindows::create(const std::vector<WebWindowSpec>& windows, const WebSessionCookie& cookie) {
  // The windows are created once per object; a second call would also set off a second cookie
  // request and page load.
  if (!windows_.empty()) return fail("window_create_failed", "the windows exist already");
  for (const WebWindowSpec& spec : windows) build(spec);

  // A maximum age of -1 sets no expiry, which makes this a session cookie. The path "/" covers
  // every address on the host.
  SoupCookie* session = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.host.c_str(), "/", -1);
  soup_cookie_set_http_only(session, TRUE);
  soup_cookie_set_same_site_policy(session, SOUP_SAME_SITE_POLICY_STRICT);
  // The pages load only once the cookie is in the store, or their first
  // requests would be refused.
  webkit_cookie_manager_add_cookie(webkit_web_context_get_cookie_manager(context_), session, cancel_,
                                   &GtkWebWindows::on_cookie_added, this);
  soup_cookie_free(session);
  // Success means the windows exist and the cookie request has begun. A failure to store the
  // cookie comes later and is only logged.
  return {};
}

void GtkWebWindows::on_cookie_added(GObject* source, GAsyncResult* result, void* self) {
  GError* error = nullptr;
  const gboolean added = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  // Tested before self is touched, because after a cancellation the object may already be
  // destroyed.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the windows are gone
  }
  // The pages are loaded even so; the log line is the only trace of the failure.
  if (!added) log::error("shell", "the windows' session cookie was not stored: {}", error ? error->message : "?");
  if (error != nullptr) g_error_free(error);
  static_cast<GtkWebWindows*>(self)->load_pages();
}

void GtkWebWindows::load_pages() {
  for (const auto& window : windows_) webkit_web_view_load_uri(window->view, window->spec.url.c_str());
}

Status GtkWebWindows::show(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  gtk_widget_show(w->window);
  return {};
}

Status GtkWebWindows::hide(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  gtk_widget_hide(w->window);
  return {};
}

Status GtkWebWindows::minimise(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  // This is a request to the window manager, so state() may not report the window as minimised
  // straight away.
  gtk_window_iconify(GTK_WINDOW(w->window));
  return {};
}

Status GtkWebWindows::set_position(std::string_view label, int x, int y) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  // GTK keeps a hidden window's move for the moment it maps it; the native
  // window should sit there already, as it does after build().
  GdkWindow* native = gtk_widget_get_window(w->window);
  if (native != nullptr && !gtk_widget_get_mapped(w->window)) gdk_window_move(native, x, y);
  return {};
}

Status GtkWebWindows::set_size(std::string_view label, int width, int height) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  // Checked here because GTK expects positive sizes. An unknown label is reported ahead of a bad
  // size.
  if (width <= 0 || height <= 0) return fail("invalid_size", std::to_string(width) + "x" + std::to_string(height));
  apply_size(*w, width, height);
  return {};
}

Status GtkWebWindows::set_click_through(std::string_view label, bool click_through) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  // An empty region accepts no pointer input anywhere, so clicks pass to what lies beneath. A null
  // region is different: it removes the shape and the whole window takes input again.
  if (click_through) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(w->window, nothing);
    cairo_region_destroy(nothing);
  } else {
    gtk_widget_input_shape_combine_region(w->window, nullptr);
  }
  return {};
}

Result<WindowId> GtkWebWindows::native_handle(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  GdkWindow* native = gtk_widget_get_window(w->window);
  // build() realises each window, so a hidden one has a handle too. The type check must precede
  // the X11 call, which is valid only for that back end's windows.
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return fail("no_native_window", std::string(label));
  return static_cast<WindowId>(gdk_x11_window_get_xid(native));
}

Result<WebWindowState> GtkWebWindows::state(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  WebWindowState state;
  // apply_look() gives each window a title, if only an empty one, so GTK does not return null
  // here.
  state.title = gtk_window_get_title(GTK_WINDOW(w->window));
  gtk_window_get_position(GTK_WINDOW(w->window), &state.frame.x, &state.frame.y);
  gtk_window_get_size(GTK_WINDOW(w->window), &state.frame.width, &state.frame.height);
  // This is GTK's shown flag, not what the user can see: a minimised or covered window still
  // counts as visible.
  state.is_visible = gtk_widget_get_visible(w->window) != FALSE;
  if (GdkWindow* native = gtk_widget_get_window(w->window)) {
    state.is_minimised = (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  return state;
}

Status GtkWebWindows::set_no_activate(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  GtkWindow* window = GTK_WINDOW(w->window);
  // Input hint off: the window manager gives it no focus on a click either.
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  // GTK expects the type hint before the window is shown, as window managers may read it only
  // then.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  return {};
}

Status GtkWebWindows::raise_on_top(std::string_view label, StackStep step) {
  Window* w = find(label);
  if (w == nullptr) return unknown(label);
  // Only the topmost step changes the keep-above state, and no step clears it; the raise below
  // happens for each step.
  if (step == StackStep::topmost) gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
  // gdk_window_raise restacks only; gtk_window_present would also hand over the focus.
  if (GdkWindow* native = gtk_widget_get_window(w->window)) gdk_window_raise(native);
  return {};
}

Result<int> GtkWebWindows::primary_screen_width() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no_monitor", "no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one listed then stands in for it.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return fail("no_monitor", "the display lists no monitor");
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  if (geometry.width <= 0) return fail("no_monitor", "the primary monitor has no width");
  // GDK measures in application pixels, so at a scale factor of 2 a monitor 3840 device pixels
  // wide gives 1920.
  return geometry.width;
}

}  // namespace orvek::platform::linux_os
