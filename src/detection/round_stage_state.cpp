/*
 * Resets the values the round stages keep between ticks and copies out the match as it stands. The
 * resets nest: begin_live_round covers one round, clear adds the rest of the match, and
 * reset_for_test adds what clear leaves alone, round_generation and the finished match. A snapshot
 * has to be taken before the match is cleared, as it reads the current values.
 */
#include "detection/round_stage_state.h"

#include "detection/game_state.h"

namespace orvek::detection {

RoundStageState& RoundStageState::instance() {
  static RoundStageState state;
  return state;
}

void RoundStageState::begin_live_round() {
  death_seq_at_death.store(0);
  live_timer_at_death.store(0);
  // -1 marks "not read", which hp_at_death() turns into an absent value.
  hp_at_death.store(-1);
  hp_sample_age_at_death.store(0);
  ult_ready_streak.store(0);
  ult_ready_reliable.store(false);
  ult_ready_at_death.store(false);
  timer_at_death.store(0);
  banner_in_live.store(false);
  place_read_tick.store(0);
  backup_died_ticks.store(0);
}

void RoundStageState::clear() {
  begin_live_round();
  buy_frames.store(0);
  post_round_frames.store(0);
  buy_text_seen.store(false);
  buy_gone_streak.store(0);
  buy_gone_since_ms.store(0);
  counter_close_ms.store(0);
  died_in_ended_round.store(false);
  last_strip_timer_id.store(0);
  last_banner_won.store(false);
  last_banner_ambiguous.store(false);
  single_hit_confirm.store(false);
  banner_time_ms.store(0);
  banner_confirmations.store(0);
  banner_candidates.store(0);
  last_combat_score.store(-1);
  card_retry_death.store(0);
}

void RoundStageState::reset_for_test() {
  clear();
  round_generation.store(0);
  finished_match.reset_for_test();
}

std::optional<std::uint8_t> hp_at_death() {
  const std::int32_t hp = round_stage_state().hp_at_death.load();
  if (hp < 0) return std::nullopt;
  // Capped before the narrowing cast, which would otherwise turn 300 into 44.
  return static_cast<std::uint8_t>(hp > 255 ? 255 : hp);
}

std::optional<FinishedMatch> finished_match() {
  auto& slot = round_stage_state().finished_match;
  // Tested before the read so that a damaged slot gives the same answer as an empty one.
  if (slot.is_damaged()) return std::nullopt;
  return slot.read();
}

FinishedMatch snapshot_finished_match() {
  const auto& statics = detection_statics();
  FinishedMatch match;
  match.context = match_context().read();
  match.round_count = statics.round_count.load();
  match.banner_wins = statics.banner_wins.load();
  match.banner_losses = statics.banner_losses.load();
  match.match_generation = MatchContextStore::instance().match_generation.load();
  return match;
}

}  // namespace orvek::detection
