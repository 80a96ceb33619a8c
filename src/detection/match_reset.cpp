#include "detection/match_reset.h"

#include "core/clock.h"
#include "core/log.h"
#include "detection/first_confirm.h"
#include "detection/game_state.h"
#include "detection/handover_queues.h"
#include "detection/match_context.h"
#include "screens/agent_marks.h"
#include "screens/map_inference.h"

// Still to be cleared here once their modules exist (each builder adds the
// call and the DEPS entry): the match-end cause latch and cadence marks with
// the counterless-title slot; the lobby sightings and the loading-screen
// latches; the ally agent-name list; the spectator, clutch, carried-death and
// death-stuck latches and the killer-retro slot; the retro killer candidate;
// the AI-call-in-flight flag; the score streak, banner latches, score latches
// and score count; the round-timer countdown record; the lock-in round latch
// and the presentation map slot; the round-sync and
// backward-sync marks; the side, half-turn and side-flip latches; the
// half-time and match-point banner rounds and the close-source counters; the
// OCR cost baseline; the spike latch and spike-evidence
// marks; the banner-probe marks and the marks the round dispatch reads. The
// per-round reset still lacks the HUD-side and banner-hint confirmation
// states and the score streak.

namespace orvek::detection {
namespace {

void clear_step_match_state(DetectionStatics& s) {
  s.match_confirmed.store(false);
  s.round_count.store(0);
  s.confirmed_ticks.store(0);
  s.hudless_ticks.store(0);
  s.confirmation_streak.store(0);
  s.match_frame_count.store(0);
  s.match_ended_ticks.store(0);
  s.agent_select_seen_ms.store(0);
  s.agent_select_latch_drop_ms.store(0);
  s.last_agent_select_tick.store(-1);
  s.agent_pick_confirmed.store(false);
  s.agent_locked_by_presentation.store(false);
  s.agent_frozen_by_match.store(false);
  s.banner_wins.store(0);
  s.banner_losses.store(0);
  s.lobby_end.store(false);
  s.live_round_entry_count.store(kNoRound);
  s.mode_title_ms.store(0);
  s.client_menu_seen_ms.store(0);
  s.score_demote_count.store(0);
  s.score_demote_frame.store(kNoRound);
}

// The death sequence number keeps counting across matches, so combat facts
// stored for an old death can never match a new one.
void clear_death_and_round_state(DetectionStatics& s) {
  s.frame_death_state.store(0);
  s.strip_without_spectator.store(false);
  s.live_round_ticks.store(0);
  s.died_this_round.store(false);
  s.death_tick.store(0);
  s.death_time_ms.store(0);
  s.death_positive_ring.store(0);
  s.carried_death_rollback.store(false);
  s.death_signal_seen.store(false);
  s.loss_banner_bits.store(0);
  s.round_end_banner_candidate.store(false);
  s.round_end_ms.store(0);
  s.live_round_start_ms.store(0);
  s.round_start_stamp_ms.store(0);
  s.buy_countdown_anchor_ms.store(0);
  s.first_buy_input_ms.store(0);
  s.carried_rollbacks.store(0);
  s.combat_report_25_ms.store(0);
  s.death_title_ms.store(0);
  s.alive_hp_sample.store(-1);
  s.alive_hp_sample_tick.store(0);
  s.alive_hp_sample_ms.store(0);
  s.location_read_mask.store(0);
  s.banner_candidate.store(kRoundUnknown);
  s.banner_candidate_ms.store(0);
  if (!s.banner_window_instants.is_damaged()) s.banner_window_instants.assign({});
}

// The packed committed score mirrors the record's committed score, which the
// reset empties, so it goes too.
void clear_score_marks() {
  auto& marks = ScoreMarks::instance();
  marks.committed_score_packed.store(0);
  marks.committed_high_score.store(0);
  marks.last_read_packed.store(0);
  marks.last_read_ms.store(0);
  marks.last_read_round_count.store(kNoRound);
  marks.pending_observation.store(0);
  marks.round_read_repeated_max.store(0);
  marks.round_read_single_max.store(0);
}

void clear_confirmation_marks() {
  auto& confirm = FirstConfirmState::instance();
  confirm.match_confirmed_at_ms.store(0);
  confirm.map_reapplied.store(false);
  confirm.loading_title_misses.store(0);
}

}  // namespace

void reset_match_state() {
  auto& store = MatchContextStore::instance();
  store.match_generation.fetch_add(1);
  log_first_confirm_age("tam sıfırlama");

  // Everything outside the record first: none of these locks may be taken
  // while the record's write lock is held.
  auto& statics = detection_statics();
  clear_step_match_state(statics);
  clear_death_and_round_state(statics);
  clear_retro_report_rows();
  clear_score_marks();
  clear_confirmation_marks();
  screens::clear_picking_words_seen();
  screens::reset_map_inference();

  // A fresh record releases every text and list; a damaged one stays as it is.
  if (!store.record.is_damaged()) store.record.assign(MatchContext{});
  store.context_epoch.fetch_add(1);
  clear_recent_reads();
}

void reset_detection() {
  auto& statics = detection_statics();
  const bool was_confirmed = statics.match_confirmed.load();
  const GameState was = statics.phase();
  statics.force_end_requested.store(false);
  statics.set_phase(GameState::QueueOrLobby);
  reset_match_state();
  statics.tick_count.store(0);
  statics.pixel_probe_count.store(0);
  if (was_confirmed || was != GameState::QueueOrLobby) {
    log::info("reset", "FULL RESET (was {}, match={})", game_state_name(was), was_confirmed);
  }
}

void reset_round_latches() {
  auto& statics = detection_statics();
  statics.round_start_stamp_ms.store(static_cast<std::uint64_t>(core::monotonic_ms()));
  statics.first_buy_input_ms.store(0);
  statics.buy_countdown_anchor_ms.store(0);
  statics.carried_rollbacks.store(0);
}

}  // namespace orvek::detection
