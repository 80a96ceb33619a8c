/*
 * Runs a thread that restacks the overlay window through a function given by the caller. Each
 * round reads the shared app state, and a hidden window or a zero handle skips the round without
 * ending the thread.
 */
#include "app/overlay_keeper.h"

#include <chrono>

#include "app/app_state.h"
#include "core/clock.h"
#include "core/thread.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

namespace orvek::app {

namespace {
constexpr std::chrono::milliseconds kPeriod{500};
constexpr std::chrono::milliseconds kSlice{100};
}  // namespace

RaiseOverlay shell_overlay_raiser(shell::Shell& shell) {
  // Holds the shell by reference, so the shell must outlive the keeper thread that calls this.
  return [&shell](platform::StackStep step) { (void)shell.post_raise_on_top(shell::kOverlayWindow, step); };
}

bool reassert_overlay_on_top(const RaiseOverlay& raise) {
  const AppState& state = app_state();
  if (!state.overlay_shown.load() || state.overlay_window.load() == 0) return false;
  raise(platform::StackStep::topmost);
  raise(platform::StackStep::top);
  return true;
}

void keep_overlay_topmost_loop(std::stop_token stop, const RaiseOverlay& raise) {
  const auto running = [] { return !app_state().shutdown.load(); };
  while (core::sliced_sleep(kPeriod, running, stop, kSlice)) reassert_overlay_on_top(raise);
}

std::jthread start_overlay_keeper(RaiseOverlay raise) {
  return core::start_thread("orvek-ovl-keeper", [raise = std::move(raise)](std::stop_token stop) {
    // raise lives in the thread's own closure, so the reference passed here stays valid until the
    // loop ends.
    keep_overlay_topmost_loop(stop, raise);
  });
}

}  // namespace orvek::app
