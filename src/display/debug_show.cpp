/*
 * Runs a stoppable thread that, after a first delay, keeps the overlay window up and sends its
 * page a ready status. start() moves the ports into the thread's lambda, and stop() asks the
 * thread to end and joins it.
 */
#include "display/debug_show.h"

#include <chrono>
#include <system_error>

#include "app/app_handle.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/thread.h"
#include "shell/shell_config.h"

namespace orvek::display {

namespace {
using namespace std::chrono_literals;
constexpr auto kFirstShowDelay = 3s;
constexpr auto kRepeatEvery = 2s;
}  // namespace

void debug_show_thread_main(std::stop_token stop, const DebugShowPorts& ports) {
  if (!core::sleep_for(kFirstShowDelay, stop)) return;
  log::warn("debug-show", "ORVEK_DEBUG_SHOW set — force-showing overlay without game");
  do {
    // Tested in each round, so an overlay hidden in between is requested again; the status goes
    // out either way.
    if (!ports.window_shown.load()) ports.show();
    const core::Json status{{"active", true}, {"state", "ready"}, {"lang", ports.ui_english.load() ? "en" : "tr"}};
    // A missing window or a closed page only costs this one event.
    (void)ports.app.emit_to(shell::kOverlayWindow, "overlay-status", status);
  } while (core::sleep_for(kRepeatEvery, stop));
}

bool DebugShow::start(DebugShowPorts ports) {
  // A thread counts as running until stop() has joined it, even if its body has already returned.
  if (thread_.joinable()) return true;
  try {
    thread_ = core::start_thread("orvek-debug-show",
                                 [ports = std::move(ports)](std::stop_token stop) { debug_show_thread_main(stop, ports); });
  } catch (const std::system_error& e) {
    log::error("debug-show", "debug show thread not started: {}", e.what());
    return false;
  }
  return true;
}

void DebugShow::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace orvek::display
