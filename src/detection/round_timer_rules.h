#pragma once
// What the round timer at the top of the HUD and the spike say about a
// round: evidence that the spike was not planted when the player died (the
// timer still counting on the death frame), the short end-of-round countdown
// that replaces the round timer once a round is over, the close of a died
// round by that countdown, the stamp of a round closed without a known
// result, the backstop verdicts of a round that seems stuck, the 25 s floor of
// the ranked buy phase, and the stage of the round at the player's death.
//
// Watch thread. The countdown record has its own lock because other threads'
// getters read it; the rest are atomics.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "detection/game_state.h"

namespace orvek::detection {

/// A timer reading: when it was made (program clock) and the seconds shown.
struct TimerAnchor {
  std::uint64_t read_ms = 0;
  std::uint32_t seconds = 0;
  friend bool operator==(const TimerAnchor&, const TimerAnchor&) = default;
};

/// Why a short reading became a countdown candidate.
enum class CountdownKind : std::uint8_t { CutShort, AfterLive, AfterBuy };
[[nodiscard]] std::string_view countdown_kind_name(CountdownKind kind) noexcept;

struct CountdownRecord {
  bool in_live = false;
  std::optional<TimerAnchor> live_anchor;  // the last reading above 7 s in LiveRound
  std::optional<TimerAnchor> buy_anchor;   // the last reading above 7 s in BuyPhase or PostRound
  std::optional<TimerAnchor> candidate;    // the first countdown reading, awaiting a second
  std::uint64_t confirmed_end_ms = 0;      // estimated end of the countdown + 500 ms; 0 none
  std::uint64_t confirmed_read_ms = 0;
  bool logged = false;  // the would-close observation was logged this live round
};

/// A round closed without a known result, for the score rule that settles it.
struct UnresolvedClose {
  std::uint64_t closed_ms = 0;
  std::uint32_t round_counter = 0;
  bool by_round_timer = false;
  friend bool operator==(const UnresolvedClose&, const UnresolvedClose&) = default;
};

class RoundTimerState {
 public:
  static RoundTimerState& instance();

  core::Guarded<CountdownRecord> countdown;
  /// The strip reading counter the countdown rule last looked at.
  std::atomic<std::uint64_t> last_counter_seen{0};
  /// Live timer seconds read on a death-positive frame and confirmed by the
  /// previous reading; 0 none. The step moves it to the death it latches.
  std::atomic<std::uint32_t> timer_evidence_seconds{0};
  core::Guarded<std::optional<UnresolvedClose>> unresolved_close;
  /// The death sequence number whose stage was last logged.
  std::atomic<std::uint32_t> stage_logged_seq{0};

  /// The full match reset.
  void clear();
  void reset_for_test() { clear(); }

 private:
  RoundTimerState() = default;
};

/// The strip timer reading as it stood when the tick began.
struct TickStartTimer {
  std::uint64_t age_ms = 0;       // its age at the start of the tick
  std::uint32_t seconds = 0;
  std::uint64_t snapshot_ms = 0;  // when that age was taken (program clock)
};

/// What the match's mode says about the clock at the top of the HUD.
enum class ClockMode : std::uint8_t { rounds, roundless, unknown };

/// The mode of MatchContext as a clock mode: `roundless_mode` as the rules
/// tell it, otherwise a known mode has rounds and an empty one is unknown.
[[nodiscard]] ClockMode match_clock_mode(bool roundless_mode);

/// The longest time the HUD's timer shows: a round runs at most 1:40, the
/// buy and plant countdowns less (105 s still counts), while the modes
/// without rounds count their match clock down from up to 9:59 in the same
/// place. A longer reading in a round mode is a misread ("7 2:32 4" gives
/// 2:32, a score glued to the clock). While the mode is not known the screen
/// itself decides: a round mode prints both team scores right beside the
/// clock, so a longer clock counts only where the strip showed it alone
/// (`clock_alone`, the deathmatch leaderboard's "5:12"); in a known round
/// mode never.
[[nodiscard]] std::uint32_t longest_timer_seconds(ClockMode mode, bool clock_alone) noexcept;

/// On a death-positive frame: a live timer read on this very frame, and
/// confirmed by the tick-start reading, is evidence that the spike was not
/// planted. Only logs unless it is confirmed.

void judge_spike_evidence(std::uint64_t counter_at_tick_start, std::optional<TickStartTimer> previous);

/// Once per tick after the phase logic: follows the strip timer into the
/// short end-of-round countdown and confirms it on a second reading.
void confirm_timer_countdown(GameState phase);

/// "{seconds}s {age} sn önce", or "-" without an anchor.
[[nodiscard]] std::string describe_timer_anchor(std::optional<TimerAnchor> anchor, std::uint64_t now_ms);

/// A died round without a banner candidate may close now: its confirmed
/// countdown has run out. Acts only with ORVEK_ROUND_TIMER_CLOSE=1; otherwise
/// logs once per live round what it would have done.
[[nodiscard]] bool confirm_round_timer_end(std::uint64_t now_ms);

/// Stamps a round closed without a known result: by the round timer, or by
/// an ambiguous banner.
void stamp_round_timer(std::uint32_t round_counter);
void stamp_round_timer_value(std::uint32_t round_counter);

/// Backstop verdicts of a live round: 0 the death is stuck (close it), 1 the
/// round has run too long without a death, 2 nothing to do. Times are
/// program-clock ms, 0 when not known.
[[nodiscard]] std::uint8_t judge_round_timing(bool died, bool armed, std::uint32_t live_round_ticks,
                                              std::uint32_t death_tick, std::uint64_t now_ms,
                                              std::uint64_t death_time_ms, std::uint64_t live_round_start_ms);

/// A ranked buy phase (competitive, unrated) younger than 25 s whose buy text
/// was not seen yet: too early to believe the round went live.
[[nodiscard]] bool is_recent_in_ranked(std::string_view mode, bool buy_text_seen, std::uint64_t start_ms,
                                       std::uint64_t now_ms);
/// The same floor counted from the first buy input when there was one.
[[nodiscard]] bool is_recent_in_ranked_at(std::string_view mode, std::optional<std::uint64_t> first_ms,
                                          std::uint64_t fallback_ms, std::uint64_t now_ms);

/// "early", "mid" or "late": when in the round the player died.
[[nodiscard]] std::string round_stage_of();

/// The buy-input evidence text of the buy-to-live log line.
[[nodiscard]] std::string format_m3c_evidence(bool first_mark, bool second_mark, std::uint8_t count,
                                              std::uint64_t time_a, std::uint64_t time_b, bool switch_on);

}  // namespace orvek::detection
