#pragma once
// Two process-wide lists shared by the live report thread and the retry
// pass. Each has its own lock, held for one search, append or removal and
// never while another lock is taken.
//
//  - ReportsInFlight: the match ids whose reports this process is posting
//    live right now. The retry pass skips such a row even when the store
//    runs without leases. An id may stand in it more than once (one entry
//    per report thread); entries compare as exact bytes.
//  - FailureNotices: the match ids the user has already been told about, so
//    "match-persistence-failed" reaches the user at most once per match per
//    process.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::services {

class ReportsInFlight {
 public:
  /// Appends a copy of `match_id` and returns another copy, which the report
  /// thread keeps and hands to remove_tracked_id when it is done (also when
  /// it ends early). Nothing for an empty id.
  [[nodiscard]] std::optional<std::string> mark_report_in_flight(std::string_view match_id);
  /// False for an empty id.
  [[nodiscard]] bool is_report_in_flight(std::string_view match_id) const;
  /// Takes out the first entry equal to `match_id`; other equal entries stay.
  void remove_tracked_id(std::string_view match_id);

  [[nodiscard]] std::vector<std::string> snapshot() const;
  void reset_for_test();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;  // order means nothing
};

class FailureNotices {
 public:
  /// True the first time `match_id` is offered in this process, false after.
  [[nodiscard]] bool claim_failure_notice(std::string_view match_id);
  void reset_for_test();

 private:
  std::mutex mutex_;
  std::vector<std::string> claimed_;
};

[[nodiscard]] ReportsInFlight& reports_in_flight();
[[nodiscard]] FailureNotices& failure_notices();

}  // namespace orvek::services
