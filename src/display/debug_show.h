#pragma once
// ORVEK_DEBUG_SHOW: the web-view overlay window shown without a game, with
// the "ready" status its page shows between rounds, so the window's place and
// look can be checked on a desk.

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace orvek::app {
class AppHandle;
}

namespace orvek::display {

struct DebugShowPorts {
  app::AppHandle& app;
  /// OVERLAY_WINDOW_SHOWN.
  const std::atomic<bool>& window_shown;
  /// show_overlay_when_painted.
  std::function<void()> show;
  /// UI_LANG_EN.
  const std::atomic<bool>& ui_english;
};

/// The thread body: 3 s, the warning, then every 2 s the show (while the
/// window is not shown) and the "overlay-status" event, until `stop`.
void debug_show_thread_main(std::stop_token stop, const DebugShowPorts& ports);

class DebugShow {
 public:
  /// Starts "orvek-debug-show" unless it runs. False when the OS refused the
  /// thread; the ports must outlive stop().
  bool start(DebugShowPorts ports);
  /// Stops and joins the thread; nothing when none runs.
  void stop();
  [[nodiscard]] bool running() const noexcept { return thread_.joinable(); }

  ~DebugShow() { stop(); }

 private:
  std::jthread thread_;
};

}  // namespace orvek::display
