#pragma once
// The player's side from the rules of the mode: the sides swap at half time
// and before every overtime round. The screen is right when it is read and
// the round counter when the reading is missing, and either can lag the other
// by a round or two; these rules reconcile the two, and decide whether a
// closed round may name itself the half-end or the match-point round.
//
// Watch thread; the side text is MatchContext's, the marks are SideMarks'
// (side_rules.h).

#include <cstdint>
#include <string_view>

namespace orvek::detection {

/// Swaps a mode expects once `rounds` rounds are finished: competitive and
/// unrated swap after 12 and before every overtime round from 25 on,
/// swiftplay after 4, spike rush after 3; other modes never.
[[nodiscard]] std::uint32_t expected_side_flip(std::string_view mode, std::uint32_t rounds);

/// The round counter moved to `rounds`: applies the swaps the mode expects by
/// then, as far as the committed score confirms them, unless the side read on
/// screen already shows them.
void reconcile_side_with_ocr(std::uint32_t rounds);

/// The mode became known (or was locked again) after some rounds: the swaps
/// it expects by now are applied to the side at once.
void reconcile_side_late_mode();

struct RoundEndTitles {
  bool match_point = false;
  bool half_end = false;
  friend bool operator==(const RoundEndTitles&, const RoundEndTitles&) = default;
};

/// Whether the closed round `round` saw the match-point or the half-end
/// title. A round closed by "buy_phase_ocr" claims neither: the title read
/// may belong to the next round's buy phase.
[[nodiscard]] RoundEndTitles check_round_end_reason_latch(std::uint32_t round, std::string_view close_cause);

}  // namespace orvek::detection
