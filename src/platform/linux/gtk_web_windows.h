#pragma once
// The shell's windows on Linux: one GTK window with a WebKitGTK view per
// configured window. All views share one private browsing context. What the
// pages store (local storage, their caches) lives in a website-data folder
// of its own, so it outlives the run; the transport's session cookie is a
// session cookie and stays in memory.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_windows.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GCancellable GCancellable;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace orvek::platform::linux_os {

/// Whether `target` is one of the shell's own pages: it begins with the
/// origin of `page_url` ("http://127.0.0.1:PORT") followed by "/", "?", "#"
/// or nothing. A view may navigate there; anywhere else is refused.
[[nodiscard]] bool is_shell_page(std::string_view target, std::string_view page_url) noexcept;

class GtkWebWindows final : public WebWindows {
 public:
  /// UI thread, after GtkUiLoop::open(). `website_data_dir` holds what the
  /// pages store (created on first use); empty: nothing outlives the run.
  explicit GtkWebWindows(const std::filesystem::path& website_data_dir = {});
  /// UI thread: destroys the windows.
  ~GtkWebWindows() override;

  Status create(const std::vector<WebWindowSpec>& windows, const WebSessionCookie& cookie) override;
  void set_event_handler(std::function<void(const WindowEvent&)> handler) override;

  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status minimise(std::string_view label) override;
  Status set_position(std::string_view label, int x, int y) override;
  Status set_size(std::string_view label, int width, int height) override;
  Status set_click_through(std::string_view label, bool click_through) override;
  Result<WindowId> native_handle(std::string_view label) override;
  Result<WebWindowState> state(std::string_view label) override;
  Status set_no_activate(std::string_view label) override;
  Status raise_on_top(std::string_view label, StackStep step) override;
  Result<int> primary_screen_width() override;

  struct Window;
  /// Called by a window's close signal (UI thread).
  void report_close(const std::string& label);
  void report_foreign_page(const std::string& label, std::string url);

 private:
  [[nodiscard]] Window* find(std::string_view label) const;
  void build(const WebWindowSpec& spec);
  void load_pages();
  static void on_cookie_added(GObject* source, GAsyncResult* result, void* self);

  std::vector<std::unique_ptr<Window>> windows_;
  std::function<void(const WindowEvent&)> handler_;
  WebKitWebContext* context_ = nullptr;
  GCancellable* cancel_ = nullptr;
};

}  // namespace orvek::platform::linux_os
