/*
 * Copies match state scattered over the detection statics, side marks, ledger and report objects
 * into plain values that callers can keep and compare. One function builds the full summary,
 * another the four facts for session decisions. Both read source by source without a common lock,
 * so neither is a single atomic picture.
 */
#include "watch/match_summary.h"

#include <algorithm>

#include "detection/banner_bookkeeping.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/round_history.h"
#include "detection/round_ledger.h"
#include "detection/score_policy.h"
#include "detection/side_rules.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"

namespace orvek::watch {

MatchSummary summarize_match_state() {
  auto& statics = detection::detection_statics();
  auto& sides = detection::SideMarks::instance();
  MatchSummary summary;
  summary.mode = detection::get_match_mode();
  summary.score = detection::format_committed_score();
  summary.ledger_score = detection::count_history_results();
  // Without a confirmed score `live_score` stays empty, which differs from a confirmed 0 - 0.
  if (const auto confirmed = detection::get_last_confirmed_score()) {
    summary.live_score = LiveScore{confirmed->pair.left, confirmed->pair.right, confirmed->streak};
  }
  summary.round_count = statics.round_count.load();
  summary.map = detection::get_match_map();
  summary.agent = detection::get_match_agent();
  summary.side = detection::get_match_side();
  summary.enemy_agents = detection::summarize_history_for_ai();
  summary.side_swaps_applied = sides.applied_side_swaps.load();
  // The later of the two rounds wins: a side lock in round 3 and a credited swap in round 13 give
  // 13.
  summary.side_verified_round = std::max(sides.ocr_side_lock_round.load(), sides.credited_swap_round.load());
  const auto& causes = detection::CloseSourceCounts::instance().counts;
  // The bound is the source's size, so the source must not have more causes than the summary's six
  // slots, and both must keep the same order.
  for (std::size_t i = 0; i < causes.size(); ++i) summary.round_end_causes[i] = causes[i].load();
  summary.death_seq = statics.death_seq.load();
  summary.death_latched = statics.died_this_round.load();
  summary.from_live_state = true;
  return summary;
}

ReportSnapshot snapshot_report_state() {
  ReportSnapshot snapshot;
  snapshot.confirmed = detection::detection_statics().match_confirmed.load();
  snapshot.rounds = report_round_list().size();
  snapshot.match_id_present = !MatchReportState::instance().match_id().empty();
  snapshot.latch = session_state().report_latch.load();
  return snapshot;
}

bool is_roundless_mode_key(std::string_view mode) noexcept {
  // An empty or unknown mode gives false and is therefore treated as having rounds.
  return mode == "deathmatch" || mode == "team_deathmatch" || mode == "gauntlet" || mode == "escalation";
}

}  // namespace orvek::watch
