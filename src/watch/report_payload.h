#pragma once
// The body of a queued match report and the steps that prepare it: the
// match-level side vote over the rows and the fill of empty context fields
// from the screen readings. Plain computations on values the caller owns.
// The completion and health fields are the report request's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coach/answer_formats.h"
#include "coach/report_request.h"
#include "coach/vision_facts.h"
#include "core/json.h"
#include "watch/match_summary.h"

namespace orvek::watch {

using coach::MatchCompletion;
using coach::ReportHealth;
using coach::UiMatchContext;

enum class SideVote : std::uint8_t { none, attack, defense };

/// Trimmed and lower-cased: "attacking", "saldırı", "attack" vote attack;
/// "defending", "defense", "defence", "savunma" vote defense.
[[nodiscard]] SideVote side_vote_of(std::string_view side);

/// Sets the context's side to the rows' majority side (first half's side on
/// a tie) unless the majority switch is off, which only logs it. `tag` heads
/// the log line ("FINALIZE", "RESTART-QUEUE", "EXIT-QUEUE").
void vote_report_side(UiMatchContext& context, const std::vector<coach::RoundFeedback>& rows, std::string_view tag);

/// Empty map, agent, side, mode and enemy composition taken from the
/// screen readings; what the UI set is kept, the rank is never filled.
[[nodiscard]] UiMatchContext fill_report_context(UiMatchContext context, const MatchSummary& summary);

/// The stored body: rounds, the context's texts and enemyComp, then the
/// completion and health fields when given; keys sorted.
[[nodiscard]] core::Json build_report_payload(const std::vector<coach::RoundFeedback>& rows,
                                              const UiMatchContext& context,
                                              const std::optional<MatchCompletion>& completion,
                                              const std::optional<ReportHealth>& health);

}  // namespace orvek::watch
