/*
 * Saves the running match to disk when its report rows change. A tick compares the list's revision
 * with the last one seen, checks that the match can be queued, builds the body from the rows and a
 * summary, and reports the outcome of the write to the data-folder tracker.
 */
#include "watch/match_progress.h"

#include "core/log.h"
#include "services/data_folder_writes.h"
#include "services/report_store.h"
#include "watch/exit_queue.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

void MatchProgressKeeper::every_tick(WatchPorts& ports) {
  const std::uint64_t revision = report_round_list().revision();
  if (revision == seen_revision_) return;
  // Marked before the checks and the write, so a skipped or failed save waits for the next row
  // change. The rows are copied after the revision was read: a change in between shows up as a new
  // revision next tick.
  seen_revision_ = revision;

  std::vector<coach::RoundFeedback> rows = report_round_list().copy();
  const std::string match_id = MatchReportState::instance().match_id();
  if (rows.empty() || match_id.empty() || session_state().report_latch.load()) return;
  const std::string owner = ports.queue_owner_hash();
  if (owner.empty() || owner == "anon") return;

  // A crash leaves the match as the game closing would: unfinished, ended by the game's exit.
  const std::optional<MatchSummary> suspended = ports.suspended_match();
  const MatchSummary summary = suspended ? *suspended : summarize_match_state();
  // Taken before the rows are moved into the body.
  const auto round_count = static_cast<std::int64_t>(rows.size());
  const std::string body =
      queued_report_body(std::move(rows), ports.clone_ui_match_context(), summary, "valorant_exit", "match-progress");
  auto saved = ports.save_match_progress(owner, match_id, round_count, body);
  if (saved) {
    services::data_folder_writes().succeeded(services::kReportStoreFileName);
    return;
  }
  services::data_folder_writes().failed(services::kReportStoreFileName, saved.error().detail);
  log::warn("match-progress", "süren maç diske yazılamadı: {} (match_id={}, {} round) — çökmede bu round'lar kaybolur",
            saved.error().detail, match_id, round_count);
}

}  // namespace orvek::watch
