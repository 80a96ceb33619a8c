#pragma once
// The first stages of every tick in which the game runs, before the capture:
// on the game's first sight the sighting is noted and its display mode read
// (exclusive full screen hides the coach card, so the player is warned); on
// every such tick the page's status text is kept current, the in-game
// display is brought up before a match starts, the display warnings that
// apply are raised, and the "ready" overlay status is published while no
// match is confirmed.
//
// Watch thread only, except the last status text, which the watch_status
// command reads from its own thread.

#include <cstdint>
#include <optional>
#include <string>

#include "watch/announced_text.h"

namespace orvek::app {
class AppHandle;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

class WatchPorts;

/// LAST_STATUS_TEXT: the last status text sent to the page.
class LastStatusText final : public AnnouncedText {
 public:
  [[nodiscard]] static LastStatusText& instance();

 private:
  LastStatusText() = default;
};

/// The in-game display as the presence stage found it this tick.
struct InGameDisplayState {
  /// The native overlay host runs (and was placed on the game's monitor).
  bool host_running = false;
  /// The display is up: the host runs, or the web-view overlay window is shown.
  bool visible = false;
};

class PresenceStage {
 public:
  PresenceStage(app::AppHandle& app, app::DisplayControl& display, WatchPorts& ports)
      : app_(app), display_(display), ports_(ports) {}

  /// The first tick with the game running.
  void first_sight();
  /// Every tick with the game running, after first_sight when it ran.
  void every_tick();

  [[nodiscard]] bool fse_warning_raised() const { return fse_warning_raised_; }
  /// The game closed: a raised "fse_exclusive" warning is withdrawn.
  void withdraw_fse_warning();
  /// The in-game display as this tick's every_tick left it.
  [[nodiscard]] const InGameDisplayState& display_state() const { return shown_; }

 private:
  void publish_ready(bool overlay_visible);

  app::AppHandle& app_;
  app::DisplayControl& display_;
  WatchPorts& ports_;
  std::optional<std::uint8_t> display_mode_;
  bool fse_warning_raised_ = false;
  InGameDisplayState shown_;
};

}  // namespace orvek::watch
