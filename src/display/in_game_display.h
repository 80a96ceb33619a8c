#pragma once
// The in-game display as the app core drives it. The local bridge is ours;
// the parts of the display not built yet are answered by the stand-in the
// caller passes, which never reports success.

#include <string>
#include <string_view>

#include "app/neighbours.h"
#include "display/bridge_server.h"

namespace orvek::display {

[[nodiscard]] BridgeSlotKey bridge_slot_key(app::BridgeSlot slot) noexcept;

class InGameDisplay final : public app::DisplayControl {
 public:
  /// `not_built` answers every call this class does not serve itself.
  InGameDisplay(app::DisplayControl& not_built, BridgeConfig bridge);

  bool start_bridge() override;
  /// The app core writes present texts only; emptying goes through clear_bridge_slots().
  void set_bridge_slot(app::BridgeSlot slot, std::string json_text) override;
  void note_dcomp_host_unavailable(std::string_view reason) override;
  void spawn_overlay_host() override;
  void set_overlay_want_visible(bool visible) override;
  void register_webview_process(int kind, platform::WindowId window) override;
  void start_widget_retry_thread() override;
  void start_widget_click_through_loop() override;
  void start_debug_show_thread(app::AppHandle& app) override;
  void close_native_overlay_windows() override;

  [[nodiscard]] std::uint16_t bridge_port() const noexcept { return bridge_.port(); }

 private:
  app::DisplayControl& not_built_;
  BridgeServer bridge_;
};

/// The program's bridge configuration: port 17893, the embedded page, and
/// telemetry's error counter.
[[nodiscard]] BridgeConfig program_bridge_config();

}  // namespace orvek::display
