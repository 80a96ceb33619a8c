#pragma once
// The in-game display once a match is in its rounds: the overlay is brought
// up at the first round tick of a session (and kept on top of the game while
// the web-view window stands in for the native host), and the status pill
// shows "alive" or "dead" with the round number. The pill holds "dead"
// through the round's end until the next live round starts. Watch thread only.

#include "detection/game_state.h"
#include "watch/presence_stage.h"

namespace orvek::app {
class AppHandle;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

class WatchPorts;

class InMatchOverlay {
 public:
  InMatchOverlay(app::AppHandle& app, app::DisplayControl& display, WatchPorts& ports)
      : app_(app), display_(display), ports_(ports) {}

  /// `shown` is the in-game display as the presence stage left it this tick.
  void every_tick(const detection::DetectionTickResult& result, const InGameDisplayState& shown);
  /// The game closed: the next match brings the overlay up again.
  void on_game_closed() { overlay_shown_for_match_ = false; }

  [[nodiscard]] bool overlay_shown_for_match() const { return overlay_shown_for_match_; }

 private:
  void bring_up(bool in_round, const InGameDisplayState& shown);
  void status_pill(const detection::DetectionTickResult& result, bool in_round);

  app::AppHandle& app_;
  app::DisplayControl& display_;
  WatchPorts& ports_;
  bool overlay_shown_for_match_ = false;
  bool dead_latch_ = false;
};

}  // namespace orvek::watch
