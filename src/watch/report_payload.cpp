/*
 * Turns the rows and context of a finished match into the JSON body of its report. Empty context
 * fields are filled from the screen summary, the side is settled by a vote over the rows, and the
 * result is serialised. The fill leaves a non-empty side alone while the vote may replace one, so
 * a vote that finds a side prevails in either order. Both have to run before the body is built,
 * because the builder copies the context as it stands.
 */
#include "watch/report_payload.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "detection/combat_facts.h"
#include "ocr/agent_names.h"
#include "services/switches.h"

namespace orvek::watch {

namespace {

constexpr std::string_view kAttacking = "attacking";
constexpr std::string_view kDefending = "defending";

struct Vote {
  std::uint32_t round = 0;
  SideVote side = SideVote::none;
};

// The kind only labels the log line; it views a string literal, so it stays valid after the
// function returns.
struct SideDecision {
  std::string_view kind;
  std::string side;
};

// `attack` must be the number of attack votes in `votes`, or the defence count wraps around. Seven
// attack against five defence votes gives "attacking" by majority; six against six gives the side
// of the lowest round.
SideDecision decide_side(const std::vector<Vote>& votes, std::size_t attack, const std::string& current) {
  const std::size_t n = votes.size();
  const std::size_t defense = n - attack;
  // Has to come before the unanimity test: with no votes `attack` is 0 too, and the match would be
  // taken for a unanimous defence.
  if (n == 0) return {"taraf-yok", current};
  if (attack == 0 || attack == n) return {"oybirligi", std::string(attack == 0 ? kDefending : kAttacking)};
  if (attack != defense) return {"cogunluk", std::string(defense < attack ? kAttacking : kDefending)};
  // A tie goes to the side played first: the vote of the lowest round, the
  // earliest row among equals.
  const Vote* first = &votes.front();
  for (const auto& vote : votes) {
    if (vote.round < first->round) first = &vote;
  }
  return {"esitlik-ilk-yari", std::string(first->side == SideVote::attack ? kAttacking : kDefending)};
}

void fill_text(std::string& field, const std::string& from, std::string_view what) {
  if (!field.empty() || from.empty()) return;
  field = from;
  log::info("match-ctx/finalize", "Filling {} from OCR: {}", what, field);
}

}  // namespace

// Text outside these spellings, the empty string included, is no vote, and vote_report_side leaves
// such a row out of both counts.
SideVote side_vote_of(std::string_view side) {
  const std::string text = core::ascii_lower(core::trim_ascii(side));
  if (text == "attacking" || text == "saldırı" || text == "attack") return SideVote::attack;
  if (text == "defending" || text == "defense" || text == "defence" || text == "savunma") return SideVote::defense;
  return SideVote::none;
}

void vote_report_side(UiMatchContext& context, const std::vector<coach::RoundFeedback>& rows, std::string_view tag) {
  std::vector<Vote> votes;
  std::size_t attack = 0;
  for (const auto& row : rows) {
    const SideVote vote = side_vote_of(row.side);
    if (vote == SideVote::none) continue;
    votes.push_back({row.round, vote});
    if (vote == SideVote::attack) ++attack;
  }
  const std::size_t defense = votes.size() - attack;
  SideDecision decision = decide_side(votes, attack, context.side);
  // Compared as text, not as a side: a context holding "attack" differs from the decision
  // "attacking" and is rewritten to the longer spelling. With no usable votes the decision is the
  // current side, so the function ends here.
  if (decision.side == context.side) return;
  if (services::sw::match_side_majority()) {
    log::info(tag,
              "(D4a) maç-düzeyi taraf: round'lar saldırı {} / savunma {} ({}) → '{}'; finalize anı '{}' yerine "
              "raporun tarafı '{}' (backend B3 ile aynı kural)",
              attack, defense, decision.kind, decision.side, context.side, decision.side);
    // Moved only after the log line, which prints both the old side and the new one.
    context.side = std::move(decision.side);
    return;
  }
  log::info(tag,
            "(D4a gözlem) maç-düzeyi taraf round'lardan '{}' olurdu (saldırı {} / savunma {}, {}) — finalize anı "
            "'{}' KALDI (ORVEK_MATCH_SIDE_MAJORITY=0)",
            decision.side, attack, defense, decision.kind, context.side);
}

UiMatchContext fill_report_context(UiMatchContext context, const MatchSummary& summary) {
  fill_text(context.map, summary.map, "map");
  fill_text(context.agent, summary.agent, "agent");
  fill_text(context.side, summary.side, "side");
  fill_text(context.mode, summary.mode, "mode");
  // The composition is taken whole or not at all; a partly filled one is kept and not merged with
  // the screen's names.
  if (context.enemy_comp.empty() && !summary.enemy_agents.empty()) {
    context.enemy_comp = summary.enemy_agents;
    log::info("match-ctx/finalize", "Filling enemy_comp from OCR: {}",
              ocr::format_quoted_names(context.enemy_comp));
  }
  return context;
}

// The context's fields are written even when empty, so those keys are present in every body.
core::Json build_report_payload(const std::vector<coach::RoundFeedback>& rows, const UiMatchContext& context,
                                const std::optional<MatchCompletion>& completion,
                                const std::optional<ReportHealth>& health) {
  core::Json body = core::Json::object();
  body["rounds"] = coach::round_feedback_list_json(rows);
  body["map"] = context.map;
  body["agent"] = context.agent;
  body["rank"] = context.rank;
  body["mode"] = context.mode;
  body["side"] = context.side;
  body["enemyComp"] = context.enemy_comp;
  coach::put_completion_fields(body, completion);
  coach::put_report_health_fields(body, health);
  return body;
}

}  // namespace orvek::watch
