#pragma once
// The UI loop of the windowed shell: GTK's main loop on the thread that
// opened the display. Other threads reach it only through dispatch().

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/result.h"
#include "platform/web_windows.h"

namespace orvek::platform::linux_os {

class GtkUiLoop final : public UiLoop {
 public:
  /// Opens the X display (GTK's X11 back end) on the calling thread, which
  /// becomes the UI thread. Errors: "no_display".
  [[nodiscard]] static Result<std::unique_ptr<GtkUiLoop>> open();

  /// UI thread.
  ~GtkUiLoop() override;

  bool dispatch(std::function<void()> task) override;
  int run() override;
  void quit(int exit_code) override;

 private:
  GtkUiLoop();
  static gboolean drain(gpointer self);
  static gboolean stop_loop(gpointer self);

  GMainLoop* loop_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint drain_source_ = 0;
  guint stop_source_ = 0;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace orvek::platform::linux_os
