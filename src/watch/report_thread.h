#pragma once
// The match report's own thread: it stores the report in the queue of
// unsent reports under a lease, posts it to the web service (unless the
// login has expired), tells the page how it went and leaves the queue
// consistent with the outcome. Neither the watch thread nor a command ever
// waits for the service.
//
// A report is never lost on the way: the queue row is written before the
// post, a failed leased insert is retried as a plain insert, and a thread
// that cannot be started leaves the report queued for the retry pass and
// says so to the page. The lease lapses by itself if the process dies
// mid-send, and the retry pass sends the row after the next start.

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "coach/ai_error.h"
#include "coach/answer_formats.h"
#include "coach/report_request.h"
#include "coach/vision_facts.h"
#include "core/json.h"
#include "core/result.h"

namespace orvek::app {
class AppHandle;
}
namespace orvek::services {
class PendingMatchStore;
}

namespace orvek::watch {

inline constexpr std::string_view kReportEvent = "match-report";
inline constexpr std::string_view kReportSavedEvent = "match-report-saved";
inline constexpr std::string_view kReportFailedEvent = "match-report-failed";
/// The code of a report the thread could not be started for.
inline constexpr std::string_view kReportThreadFailedCode = "report_thread_failed";

/// What finalisation hands the report thread; the thread owns it.
struct ReportJob {
  std::vector<coach::RoundFeedback> rows;
  coach::UiMatchContext context;
  std::string match_id;
  std::string token;
  std::string end_reason;
  bool match_complete = false;
  std::string app_version;
  std::array<std::uint32_t, 6> round_end_causes{};
  std::uint64_t watch_gen = 0;  // 0: the report belongs to no watch session
  bool no_ui_events = false;
  /// The account the row is queued under when the job carries no token.
  std::string owner_hash;
};

/// What the report thread asks of the program around it. Any thread.
class ReportThreadPorts {
 public:
  virtual ~ReportThreadPorts() = default;
  [[nodiscard]] virtual services::PendingMatchStore& store() = 0;
  /// Posts the report and blocks until the answer, the request's own limits
  /// or `stop` (which abandons the post at once).
  [[nodiscard]] virtual coach::ReportOutcome send_match_report(const ReportJob& job,
                                                               const std::optional<coach::UiMatchContext>& context,
                                                               const std::optional<std::string>& match_id,
                                                               std::stop_token stop) = 0;
  /// The token's own "exp" claim has passed (Unix ms now).
  [[nodiscard]] virtual bool token_expired(std::string_view token) = 0;
  /// Seconds left on the lifetime arm, when it knows the token.
  [[nodiscard]] virtual std::optional<std::int64_t> token_seconds_left() = 0;
  /// The login state holds an expiry taken from the token's claim.
  [[nodiscard]] virtual bool login_expiry_known() = 0;
  /// The login token now; "" when signed out.
  [[nodiscard]] virtual std::string current_token() = 0;
  virtual void request_auth_refresh(app::AppHandle& app, std::string_view reason) = 0;
  /// The user notice, and for an expired login the login teardown.
  virtual void report_ai_error(const coach::AiError& error, app::AppHandle& app, std::string message) = 0;
  [[nodiscard]] virtual bool ui_english() = 0;
};

/// The thread body: queue, post or defer, events, queue bookkeeping. A stop
/// (the program's exit) abandons the post: the row stays queued, its lease
/// is given back and the next start's retry pass sends it; nothing is said
/// to the page, which is closing.
void run_match_report_thread(app::AppHandle& app, ReportJob job, ReportThreadPorts& ports, std::stop_token stop = {});

/// Starts the thread ("orvek-report"; the exit stops and joins it). When it cannot be
/// started the report is queued without a lease, the report phase becomes
/// failed and the page hears "match-report-failed" with whether it was queued.
/// True when the thread runs.
bool dispatch_match_report(app::AppHandle& app, ReportJob job, ReportThreadPorts& ports);

/// The queue row of the report: leased for the live post when possible, a
/// plain insert when the leased one failed. Nothing stored: the error.
struct QueuedReport {
  std::int64_t row_id = 0;
  std::int64_t lease = 0;  // 0: no lease held
};
[[nodiscard]] Result<QueuedReport> queue_match_report(services::PendingMatchStore& store, const ReportJob& job,
                                                      bool leased);

/// A report answer counts as stored only when it says so and names its
/// analysis; then the queued copy is dropped. Empty match id: false.
bool confirm_report_persisted(services::PendingMatchStore& store, const coach::MatchReport& report,
                              std::string_view match_id);
/// Whether the row stays for the retry pass; a deterministic rejection marks it permanent.
bool settle_failed_report_row(services::PendingMatchStore& store, const coach::AiError& failure, bool queued,
                              std::string_view match_id);
void drop_queued_report(services::PendingMatchStore& store, std::string_view match_id);
/// The report's fields with "watchGen"; an empty object when it cannot be serialised.
[[nodiscard]] core::Json match_report_event_payload(const coach::MatchReport& report, std::uint64_t watch_gen);

}  // namespace orvek::watch
