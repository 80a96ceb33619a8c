#pragma once
// The in-game display as the app core drives it: the local bridge, the native
// overlay host with its switch to the web-view overlay window, the web-view
// process lines, the debug show and the widget's starters.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/neighbours.h"
#include "display/bridge_server.h"
#include "display/debug_show.h"
#include "display/overlay_host.h"
#include "display/overlay_window.h"

namespace orvek::display {

[[nodiscard]] BridgeSlotKey bridge_slot_key(app::BridgeSlot slot) noexcept;

/// What a watch tick brought up.
struct CardDisplayUp {
  /// The native overlay host runs and was told the game's monitor.
  bool host_running = false;
  /// The host runs, or the web-view overlay window is shown.
  bool visible = false;
};

/// What the setup step starts for the Game Bar widget.
struct WidgetStarters {
  std::function<void()> start_configuration;
  std::function<void()> start_click_through;
};

class InGameDisplay final : public app::DisplayControl {
 public:
  /// The host's note_unavailable is set here (to note_dcomp_host_unavailable).
  InGameDisplay(BridgeConfig bridge, OverlayHostConfig host);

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
  void overlay_ready() override;

  /// Gives the show pipeline its window (the shell's window "overlay"). Once,
  /// before any thread that shows or hides it starts; until then a show
  /// request only says it cannot.
  void attach_overlay_window(std::unique_ptr<OverlayWindowPort> window);
  /// Stops the threads that use the shell (the debug show); before the shell goes.
  void detach_overlay_window();
  /// The widget's installer and click-through loop; once, before the setup
  /// step. Without them the setup step starts neither.
  void attach_widget(WidgetStarters starters) { widget_ = std::move(starters); }

  /// The show request of feedback delivery and the watch loop: the web-view
  /// overlay window once its page has painted; nothing while the native host
  /// is the display. Any thread.
  void show_overlay_when_painted();
  /// The hide steps of the watch's stop and of the watch loop.
  void hide_overlay_window();
  /// The watch loop's restack of the web-view overlay window, which can sink
  /// below the game: to the top, without taking the focus. Nothing until the
  /// window is attached and has its handle.
  void raise_overlay_window();
  /// The watch loop's display step: while the native host runs, records the
  /// game's monitor (a new or moved one re-places the host) and wants the card
  /// visible; otherwise shows the web-view window unless it is shown.
  CardDisplayUp show_in_game_display();
  /// The native host's card window line for the delivery log; nothing while
  /// the host has no window.
  [[nodiscard]] std::optional<std::string> describe_card_window_state();

  [[nodiscard]] std::uint16_t bridge_port() const noexcept { return bridge_.port(); }

 private:
  void note_no_window();

  WidgetStarters widget_;
  BridgeServer bridge_;
  OverlayHost host_;
  std::atomic<bool> show_noted_{false};
  std::unique_ptr<OverlayWindowPort> window_;
  std::optional<OverlayWindowPipeline> pipeline_;
  /// Set once attach has built the pipeline; callers on other threads read it.
  std::atomic<OverlayWindowPipeline*> attached_{nullptr};
  DebugShow debug_show_;
};

/// The program's bridge configuration: port 17893, the embedded page, and
/// telemetry's error counter.
[[nodiscard]] BridgeConfig program_bridge_config();

/// The program's host configuration over the platform's overlay windows; a
/// factory that makes no window (no display) makes the host fail to start,
/// and the web-view overlay window takes the card.
[[nodiscard]] OverlayHostConfig program_overlay_host_config(SurfaceFactory host_windows, SurfaceFactory sentinels);

}  // namespace orvek::display
