#pragma once
// What the game mode decides about rounds: how many win the match, where the
// match point lies, the largest score a side can show, after which round the
// sides swap, and which modes have no rounds at all. Every rule that asks one
// of these questions asks this table, so a new mode is one more row.
//
// Mode keys are the lower-case keys the mode readers produce ("competitive",
// "spike_rush", ...) and are compared byte-exactly: a key in another case is
// an unknown mode, which wins nothing by score and swaps like competitive.
//
// Two rules deliberately read the rows differently:
//  - match end by score treats "unrated" exactly like "competitive"
//    (13-12 is not over, overtime needs a two-round lead);
//  - the report finaliser's own completeness test calls an "unrated" 13-12
//    complete (13 rounds on one side suffice there) and knows "premier".
// Both behaviours are kept; only the first reads this table.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "detection/match_context.h"

namespace orvek::detection {

struct ModeRules {
  std::string_view key;
  /// Rounds one team needs to win the match.
  std::uint32_t rounds_to_win = 0;
  /// Rounds one team holds when the next won round can end the match.
  std::uint32_t match_point = 0;
  /// The largest number a side of the score can show in this mode.
  std::uint32_t score_limit = 0;
  /// Rounds completed when the sides swap at half time.
  std::uint32_t half_swap_round = 0;
  /// The match goes to overtime at 12-12 and swaps before every round from 24 on.
  bool has_overtime = false;
};

/// The round-based modes with rules of their own.
inline constexpr std::array<ModeRules, 4> kModeRules = {{
    {"competitive", 13, 12, 30, 12, true},
    {"unrated", 13, 12, 30, 12, true},
    {"swiftplay", 5, 4, 5, 4, false},
    {"spike_rush", 4, 3, 4, 3, false},
}};

/// Modes without rounds: no score, no round cards, no round report.
inline constexpr std::array<std::string_view, 4> kRoundlessModes = {"gauntlet", "team_deathmatch", "deathmatch",
                                                                     "escalation"};

/// The score cap of a mode that has no row (the competitive cap, which
/// overtime never reaches).
inline constexpr std::uint32_t kDefaultScoreLimit = 30;
/// Where an unknown mode is assumed to swap: the competitive half and overtime.
inline constexpr std::uint32_t kDefaultSwapRound = 12;
inline constexpr std::uint32_t kOvertimeSwapFrom = 24;

/// The row of a round-based mode; nullptr for any other text.
[[nodiscard]] const ModeRules* find_mode_rules(std::string_view mode) noexcept;

/// 5 for "swiftplay", 4 for "spike_rush", 30 otherwise.
[[nodiscard]] std::uint32_t mode_score_limit(std::string_view mode) noexcept;

/// 13 for "competitive" and "unrated", 5 for "swiftplay", 4 for
/// "spike_rush", 0 (no score ends the match) otherwise.
[[nodiscard]] std::uint32_t mode_rounds_to_win(std::string_view mode) noexcept;

/// 12 for "competitive" and "unrated", 4 for "swiftplay", 3 for
/// "spike_rush"; 0 (no match point) otherwise.
[[nodiscard]] std::uint32_t mode_match_point(std::string_view mode) noexcept;

/// The sides swap after `rounds` completed rounds: at 4 in "swiftplay", at 3
/// in "spike_rush", and in every other mode at 12 and at every round from 24.
[[nodiscard]] bool is_side_switch_round(std::string_view mode, std::uint32_t rounds) noexcept;

/// The detection step's name for the same test.
[[nodiscard]] inline bool is_swap_round(std::string_view mode, std::uint32_t rounds) noexcept {
  return is_side_switch_round(mode, rounds);
}

/// True exactly for "gauntlet", "team_deathmatch", "deathmatch" and
/// "escalation" (byte-exact: callers holding another case lower it first).
[[nodiscard]] bool is_roundless_mode_key(std::string_view mode) noexcept;

/// The mode of MatchContext is one without rounds (false while the lock is damaged).
[[nodiscard]] bool is_roundless_mode();

/// Exactly one of the two modes has no rounds: a mode change that crosses
/// between the kinds, which a real match never does.
[[nodiscard]] bool is_roundless_transition(std::string_view old_mode, std::string_view new_mode) noexcept;

struct RoundsToWin {
  std::uint32_t rounds_to_win = 0;  // 0: the mode is not won by score
  std::uint32_t ours = 0;
  std::uint32_t theirs = 0;
  friend bool operator==(const RoundsToWin&, const RoundsToWin&) = default;
};

/// The mode's rounds to win with the committed score, from a record the
/// caller holds under its lock; absent while no score is committed.
[[nodiscard]] std::optional<RoundsToWin> rounds_to_win_for_mode(const MatchContext& context);

}  // namespace orvek::detection
