#include "display/in_game_display.h"

#include <utility>

#include "display/bridge_page.h"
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
      break;
  }
  return BridgeSlotKey::toast;
}

InGameDisplay::InGameDisplay(app::DisplayControl& not_built, BridgeConfig bridge)
    : not_built_(not_built), bridge_(std::move(bridge)) {}

bool InGameDisplay::start_bridge() { return bridge_.start_bridge(); }

void InGameDisplay::set_bridge_slot(app::BridgeSlot slot, std::string json_text) {
  display::set_bridge_slot(bridge_slot_key(slot), std::move(json_text));
}

void InGameDisplay::note_dcomp_host_unavailable(std::string_view reason) {
  not_built_.note_dcomp_host_unavailable(reason);
}
void InGameDisplay::spawn_overlay_host() { not_built_.spawn_overlay_host(); }
void InGameDisplay::set_overlay_want_visible(bool visible) { not_built_.set_overlay_want_visible(visible); }
void InGameDisplay::register_webview_process(int kind, platform::WindowId window) {
  not_built_.register_webview_process(kind, window);
}
void InGameDisplay::start_widget_retry_thread() { not_built_.start_widget_retry_thread(); }
void InGameDisplay::start_widget_click_through_loop() { not_built_.start_widget_click_through_loop(); }
void InGameDisplay::start_debug_show_thread(app::AppHandle& app) { not_built_.start_debug_show_thread(app); }
void InGameDisplay::close_native_overlay_windows() { not_built_.close_native_overlay_windows(); }

BridgeConfig program_bridge_config() {
  return BridgeConfig{.page = bridge_page(),
                      .record_error_code = [](std::string_view code) { services::record_error_code(code); }};
}

}  // namespace orvek::display
