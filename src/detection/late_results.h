#pragma once
// Round results that arrive late or only indirectly: a score change that
// belongs to the round already closed, a buy-phase close decided by two weak
// cues, the rounds a recovered score jumped over, and a possible death nobody
// saw when a round closes. They write results into the round ledger; none of
// them invents a round end. (Who won a round closed by the score is
// round_winner_from_scores, match_context.h.)
//
// Watch thread. Each rule takes the MatchContext lock for a short read or
// write and releases it before calling the ledger operations, which take it
// again.

#include <cstdint>
#include <string_view>

namespace orvek::detection {

/// The result of a "BUY PHASE OCR" close from an unconfirmed single-frame
/// banner and a raw strip read pointing the same way: kRoundWon or kRoundLost
/// (and a provisional score), else kRoundUnknown.
std::uint8_t adopt_late_score();

/// Verdicts of late_score_result.
inline constexpr std::uint8_t kLateResultOfPreviousRound = 0;  // no round end may be produced
inline constexpr std::uint8_t kNotALateResult = 1;              // the caller goes on

/// After the backup re-read signalled a score change in a live round: whether
/// the change is the late result of the round already closed (`closed_round`
/// is the detection step's count of closed rounds).
std::uint8_t late_score_result(std::uint32_t closed_round);

/// After a recovery adoption from (old_left, old_right) to (new_left,
/// new_right): a jump on one side only tells the result of the rounds still
/// open below the new total. Written only with `fill` on, else only logged.
void fill_unknown_rounds(std::uint32_t old_left, std::uint32_t old_right, std::uint32_t new_left,
                         std::uint32_t new_right, std::string_view source, bool fill);

/// At a close without a latched death: raises the suspect-death flag when the
/// death-suspicion evidence holds. `result` is kRoundLost, kRoundWon or kRoundUnknown.
void allow_round_end_by_score(bool died, std::string_view reason, std::uint8_t result);

}  // namespace orvek::detection
