#pragma once
// The two queues through which late corrections of an earlier round leave the
// detection rules: a killer attributed afterwards goes to the match-report
// rows, a result settled afterwards by the score goes to the held card title
// and the report rows. Each is a list behind its own lock, appended on the
// watch thread and taken whole by its reader; neither lock is ever held
// together with the MatchContext lock. A damaged lock drops appends and
// answers takes with an empty list, leaving the queue as it is.

#include <cstdint>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace orvek::detection {

struct RetroReportRow {
  std::uint32_t round = 0;
  std::string killer;  // "killed by {name}"
  friend bool operator==(const RetroReportRow&, const RetroReportRow&) = default;
};

struct ScoreConfirmedResult {
  std::uint32_t round = 0;
  bool won = false;
  std::string score_text;  // "{ours} - {theirs}"
  friend bool operator==(const ScoreConfirmedResult&, const ScoreConfirmedResult&) = default;
};

class HandoverQueues {
 public:
  static HandoverQueues& instance();

  core::Guarded<std::vector<RetroReportRow>> retro_report_rows;
  core::Guarded<std::vector<ScoreConfirmedResult>> score_confirmed_results;

  void reset_for_test();

 private:
  HandoverQueues() = default;
};

/// Appends a retro killer row (after the ledger got the same killer).
void queue_retro_report_row(std::uint32_t round, std::string killer);
/// All retro killer rows, oldest first; the queue is left empty.
[[nodiscard]] std::vector<RetroReportRow> take_pending_report_rows();
/// Empties the retro killer rows (the full reset); a damaged lock leaves them.
void clear_retro_report_rows();

/// Appends a result that a late score settled.
void queue_score_confirmed_result(std::uint32_t round, bool won, std::string score_text);
/// All score-settled results, oldest first; the queue is left empty.
[[nodiscard]] std::vector<ScoreConfirmedResult> take_pending_rows();

}  // namespace orvek::detection
