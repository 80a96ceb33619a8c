#pragma once
// Closing the main window ends the program, except once per watch: while a
// watch runs, the first close only minimises the window and tells the
// player how to close it for real; the next close in the same watch exits.
// A new watch (a new generation) arms the rule again by itself.

#include <atomic>
#include <cstdint>

#include "app/error_toast.h"

namespace orvek::shell {
class CloseRequest;
}

namespace orvek::app {

class AppHandle;
class WatchSession;

/// The watch generation during which a close was last turned into a
/// minimise; 0 at start, written only by the close rule.
class CloseMinimizedGen {
 public:
  [[nodiscard]] std::uint64_t load() const noexcept { return generation_.load(); }
  void store(std::uint64_t generation) noexcept { generation_.store(generation); }
  void reset_for_test() noexcept { generation_.store(0); }

 private:
  std::atomic<std::uint64_t> generation_{0};
};

[[nodiscard]] CloseMinimizedGen& close_minimized_gen();

/// The "close_minimized" notice, English or Turkish.
[[nodiscard]] ErrorToast close_minimized_toast(bool english);

/// The window-event handler for close requests of every window; it acts on
/// the window "main" only. UI thread.
void on_main_window_close(shell::CloseRequest& request, AppHandle& app, const WatchSession& watch);

}  // namespace orvek::app
