/*
 * Puts one face on the ways the card is shown in game: the local bridge with its slots, the native
 * overlay host, the web-view window and the widget's start hooks. Many calls are simply passed on.
 * Those for the web-view window depend on attach_overlay_window, which publishes the pipeline
 * through attached_; before that, ready and show requests only leave a log note.
 * show_in_game_display chooses the host when it has a window and the web-view window otherwise.
 */
#include "display/in_game_display.h"

#include <exception>
#include <utility>

#include "app/app_state.h"

#include "core/log.h"
#include "display/bridge_page.h"
#include "display/overlay_fallback.h"
#include "display/webview_bookkeeping.h"
#include "services/telemetry_queue.h"

namespace orvek::display {

BridgeSlotKey bridge_slot_key(app::BridgeSlot slot) noexcept {
  switch (slot) {
    case app::BridgeSlot::status:
      return BridgeSlotKey::status;
    case app::BridgeSlot::feedback:
      return BridgeSlotKey::feedback;
    case app::BridgeSlot::match_info:
      return BridgeSlotKey::match_info;
    case app::BridgeSlot::toast:
      // Toast shares the return below, which also gives a value outside the enum a defined result.
      break;
  }
  return BridgeSlotKey::toast;
}

namespace {

// Replaces the caller's note_unavailable, so the host's reports arrive at this display's own
// method. The callback holds a reference, so the display must stay alive for as long as the host
// may call it.
OverlayHostConfig reporting_to(app::DisplayControl& display, OverlayHostConfig host) {
  host.note_unavailable = [&display](std::string_view reason) { display.note_dcomp_host_unavailable(reason); };
  return host;
}

}  // namespace

InGameDisplay::InGameDisplay(BridgeConfig bridge, OverlayHostConfig host)
    : bridge_(std::move(bridge)), host_(reporting_to(*this, std::move(host))) {}

bool InGameDisplay::start_bridge() { return bridge_.start_bridge(); }

void InGameDisplay::set_bridge_slot(app::BridgeSlot slot, std::string json_text) {
  // Unqualified, the name would find this member instead of the free function.
  display::set_bridge_slot(bridge_slot_key(slot), std::move(json_text));
}

void InGameDisplay::note_dcomp_host_unavailable(std::string_view reason) {
  (void)display::note_dcomp_host_unavailable(reason);
}
void InGameDisplay::spawn_overlay_host() { host_.spawn_overlay_host(); }
void InGameDisplay::set_overlay_want_visible(bool visible) { OverlayDisplayState::instance().want_visible = visible; }
void InGameDisplay::register_webview_process(int kind, platform::WindowId) {
  // Kind 0 is filed under the panel's tag and any other number under the card's; the window id is
  // not used.
  register_wv2_process(kind == 0 ? kPanelWebView : kCardWebView);
}
void InGameDisplay::start_widget_retry_thread() {
  if (widget_.start_configuration) widget_.start_configuration();
}
void InGameDisplay::start_widget_click_through_loop() {
  if (widget_.start_click_through) widget_.start_click_through();
}
void InGameDisplay::start_debug_show_thread(app::AppHandle& app) {
  const app::AppState& state = app::app_state();
  // The ports refer to the app state's flags and call back into this object, so the thread must
  // end before either goes.
  const bool started = debug_show_.start(
      {.app = app, .window_shown = state.overlay_shown, .show = [this] { show_overlay_when_painted(); },
       .ui_english = state.ui_english});
  // As with every thread of the set-up: a program that cannot start one cannot run.
  if (!started) std::terminate();
}
void InGameDisplay::close_native_overlay_windows() { host_.close_native_overlay_windows(); }

void InGameDisplay::attach_overlay_window(std::unique_ptr<OverlayWindowPort> window) {
  // Only the first window is taken; a later one, or null, is dropped without touching the pipeline
  // in use.
  if (attached_.load() != nullptr || !window) return;
  window_ = std::move(window);
  app::AppState& state = app::app_state();
  pipeline_.emplace(*window_, OverlayWindowFlags{.shutting_down = state.shutdown,
                                                 .dcomp_host_active = state.dcomp_host_active,
                                                 .window_handle = state.overlay_window,
                                                 .window_shown = state.overlay_shown});
  // Published last, because the other calls test attached_ before they use window_ or the
  // pipeline, and both must be complete by then.
  attached_ = &*pipeline_;
}

void InGameDisplay::note_no_window() {
  // The debug loop can ask every two seconds; the exchange lets only the first request write the
  // line.
  if (!show_noted_.exchange(true)) log::info("overlay", "overlay show not available in this build");
}

// Ends just the debug loop, which calls into the show path; window_, pipeline_ and attached_ stay
// as they are.
void InGameDisplay::detach_overlay_window() { debug_show_.stop(); }

void InGameDisplay::overlay_ready() {
  if (OverlayWindowPipeline* pipeline = attached_.load()) {
    pipeline->overlay_ready();
    return;
  }
  note_no_window();
}

void InGameDisplay::show_overlay_when_painted() {
  if (OverlayWindowPipeline* pipeline = attached_.load()) {
    pipeline->show_overlay_when_painted();
    return;
  }
  note_no_window();
}

void InGameDisplay::hide_overlay_window() {
  OverlayDisplayState& display = OverlayDisplayState::instance();
  if (OverlayWindowPipeline* pipeline = attached_.load()) {
    pipeline->hide_overlay(display);
    return;
  }
  // Lowered even without a pipeline, since show_in_game_display may have raised it for the host.
  display.want_visible = false;
}

void InGameDisplay::raise_overlay_window() {
  if (attached_.load() == nullptr || app::app_state().overlay_window.load() == 0) return;
  window_->raise_to_top();
}

// The two paths answer differently. With a host window, visible is true as soon as the wish is
// recorded. Without one it is the shown flag, read again after the request, so it is still false
// if the window has not been shown by then.
CardDisplayUp InGameDisplay::show_in_game_display() {
  OverlayDisplayState& display = OverlayDisplayState::instance();
  if (display.host_window.load() != 0) {
    if (attached_.load() != nullptr) {
      // When the game's monitor is not known, the one recorded earlier stays in place.
      if (const std::optional<platform::Rect> monitor = window_->game_monitor()) record_game_monitor(display, *monitor);
    }
    display.want_visible = true;
    return {.host_running = true, .visible = true};
  }
  const std::atomic<bool>& shown = app::app_state().overlay_shown;
  if (!shown.load()) show_overlay_when_painted();
  return {.host_running = false, .visible = shown.load()};
}

std::optional<std::string> InGameDisplay::describe_card_window_state() { return host_.describe_card_window_state(); }

BridgeConfig program_bridge_config() {
  // Fields not named here keep their defaults, such as port 17893 and the process-wide slots.
  return BridgeConfig{.page = bridge_page(),
                      .record_error_code = [](std::string_view code) { services::record_error_code(code); }};
}

OverlayHostConfig program_overlay_host_config(SurfaceFactory host_windows, SurfaceFactory sentinels) {
  const auto or_none = [](SurfaceFactory factory) -> SurfaceFactory {
    if (factory) return factory;
    return [] { return std::unique_ptr<platform::OverlaySurface>(); };
  };
  OverlayHostConfig config;
  config.make_host_surface = or_none(std::move(host_windows));
  config.make_sentinel_surface = or_none(std::move(sentinels));
  config.register_webview = [](std::string_view tag) { register_wv2_process(tag); };
  config.switches = program_host_switches();
  return config;
}

}  // namespace orvek::display
