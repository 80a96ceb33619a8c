/*
 * Keeps the overlay and its status pill in step with each detection tick. The overlay is brought
 * up once, on the first round tick, and the pill is then worked out from the phase, the death flag
 * and a latch that carries a death from tick to tick. The pill goes out both as an overlay event
 * and through the bridge slot.
 */
#include "watch/in_match_overlay.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/neighbours.h"
#include "core/log.h"
#include "watch/match_identity.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

namespace {

using detection::GameState;

constexpr std::string_view kMatchDetectedTr = "Maç tespit edildi! Koç aktif. 🎯";
constexpr std::string_view kMatchDetectedEn = "Match detected! Coach active. 🎯";

}  // namespace

void InMatchOverlay::every_tick(const detection::DetectionTickResult& result, const InGameDisplayState& shown) {
  const bool in_round = is_round_phase(result.phase);
  bring_up(in_round, shown);
  status_pill(result, in_round);
}

void InMatchOverlay::bring_up(bool in_round, const InGameDisplayState& shown) {
  bool brought_up = false;
  // The flag stays set until on_game_closed, so later round ticks neither show the overlay nor
  // announce the match again.
  if (in_round && !overlay_shown_for_match_) {
    ports_.show_overlay_when_painted(app_);
    log::info("orvek", "Overlay shown (match confirmed)");
    const bool english = app::app_state().ui_english.load();
    (void)app_.emit_all("status-update",
                        core::Json{{"message", english ? kMatchDetectedEn : kMatchDetectedTr}, {"status", "watching"}});
    overlay_shown_for_match_ = true;
    brought_up = true;
  }
  // The web-view window can sink below the game; the native host keeps its own place.
  if ((brought_up || (shown.visible && in_round)) && !shown.host_running) ports_.raise_overlay_window();
}

// A latched death ends when buy phase is entered from another phase, or when a live round starts
// with the player alive.
void InMatchOverlay::status_pill(const detection::DetectionTickResult& result, bool in_round) {
  bool dead = (result.phase == GameState::LiveRound && result.died) || dead_latch_;
  bool round_started = false;
  if (result.phase == GameState::BuyPhase) {
    dead = dead && result.previous_phase == GameState::BuyPhase;
  } else if (result.phase == GameState::LiveRound && !result.died && result.previous_phase != GameState::LiveRound) {
    round_started = true;
    dead = false;
  }
  // Between rounds nothing is sent; only the latch is carried on.
  if (!in_round || !result.in_match) {
    dead_latch_ = !round_started && dead;
    return;
  }

  const auto& statics = detection::detection_statics();
  std::string_view state = "alive";
  if (dead) {
    state = "dead";
    dead_latch_ = true;
  } else {
    // Death evidence still being confirmed shows as dead; a latched death
    // that did not make this tick dead belongs to a round already over.
    if (statics.death_positive_ring.load() != 0 && !statics.died_this_round.load()) state = "dead";
    // A death still being confirmed is shown but not latched, so the next tick judges it afresh.
    dead_latch_ = false;
  }
  // The detected round counts finished rounds: 4 shows as 5. An unconfirmed match shows 0.
  const std::uint32_t round = statics.match_confirmed.load() ? result.round + 1 : 0;
  const core::Json payload{
      {"active", true}, {"lang", app::app_state().ui_english.load() ? "en" : "tr"}, {"round", round}, {"state", state}};
  if (!app::app_state().native_overlay_hidden.load()) (void)app_.emit_to("overlay", "overlay-status", payload);
  display_.set_bridge_slot(app::BridgeSlot::status, core::dump_json(payload));
  ports_.find_widget_window();
}

}  // namespace orvek::watch
