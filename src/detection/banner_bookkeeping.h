#pragma once
// The history the detection step keeps of round banners and round closes:
// which round numbers buy-phase titles showed while a round was still
// believed live (evidence that the round counter lags), by which kind of
// signal each round closed, the per-round latch resets, and the round
// summary and transition log lines.
//
// Watch thread; the finalisation reads the close-source counters, so they
// are atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "detection/game_state.h"

namespace orvek::detection {

/// Close sources, in the order the match report counts them.
inline constexpr std::array<std::string_view, 6> kCloseSourceNames = {"banner", "score", "buy",
                                                                       "timer",  "retro", "other"};

class CloseSourceCounts {
 public:
  static CloseSourceCounts& instance();

  std::array<std::atomic<std::uint32_t>, 6> counts{};
  /// ROUND_COUNT of the last counted close.
  std::atomic<std::uint32_t> last_counted_close_round{0};

  /// The full match reset.
  void clear();
  void reset_for_test() { clear(); }

 private:
  CloseSourceCounts() = default;
};

/// Another round-boundary hint in a live round (a round-number label or a
/// banner with a direction).
void stamp_banner_in_buy();

struct BuyBannerVerdict {
  /// 0: the titles show the game two or more rounds ahead of ROUND_COUNT;
  /// 1: no such evidence but a round-end banner candidate was seen; 2: none.
  std::uint8_t verdict = 2;
  std::uint32_t round = 0;  // the last value examined
  friend bool operator==(const BuyBannerVerdict&, const BuyBannerVerdict&) = default;
};

/// The counter evidence of the buy-phase titles read in this live round
/// (off with ORVEK_D04_COUNTER_EVIDENCE=0).
[[nodiscard]] BuyBannerVerdict evaluate_buy_banner_list();

/// The close-source index (0-5, kCloseSourceNames) of a round-end cause.
[[nodiscard]] std::size_t banner_word_rank(std::string_view cause);

/// After every detection step: counts and logs the close of a round (or of
/// the match) once per round counter value.
void log_phase_transition_cause(bool changed, GameState new_phase, std::uint32_t round_counter,
                                std::string_view cause);

/// Start of every live round and the full reset: the buy-title rounds, the
/// boundary hint, the round-end banner candidate, the pending banner result
/// and the round-end time.
void clear_banner_latches();

/// The agent-select screen was seen now.
void stamp_agent_select_seen();

struct DeathStuckTiming {
  std::uint64_t death_time_ms = 0;
  std::uint64_t live_round_start_ms = 0;
  friend bool operator==(const DeathStuckTiming&, const DeathStuckTiming&) = default;
};
/// The real times for the round-timing backstops, or zeros with ORVEK_BACKSTOP_WALL=0.
[[nodiscard]] DeathStuckTiming get_death_stuck_timing();

/// The "[ROUND]" survival-evidence line of a closed round.
void log_round_summary(std::uint32_t round);

/// The "[STATE]" text for the first live round after a close that had
/// counter-evidence; times are program-clock ms.
[[nodiscard]] std::string log_first_live_after_m3b(std::uint64_t close_ms, std::uint64_t buy_entry_ms,
                                                   std::uint64_t now_ms, bool buy_seen);

}  // namespace orvek::detection
