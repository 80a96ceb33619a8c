/*
 * Keeps match ids in two vectors, each behind its own mutex and searched linearly. Marking an id
 * appends it, and one removal undoes one marking. Claimed notices stay until the test reset.
 */
#include "services/report_tracking.h"

#include <algorithm>
#include <iterator>

namespace orvek::services {

std::optional<std::string> ReportsInFlight::mark_report_in_flight(std::string_view match_id) {
  if (match_id.empty()) return std::nullopt;
  std::string copy(match_id);
  std::lock_guard lock(mutex_);
  ids_.push_back(copy);
  return copy;
}

bool ReportsInFlight::is_report_in_flight(std::string_view match_id) const {
  if (match_id.empty()) return false;
  std::lock_guard lock(mutex_);
  return std::find(ids_.begin(), ids_.end(), match_id) != ids_.end();
}

void ReportsInFlight::remove_tracked_id(std::string_view match_id) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(ids_.begin(), ids_.end(), match_id);
  if (it == ids_.end()) return;
  // The last entry fills the gap, so removing A from [A, B, C] leaves [C, B]. When the match is
  // itself last, the test avoids a self-move.
  if (std::next(it) != ids_.end()) *it = std::move(ids_.back());
  ids_.pop_back();
}

std::vector<std::string> ReportsInFlight::snapshot() const {
  std::lock_guard lock(mutex_);
  return ids_;
}

void ReportsInFlight::reset_for_test() {
  std::lock_guard lock(mutex_);
  ids_.clear();
}

bool FailureNotices::claim_failure_notice(std::string_view match_id) {
  std::lock_guard lock(mutex_);
  // Search and append share one lock, so of two threads offering the same id only one gets true.
  if (std::find(claimed_.begin(), claimed_.end(), match_id) != claimed_.end()) return false;
  claimed_.emplace_back(match_id);
  return true;
}

void FailureNotices::reset_for_test() {
  std::lock_guard lock(mutex_);
  claimed_.clear();
}

ReportsInFlight& reports_in_flight() {
  static ReportsInFlight list;
  return list;
}

FailureNotices& failure_notices() {
  static FailureNotices notices;
  return notices;
}

}  // namespace orvek::services
