#include "detection/match_reset.h"

#include "core/clock.h"
#include "core/log.h"
#include "detection/agent_rules.h"
#include "detection/banner_bookkeeping.h"
#include "detection/banner_notes.h"
#include "detection/buy_banner_evidence.h"
#include "detection/counterless_title.h"
#include "detection/death_signal_state.h"
#include "detection/first_confirm.h"
#include "detection/game_state.h"
#include "detection/handover_queues.h"
#include "detection/match_context.h"
#include "detection/match_end_rules.h"
#include "detection/round_stage_state.h"
#include "detection/round_sync.h"
#include "detection/round_timer_rules.h"
#include "detection/score_latches.h"
#include "detection/score_policy.h"
#include "detection/side_rules.h"
#include "detection/step_stages.h"
#include "detection/step_state.h"
#include "ocr/agent_marks.h"
#include "ocr/client_menu_sighting.h"
#include "ocr/loading_screen.h"
#include "ocr/lobby_evidence.h"
#include "ocr/score_pair_reader.h"
#include "ocr/score_stats.h"
#include "screens/kill_banner.h"
#include "screens/map_inference.h"
#include "services/ai_call_gate.h"

namespace orvek::detection {
namespace {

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
  detection_statics().clear_match_values();
  ocr::ClientMenuSighting::instance().forget();
  clear_retro_report_rows();
  clear_score_marks();
  clear_confirmation_marks();
  ScoreLatchState::instance().clear();
  clear_score_latches();
  RoundSyncState::instance().clear();
  RoundDriftMarks::instance().clear();
  DetectionStepState::instance().clear();
  StepStageState::instance().clear();
  RoundStageState::instance().clear();
  CounterlessTitleState::instance().clear();
  ocr::snapshot_ocr_stats();
  ocr::clear_picking_words_seen();
  screens::reset_map_inference();
  ocr::LoadingScreenMarks::instance().clear();
  BuyBannerEvidence::instance().clear();
  screens::clear_retro_killer();
  reset_banner_notes();
  reset_side_marks();
  MatchEndMarks::instance().clear();
  RoundTimerState::instance().clear();
  CloseSourceCounts::instance().clear();
  clear_banner_latches();
  clear_death_signal_match_values();
  reset_agent_rules();
  ocr::clear_lobby_sightings();
  // A dispatch still running from the old match must not hold the new
  // match's first request back; its own release then finds nothing to free.
  (void)services::AiCallGate::instance().force_clear();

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
  // A pair read before the restart must wait its full stability time again.
  ocr::clear_score_stability_candidate();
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
  clear_banner_hint_confirmation();
  clear_hud_side_confirmation();
  clear_score_streak();
}

}  // namespace orvek::detection
