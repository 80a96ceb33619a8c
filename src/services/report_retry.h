#pragma once
// The slow path behind the live match-report thread: a background thread
// that, every minute, sends again the reports still queued for the account
// signed in now. Each queued report is leased, posted through the AI
// client's match-report request, then deleted (saved), scheduled for a later
// attempt, or marked permanent. The user hears once per match, in the main
// window, when the service rejects a report or a report uses up its attempts.
//
// Rows are attempted one at a time, each leased just before its own
// attempt; the lease keeps this pass, the live report thread and another
// running copy of the program off one row. The store's locks are never held
// while a request is out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "services/report_notice.h"
#include "services/report_sender.h"
#include "services/report_store.h"
#include "services/report_tracking.h"

namespace orvek::services {

inline constexpr std::chrono::milliseconds kRetryFirstPassDelay{30'000};
inline constexpr std::chrono::milliseconds kRetryTickInterval{60'000};
/// Ticks in a row held back while the token has expired, so the web UI can
/// hand over a fresh one before the rows are tried (and fail) with the old.
inline constexpr int kRetryMaxPostponedTicks = 5;
inline constexpr std::size_t kRetryRowsPerTick = 5;

/// What the pass needs from the rest of the program; main wires them.
struct RetryServices {
  /// A copy of the login session's access token; "" when signed out (or its lock is damaged).
  std::function<std::string()> access_token;
  /// The UI language; notices are English exactly when it is "en".
  std::function<std::string()> ui_language;
  /// Counts an error code in telemetry (never blocks).
  std::function<void(std::string_view code)> record_error_code;
  /// Emits an event with a JSON payload to one window; failures are the emitter's to ignore.
  std::function<void(std::string_view window, std::string_view event, const core::Json& payload)> emit_to;
  /// Where the pass's plain lines go (standard error, captured by the runtime log).
  LineSink write_line = stderr_lines();
  /// The deployment's support address, named in the give-up notice.
  std::string support_email;
  /// Opens the store again when it is not open; true once it is. Unset: a
  /// closed store waits for the next watch start.
  std::function<bool()> reopen;
};

/// What the pass carries from one tick to the next.
struct RetryTickState {
  int postponed = 0;
};

enum class RetryOutcomeKind { Synced, Retryable, Permanent, Skipped };

struct RetryOutcome {
  RetryOutcomeKind kind = RetryOutcomeKind::Skipped;
  std::string code;
};

class ReportRetry {
 public:
  ReportRetry(PendingMatchStore& store, MatchReportSender& sender, ReportsInFlight& in_flight,
              FailureNotices& notices, RetryServices services);
  /// stop(), then the members go.
  ~ReportRetry();
  ReportRetry(const ReportRetry&) = delete;
  ReportRetry& operator=(const ReportRetry&) = delete;

  /// Starts the retry thread on the first call and returns true; later calls
  /// start nothing and return false. Any thread.
  bool spawn_persistence_thread();

  /// Stops the thread and joins it: a wait ends at once and a post in flight
  /// is abandoned, its row left queued as it was and its lease given back by
  /// the thread itself. The exit calls it before it releases the leases of
  /// this process, so no lease goes while its row is still being posted.
  void stop();

  /// One tick of the thread: the pass over the signed-in account's due rows,
  /// unless signed out or the token's expiry holds it back.
  void run_tick(RetryTickState& state, std::stop_token stop = {});

  /// One attempt for one row: lease, send, record, release. A stop abandons
  /// the post and records nothing.
  void flush_pending_reports(const PendingMatchRow& row, std::stop_token stop = {});

 private:
  void run_pending_retry(std::stop_token stop);
  [[nodiscard]] RetryOutcome attempt(const PendingMatchRow& row, std::stop_token stop);
  [[nodiscard]] RetryOutcome classify(const ReportSendOutcome& sent, const PendingMatchRow& row,
                                      std::size_t round_count);
  void record(const PendingMatchRow& row, const RetryOutcome& outcome);
  void notify(std::string_view match_id, std::string_view code, const NoticeText& text);
  [[nodiscard]] bool ui_is_english() const;

  PendingMatchStore& store_;
  MatchReportSender& sender_;
  ReportsInFlight& in_flight_;
  FailureNotices& notices_;
  RetryServices services_;
  std::atomic<bool> spawned_{false};
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

/// `note_persist_unconfirmed`: a report answer counts as saved only when it
/// says so and names the stored analysis; anything less stays queued.
[[nodiscard]] RetryOutcome note_persist_unconfirmed(const ReportAnswer& answer, std::string_view match_id);

/// The match context of a queued payload: "map", "agent", "rank", "mode",
/// "side" (a non-text value reads as "") and "enemyComp" (a list of texts,
/// else empty); nullopt when both map and agent are empty.
[[nodiscard]] std::optional<ReportMatchContext> read_report_context(const core::Json& payload);

}  // namespace orvek::services
