#pragma once
// What the round stages of the detection step keep between ticks besides the
// shared detection statics: the phase frame counters of the round cycle, the
// banner confirmation bookkeeping, the values taken at the player's death for
// the AI request, and the match as it stood before the automatic reset after
// a match end.
//
// Written on the watch thread; the watch loop and the AI dispatch read the
// at-death values and the finished match from their own threads, so
// everything is an atomic or sits behind its own lock.

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/guarded.h"
#include "detection/match_context.h"

namespace orvek::detection {

/// The candidate result latch also knows a round that showed both results.
inline constexpr std::uint8_t kBannerCandidateBoth = 3;

/// The match as the automatic reset after a match end found it.
struct FinishedMatch {
  MatchContext context;
  std::uint32_t round_count = 0;
  std::uint32_t banner_wins = 0;
  std::uint32_t banner_losses = 0;
  /// MatchContextStore::match_generation of the match.
  std::uint32_t match_generation = 0;
  friend bool operator==(const FinishedMatch&, const FinishedMatch&) = default;
};

class RoundStageState {
 public:
  static RoundStageState& instance();

  // --- the round cycle ---
  std::atomic<std::uint32_t> buy_frames{0};         // BUY_FRAMES
  std::atomic<std::uint32_t> post_round_frames{0};  // POST_ROUND_FRAMES
  std::atomic<bool> buy_text_seen{false};           // BUY_TEXT_SEEN
  std::atomic<std::uint32_t> buy_gone_streak{0};    // BUY_GONE_STREAK
  std::atomic<std::uint64_t> buy_gone_since_ms{0};  // BUY_GONE_SINCE_MS
  std::atomic<std::uint32_t> round_generation{0};   // ROUND_GENERATION
  std::atomic<std::uint64_t> counter_close_ms{0};   // COUNTER_CLOSE_MS
  std::atomic<bool> died_in_ended_round{false};     // DIED_IN_ENDED_ROUND
  /// The strip timer reading the buy-countdown estimate last used (LAST_STRIP_TIMER_ID).
  std::atomic<std::uint64_t> last_strip_timer_id{0};

  // --- the round banner ---
  std::atomic<bool> last_banner_won{false};
  std::atomic<bool> last_banner_ambiguous{false};
  /// The last confirmation rested on one strong or match-point hit.
  std::atomic<bool> single_hit_confirm{false};
  /// The first hit of the window that confirmed last.
  std::atomic<std::uint64_t> banner_time_ms{0};
  std::atomic<std::uint32_t> banner_confirmations{0};
  std::atomic<std::uint32_t> banner_candidates{0};
  /// A banner was read during this live round.
  std::atomic<bool> banner_in_live{false};
  /// One more than the live-round tick whose sample read a place on the line
  /// under the minimap; 0 when none has this round.
  std::atomic<std::uint32_t> place_read_tick{0};
  /// Live ticks since the death in which the score backup ran.
  std::atomic<std::uint32_t> backup_died_ticks{0};
  /// The combat-report score of the last tick, for its log line; -1 none.
  std::atomic<std::int32_t> last_combat_score{-1};

  // --- taken at the player's death, read by the AI request ---
  std::atomic<std::uint32_t> death_seq_at_death{0};   // DEATH_SEQ_AT_DEATH
  std::atomic<std::uint32_t> live_timer_at_death{0};  // LIVE_TIMER_AT_DEATH; 0 none
  /// The freshest alive health at the death; -1 when none was read this round.
  std::atomic<std::int32_t> hp_at_death{-1};           // HP_AT_DEATH
  std::atomic<std::uint32_t> hp_sample_age_at_death{0};  // HP_SAMPLE_AGE_AT_DEATH
  std::atomic<std::uint32_t> ult_ready_streak{0};      // ULT_READY_STREAK
  std::atomic<bool> ult_ready_reliable{false};         // ULT_READY_RELIABLE
  std::atomic<bool> ult_ready_at_death{false};         // ULT_READY_AT_DEATH
  std::atomic<std::uint32_t> timer_at_death{0};        // TIMER_AT_DEATH; 0 not read
  /// DEATH_COUNT of the death whose killer card had its enlarged read; 0 none.
  std::atomic<std::uint32_t> card_retry_death{0};

  /// The match the last automatic reset cleared; see finished_match().
  core::Guarded<std::optional<FinishedMatch>> finished_match;

  /// The values a live round starts from (the death and ultimate values).
  void begin_live_round();
  /// The full match reset. The finished match stays: it is what the
  /// finalisation reads after the reset.
  void clear();
  void reset_for_test();

 private:
  RoundStageState() = default;
};

[[nodiscard]] inline RoundStageState& round_stage_state() { return RoundStageState::instance(); }

/// The health at the player's death: the freshest alive sample of the round,
/// nothing when none was read (never 0 for "unknown").
[[nodiscard]] std::optional<std::uint8_t> hp_at_death();

/// A copy of the match the automatic reset after a match end cleared, with
/// its score, ledger and texts; nothing before the first such reset or while
/// its lock is damaged.
[[nodiscard]] std::optional<FinishedMatch> finished_match();

/// Copies the match as it stands now (MatchContext, the round counter, the
/// banner counts and the match generation); an empty record while the
/// MatchContext lock is damaged.
[[nodiscard]] FinishedMatch snapshot_finished_match();

}  // namespace orvek::detection
