/*
 * Converts the phase between byte and name, and resets the process-wide values that the detection
 * step shares with other threads. There are two levels of reset: clear_match_values handles what
 * belongs to one match, and reset_for_test builds on it and adds what normally outlives a match. A
 * new per-match field needs a line in the first, a longer-lived one in the second.
 */
#include "detection/game_state.h"

#include <array>

namespace orvek::detection {

// The range check comes before the cast, so a byte such as 9 becomes QueueOrLobby and never an
// enum value without a name.
GameState game_state_from_byte(std::uint8_t value) noexcept {
  if (value > static_cast<std::uint8_t>(GameState::WatchingStopped)) return GameState::QueueOrLobby;
  return static_cast<GameState>(value);
}

std::string_view game_state_name(GameState state) noexcept {
  // Indexed by the enum's numeric value, so the order here must follow GameState exactly.
  static constexpr std::array<std::string_view, 8> kNames = {
      "QueueOrLobby", "Loading", "AgentSelect", "BuyPhase", "LiveRound", "PostRound", "MatchEnded", "WatchingStopped",
  };
  const auto index = static_cast<std::uint8_t>(state);
  return index < kNames.size() ? kNames[index] : kNames[0];
}

TickLabels default_tick_labels() { return TickLabels{}; }

DetectionStatics& DetectionStatics::instance() {
  static DetectionStatics statics;
  return statics;
}

// Tick 0 sets bit 1 and tick 62 sets bit 63, the last one; from tick 63 on nothing is recorded.
// Widening before adding 1 keeps the largest 32-bit tick from wrapping to bit 0.
void DetectionStatics::mark_location_read(std::uint32_t live_round_ticks_now) noexcept {
  // A shift by 64 or more is undefined and would mark some other tick; a
  // round that long simply stops recording which ticks read the location.
  const std::uint64_t bit = static_cast<std::uint64_t>(live_round_ticks_now) + 1;
  if (bit >= 64) return;
  location_read_mask.fetch_or(std::uint64_t{1} << bit);
}

// The death sequence number keeps counting across matches, so combat facts
// stored for an old death can never match a new one.
void DetectionStatics::clear_match_values() {
  // Each store is atomic by itself but the whole run is not, so another thread can see a mix of
  // old and cleared values.
  match_confirmed.store(false);
  round_count.store(0);
  confirmed_ticks.store(0);
  hudless_ticks.store(0);
  confirmation_streak.store(0);
  match_frame_count.store(0);
  match_ended_ticks.store(0);
  agent_select_seen_ms.store(0);
  agent_select_latch_drop_ms.store(0);
  // Minus one rather than 0, because 0 could be read as a real tick number.
  last_agent_select_tick.store(-1);
  agent_pick_confirmed.store(false);
  agent_locked_by_presentation.store(false);
  agent_frozen_by_match.store(false);
  banner_wins.store(0);
  banner_losses.store(0);
  lobby_end.store(false);
  live_round_entry_count.store(kNoRound);
  mode_title_ms.store(0);
  score_demote_count.store(0);
  score_demote_frame.store(kNoRound);
  frame_death_state.store(0);
  strip_without_spectator.store(false);
  live_round_ticks.store(0);
  died_this_round.store(false);
  death_tick.store(0);
  death_time_ms.store(0);
  death_positive_ring.store(0);
  carried_death_rollback.store(false);
  death_signal_seen.store(false);
  loss_banner_bits.store(0);
  round_end_banner_candidate.store(false);
  round_end_ms.store(0);
  live_round_start_ms.store(0);
  round_start_stamp_ms.store(0);
  buy_countdown_anchor_ms.store(0);
  first_buy_input_ms.store(0);
  carried_rollbacks.store(0);
  combat_report_25_ms.store(0);
  death_title_ms.store(0);
  alive_hp_sample.store(-1);
  alive_hp_sample_tick.store(0);
  alive_hp_sample_ms.store(0);
  location_read_mask.store(0);
  banner_candidate.store(kRoundUnknown);
  banner_candidate_ms.store(0);
  if (!banner_window_instants.is_damaged()) banner_window_instants.assign({});
}

void DetectionStatics::reset_for_test() {
  clear_match_values();
  phase_byte.store(0);
  force_end_requested.store(false);
  tick_count.store(0);
  hud_spectator_code.store(0);
  strip_clear.store(false);
  pixel_probe_count.store(0);
  agent_select_wipes.store(0);
  death_seq.store(0);
  banner_window_instants.reset_for_test();
}

}  // namespace orvek::detection
