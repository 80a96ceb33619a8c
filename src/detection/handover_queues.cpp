/*
 * Passes late corrections from the detection rules to their readers through two separate lists.
 * Appending and taking go through shared templates that check for a damaged lock first, so both
 * queues behave alike; the singleton only owns the storage.
 */
#include "detection/handover_queues.h"

#include <utility>

namespace orvek::detection {
namespace {

template <typename T>
void append_unless_damaged(core::Guarded<std::vector<T>>& queue, T entry) {
  if (queue.is_damaged()) return;
  // The entry is moved into the list, so the strings handed in by the queue functions are not
  // copied on the way.
  queue.write([&](std::vector<T>& list) { list.push_back(std::move(entry)); });
}

template <typename T>
std::vector<T> take_unless_damaged(core::Guarded<std::vector<T>>& queue) {
  // Guarded::take would also clear the damage mark and whatever was left.
  if (queue.is_damaged()) return {};
  return queue.take();
}

}  // namespace

HandoverQueues& HandoverQueues::instance() {
  static HandoverQueues queues;
  return queues;
}

void HandoverQueues::reset_for_test() {
  retro_report_rows.reset_for_test();
  score_confirmed_results.reset_for_test();
}

void queue_retro_report_row(std::uint32_t round, std::string killer) {
  append_unless_damaged(HandoverQueues::instance().retro_report_rows, RetroReportRow{round, std::move(killer)});
}

std::vector<RetroReportRow> take_pending_report_rows() {
  return take_unless_damaged(HandoverQueues::instance().retro_report_rows);
}

// Only the killer rows are emptied here; score-settled results stay queued until they are taken.
void clear_retro_report_rows() {
  auto& rows = HandoverQueues::instance().retro_report_rows;
  if (rows.is_damaged()) return;
  rows.write([](std::vector<RetroReportRow>& list) { list.clear(); });
}

void queue_score_confirmed_result(std::uint32_t round, bool won, std::string score_text) {
  append_unless_damaged(HandoverQueues::instance().score_confirmed_results,
                        ScoreConfirmedResult{round, won, std::move(score_text)});
}

std::vector<ScoreConfirmedResult> take_pending_rows() {
  return take_unless_damaged(HandoverQueues::instance().score_confirmed_results);
}

}  // namespace orvek::detection
