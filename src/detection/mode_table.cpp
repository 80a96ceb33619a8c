/*
 * Answers questions about a mode from the header's constant tables: the numeric queries look up a
 * row through find_mode_rules and each supplies its own fallback when there is none, while the
 * roundless tests search a separate list.
 */
#include "detection/mode_table.h"

#include <algorithm>

namespace orvek::detection {

const ModeRules* find_mode_rules(std::string_view mode) noexcept {
  const auto* row = std::find_if(kModeRules.begin(), kModeRules.end(),
                                 [mode](const ModeRules& rules) { return rules.key == mode; });
  // Points into the constant table, so it stays valid for the whole run and must not be freed.
  return row == kModeRules.end() ? nullptr : row;
}

std::uint32_t mode_score_limit(std::string_view mode) noexcept {
  const ModeRules* rules = find_mode_rules(mode);
  return rules ? rules->score_limit : kDefaultScoreLimit;
}

std::uint32_t mode_rounds_to_win(std::string_view mode) noexcept {
  const ModeRules* rules = find_mode_rules(mode);
  // Test for 0 before comparing, since every count is >= 0.
  return rules ? rules->rounds_to_win : 0;
}

std::uint32_t mode_match_point(std::string_view mode) noexcept {
  const ModeRules* rules = find_mode_rules(mode);
  return rules ? rules->match_point : 0;
}

bool is_side_switch_round(std::string_view mode, std::uint32_t rounds) noexcept {
  const ModeRules* rules = find_mode_rules(mode);
  // A mode without a row is treated as competitive: its side must still turn
  // at the half if it turns out to have one.
  const bool has_overtime = rules ? rules->has_overtime : true;
  const std::uint32_t half = rules ? rules->half_swap_round : kDefaultSwapRound;
  // Competitive is true at 12, false from 13 to 23, then true from 24; swiftplay at 24 stays
  // false.
  return rounds == half || (has_overtime && rounds >= kOvertimeSwapFrom);
}

bool is_roundless_mode_key(std::string_view mode) noexcept {
  return std::find(kRoundlessModes.begin(), kRoundlessModes.end(), mode) != kRoundlessModes.end();
}

bool is_roundless_mode() { return is_roundless_mode_key(get_match_mode()); }

bool is_roundless_transition(std::string_view old_mode, std::string_view new_mode) noexcept {
  // An empty or unknown key counts as having rounds, so "" to "deathmatch" is a transition.
  return is_roundless_mode_key(old_mode) != is_roundless_mode_key(new_mode);
}

std::optional<RoundsToWin> rounds_to_win_for_mode(const MatchContext& context) {
  if (!context.committed_score) return std::nullopt;
  // A mode without a row still yields a value, with rounds_to_win 0.
  return RoundsToWin{mode_rounds_to_win(context.mode), context.committed_score->left,
                     context.committed_score->right};
}

}  // namespace orvek::detection
