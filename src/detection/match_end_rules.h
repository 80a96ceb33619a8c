#pragma once
// Match end decided from counts, for the matches whose end screen is never
// read (the player leaves early, the capture is re-created at the wrong
// moment, the victory title is misread): the round banners tallied this
// match, then the round ledger, then the committed score, each against the
// mode's rules including overtime. Also the round number MatchEnded is
// announced with, how urgent the costly end-screen probe is, and the log of
// why each probe ran.
//
// Watch thread (the game-closed path of the watch loop also asks
// check_match_end_by_score). The record is read under its read lock, one copy
// at a time; the probe time is one atomic.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "detection/game_state.h"

namespace orvek::detection {

/// Verdicts of the match-end rules.
inline constexpr std::uint8_t kMatchLost = 0;
inline constexpr std::uint8_t kMatchWon = 1;
inline constexpr std::uint8_t kMatchNotEnded = 2;

struct ScoreVerdict {
  std::uint8_t verdict = kMatchNotEnded;
  /// Which rule decided; empty while not ended.
  std::string_view label;
  friend bool operator==(const ScoreVerdict&, const ScoreVerdict&) = default;
};

/// The mode's end rule on one score (ours, theirs). "unrated" is played and
/// judged like "competitive": 13-12 is not over, overtime needs a two-round lead.
[[nodiscard]] ScoreVerdict match_end_by_score(std::string_view mode, std::uint32_t ours, std::uint32_t theirs);

/// The banner tallies, then the ledger, then the committed score; the first
/// source that reaches the mode's threshold decides (overtime ties fall
/// through). kMatchNotEnded for modes without a score end and while the
/// record's lock is damaged.
[[nodiscard]] std::uint8_t check_match_end_by_score();

struct ScoreFinal {
  bool ended = false;
  std::uint32_t score_total = 0;
  friend bool operator==(const ScoreFinal&, const ScoreFinal&) = default;
};

/// Whether the committed score ends the match, with its total; (false, 0)
/// without a committed score or while the lock is damaged.
[[nodiscard]] ScoreFinal end_match_if_score_final();

/// The round number to announce with MatchEnded. Outside LiveRound the
/// counter as it stands (at least 1); in LiveRound the round in progress is
/// the last one and is counted, unless the final score already counted it,
/// or the round was never played: the final screen opened it, or its buy
/// phase never showed the buy text (`buy_text_seen`).
std::uint32_t final_round_count(GameState phase, bool ended_by_score, std::uint32_t score_total,
                                bool buy_text_seen = true);

/// The end-screen probe should run on its short interval: a mode title was
/// seen recently, its window is open, or the score or a banner tally stands
/// at the mode's match point.
[[nodiscard]] bool match_end_probe_is_urgent();

/// The mode title stood in place of the score counters at most 120 s ago.
[[nodiscard]] bool mode_title_seen_recently();

/// What the end-screen probe answered (the match-end reader's codes).
inline constexpr std::uint8_t kEndScreenDefeat = 0;
inline constexpr std::uint8_t kEndScreenVictory = 1;
inline constexpr std::uint8_t kEndScreenNoResult = 2;
inline constexpr std::uint8_t kEndScreenNothing = 3;

/// Logs why an end-screen probe ran and what it saw; always replaces the
/// probe time, logs only when the probe was urgent or forced by a capture reset.
void label_match_end_cause(GameState phase, bool capture_reset, bool lobby_latch, std::uint8_t screen_result);

class MatchEndMarks {
 public:
  static MatchEndMarks& instance();

  /// Program-clock time of the previous end-screen probe; 0 none yet.
  std::atomic<std::uint64_t> last_match_end_probe_ms{0};

  /// The full match reset.
  void clear() { last_match_end_probe_ms.store(0); }
  void reset_for_test() { clear(); }

 private:
  MatchEndMarks() = default;
};

}  // namespace orvek::detection
