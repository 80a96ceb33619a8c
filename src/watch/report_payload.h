#pragma once
// The body of a queued match report and the steps that prepare it: the
// match-level side vote over the rows, the fill of empty context fields from
// the screen readings, and the completion and health fields. Plain
// computations on values the caller owns.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coach/answer_formats.h"
#include "core/json.h"
#include "watch/match_summary.h"
#include "watch/ui_match_context.h"

namespace orvek::watch {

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

struct MatchCompletion {
  std::string end_reason;
  bool complete = false;
};

struct ReportHealth {
  std::string app_version;
  /// Round closes by banner, score, buy, timer, retro, other.
  std::array<std::uint32_t, 6> round_close_sources{};
};

/// matchComplete, endReason (when not empty) and scoreUnverified (an
/// incomplete "progression" end while the switch is on).
void put_completion_fields(core::Json& body, const std::optional<MatchCompletion>& completion);
/// The unverified-score test of put_completion_fields on its own.
[[nodiscard]] bool progression_end_flag(const MatchCompletion& completion);
/// appVersion (a valid version text only) and roundCloseSources (counts 1 to
/// 99 only; absent when none).
void put_report_health_fields(core::Json& body, const std::optional<ReportHealth>& health);

/// The stored body: rounds, the context's texts and enemyComp, then the
/// completion and health fields when given; keys sorted.
[[nodiscard]] core::Json build_report_payload(const std::vector<coach::RoundFeedback>& rows,
                                              const UiMatchContext& context,
                                              const std::optional<MatchCompletion>& completion,
                                              const std::optional<ReportHealth>& health);

}  // namespace orvek::watch
