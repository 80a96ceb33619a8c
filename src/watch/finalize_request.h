#pragma once
// What a caller asks of a match's finalisation, and what it answers.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "coach/answer_formats.h"
#include "coach/vision_facts.h"
#include "watch/match_summary.h"

namespace orvek::watch {

struct FinalizeRequest {
  /// The match to report when it is not the live one; absent: the live state.
  std::optional<MatchSummary> summary;
  /// Only the match boundary passes one; absent: the page's live context.
  std::optional<coach::UiMatchContext> context;
  /// The rows to report when they are not the shared round list's: a
  /// resolved suspended match takes its own rows with it; absent: the list.
  std::optional<std::vector<coach::RoundFeedback>> rows;
  std::uint32_t final_round = 0;
  bool final_round_died = false;
  /// Whether the phase before the ending tick was a live round; unknown when
  /// that tick closed no round.
  std::optional<bool> ended_from_live;
  std::string end_reason;
  bool allow_unconfirmed = false;
  bool detached = false;
  bool no_ui_events = false;
  /// Ends the wait for an AI call in flight early (the watch thread's stop at exit).
  std::stop_token stop{};
  /// A detached report asked by a watch loop: that loop's generation. A
  /// wait that outlives it ends the finalisation, as for an attached one.
  std::uint64_t loop_gen = 0;
};

/// `Queued`: finalised, but its report thread could not start; the report
/// waits in the queue for the retry pass, so nothing is on its way now.
enum class FinalizeOutcome : std::uint8_t { NotFinalized = 0, SkippedRoundless = 1, Dispatched = 2, Queued = 3 };

[[nodiscard]] constexpr std::string_view finalize_outcome_name(FinalizeOutcome outcome) noexcept {
  switch (outcome) {
    case FinalizeOutcome::SkippedRoundless: return "SkippedRoundless";
    case FinalizeOutcome::Dispatched: return "Dispatched";
    case FinalizeOutcome::Queued: return "Queued";
    case FinalizeOutcome::NotFinalized: break;
  }
  return "NotFinalized";
}

}  // namespace orvek::watch
