/*
 * Ties the capture objects together. Members are built in declaration order, so the screen back
 * end's hooks and the chain receive references to a tracker and a state that already exist. The
 * window id flows from the tracker outwards, and error codes flow back through the shared state to
 * telemetry.
 */
#include "program/program_capture.h"

#include <optional>

#include "detection/game_state.h"
#include "services/telemetry_queue.h"

namespace orvek::program {

namespace {

capture::DxgiHooks dxgi_hooks(capture::GameWindowTracker& game_window, capture::CaptureState& state) {
  capture::DxgiHooks hooks;
  // The tracker's 0 for "no window" becomes an empty optional, so the back end cannot mistake 0
  // for a handle.
  hooks.game_window = [&game_window]() -> std::optional<platform::WindowId> {
    const platform::WindowId window = game_window.cached_window().window;
    if (window == 0) return std::nullopt;
    return window;
  };
  hooks.record_capture_error = [&state](std::string_view code) { state.record_capture_error(code); };
  return hooks;
}

}  // namespace

ProgramCapture::ProgramCapture(const CapturePlatform& platform)
    : game_files_(platform.files, platform.known_folders),
      game_window_(platform.window_finder, platform.process_probe),
      state_([](std::string_view code) { services::record_error_code(code); }),
      wgc_(platform.window_capture, platform.registry),
      dxgi_(platform.screen_capture, dxgi_hooks(game_window_, state_)),
      release_(wgc_, dxgi_),
      chain_({.game = game_window_,
              .windows = platform.window_finder,
              .screens = platform.screen_capture,
              .wgc = wgc_,
              .dxgi = dxgi_,
              .state = state_},
             {.match_confirmed = [] { return detection::detection_statics().match_confirmed.load(); },
              .window_bounds = {}}) {
  // A game window that is gone takes its client area with it.
  game_window_.set_window_lost_listener([this] { state_.forget_client_rect(); });
}

// The function captures `this`, so it must not outlive this object; each call asks the tracker
// again.
std::function<bool()> ProgramCapture::is_game_running() {
  return [this] { return game_window_.is_game_running(); };
}

}  // namespace orvek::program
