/*
 * Takes a finished match report from dispatch to its final outcome on a thread of its own. The
 * thread body marks the match as in flight, writes and leases the queue row, checks the login and
 * the stop token, and posts last, so an early return leaves the row behind for a later retry. The
 * answer then goes to one outcome handler, which sets the report phase, settles the row and tells
 * the page. ReportInFlightHold spans the whole body and gives back the lease and the marker on
 * each way out. A job without a match id is posted but has no row, so it cannot be retried.
 */
#include "watch/report_thread.h"

#include <chrono>
#include <memory>

#include "app/app_handle.h"
#include "coach/failure_classification.h"
#include "coach/login_expiry.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/program_exit.h"
#include "core/text.h"
#include "services/report_codes.h"
#include "services/report_store.h"
#include "services/report_tracking.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "watch/report_payload.h"
#include "watch/session_state.h"
#include "watch/watch_threads.h"

namespace orvek::watch {

namespace {

// The page events of a report pass through here, so no_ui_events silences them in one place while
// phase, telemetry and queue work still run.
void emit_report_event(app::AppHandle& app, const ReportJob& job, std::string_view event, core::Json payload) {
  if (job.no_ui_events) return;
  (void)app.emit_all(event, payload);
}

core::Json report_failed_payload(std::string_view code, bool queued, std::uint64_t watch_gen) {
  return core::Json{{"code", code}, {"queued", queued}, {"watchGen", watch_gen}};
}

void push_match_completed() {
  services::PendingEvent event = services::make_event(services::EventType::MatchCompleted);
  event.count = 1;
  services::push_telemetry_event(std::move(event));
}

// An explicit owner hash wins over the one derived from the token. The insert and its log line
// both ask here, so they name the same owner.
std::string report_owner_of(const ReportJob& job) {
  return job.owner_hash.empty() ? services::user_hash_from_token(job.token) : job.owner_hash;
}

// The in-flight marker and the lease go back however the thread leaves.
class ReportInFlightHold {
 public:
  // The marker is set at construction, before any lease is known; hold_lease adds the lease once
  // the insert has produced one. The marker may be absent, and then there is none to remove later.
  ReportInFlightHold(services::PendingMatchStore& store, std::string_view match_id)
      : store_(store), marker_(services::reports_in_flight().mark_report_in_flight(match_id)) {}
  // The lease goes back first, so the match is still marked in flight for as long as its lease is
  // held. A lease of 0 means none was taken.
  ~ReportInFlightHold() {
    if (lease_ != 0) store_.release_claim_by_match_id(match_id_, lease_);
    if (marker_) services::reports_in_flight().remove_tracked_id(*marker_);
  }
  // A copy would give the same lease and marker back twice.
  ReportInFlightHold(const ReportInFlightHold&) = delete;
  ReportInFlightHold& operator=(const ReportInFlightHold&) = delete;
  void hold_lease(std::string match_id, std::int64_t lease) {
    match_id_ = std::move(match_id);
    lease_ = lease;
  }

 private:
  services::PendingMatchStore& store_;
  std::optional<std::string> marker_;
  std::string match_id_;
  std::int64_t lease_ = 0;
};

// Ends a report whose login counts as expired, without posting it. The row itself is not touched
// here: its lease goes back when the caller's hold is destroyed, which frees it for the retry
// pass.
void report_on_deferred(app::AppHandle& app, const ReportJob& job, ReportThreadPorts& ports, bool queued) {
  set_report_phase_if_current(job.match_id, ReportPhase::failed);
  ports.request_auth_refresh(app, "report_deferred");
  services::record_error_code("report_deferred_token_expired");
  log::warn("match-report",
            "token dolmuş (exp + monotonik kol) — canlı POST ATILMADI; kuyrukta={} (A2 taze token'la gönderir), "
            "teardown YOK",
            queued);
  // Only a queued report waits for the refresh; one that is not queued is
  // lost with this login, and the page must not be told otherwise.
  emit_report_event(app, job, kReportFailedEvent,
       report_failed_payload(queued ? "auth_refresh_pending" : "auth_expired", queued, job.watch_gen));
}

// A match the service already has counts as a success: the phase becomes sent and completion is
// counted. The row is dropped without the proof that report_on_saved asks for, because the service
// has just named the stored analysis. This outcome hands over an analysis id and no report, so the
// page gets the saved event instead of the report event.
void report_on_already_saved(app::AppHandle& app, const ReportJob& job, ReportThreadPorts& ports,
                      const std::string& analysis_id) {
  set_report_phase_if_current(job.match_id, ReportPhase::sent);
  log::info("match-report", "409 — match already saved (analysis_id={}) — dropping local copy", analysis_id);
  push_match_completed();
  if (!job.match_id.empty()) drop_queued_report(ports.store(), job.match_id);
  emit_report_event(app, job, kReportSavedEvent, core::Json{{"analysisId", analysis_id}, {"watchGen", job.watch_gen}});
}

// The phase becomes sent as soon as an answer arrives, even when that answer does not prove
// storage. Whether the queue row goes is a separate decision, left to confirm_report_persisted,
// and the page gets the report in both cases.
void report_on_saved(app::AppHandle& app, const ReportJob& job, ReportThreadPorts& ports, const coach::MatchReport& report,
              std::int64_t elapsed_ms) {
  set_report_phase_if_current(job.match_id, ReportPhase::sent);
  services::record_ai_call_duration(static_cast<std::uint64_t>(elapsed_ms), "match-report");
  push_match_completed();
  log::info("match-report", "✅ Saved — summary_len={} mistake_len={} dur={}ms saved_id={}", report.summary.size(),
            report.mistake.size(), elapsed_ms, report.saved_analysis_id.empty() ? "—" : report.saved_analysis_id);
  (void)confirm_report_persisted(ports.store(), report, job.match_id);
  emit_report_event(app, job, kReportEvent, match_report_event_payload(report, job.watch_gen));
}

// The row is settled before the message is built, because both the wording and the event's
// "queued" field depend on whether a retry will follow. A queued report that was rejected gives
// will_retry = false, so the page hears queued = false although a row exists; a queued report with
// another kind of failure gives true.
void report_on_failed(app::AppHandle& app, const ReportJob& job, ReportThreadPorts& ports, const coach::AiError& error,
               bool queued, std::int64_t elapsed_ms) {
  set_report_phase_if_current(job.match_id, ReportPhase::failed);
  services::record_ai_call_duration(static_cast<std::uint64_t>(elapsed_ms), "match-report");
  services::record_error_code(coach::classify_transport_failure(error));
  const bool will_retry = settle_failed_report_row(ports.store(), error, queued, job.match_id);
  const bool english = ports.ui_english();
  const std::string message = coach::match_report_error_message(error, will_retry, english);
  const std::string code = coach::ai_error_code_name(error);
  log::error("match-report", "❌ Failed: code={} title={} msg={} queued={} will_retry={} dur={}ms", code,
             coach::ai_error_title(error, english), message, queued, will_retry, elapsed_ms);
  // Leaving here also skips report_ai_error, and with it the notice and the login teardown. The
  // phase, the error code and the row are already settled by now.
  if (job.no_ui_events) return;
  // An expired-login answer to an old token says nothing about the token that replaced it during
  // the request. Passing it to report_ai_error would tear down the newer login, so it is recorded
  // under its own code, and the page still gets the failed event below.
  if (coach::is_auth_expired(error) && ports.current_token() != job.token) {
    log::warn("auth", "maç raporu 401'i bayat token'a ait (istek sürerken token değişti) — teardown YOK");
    services::record_error_code("auth_401_stale_token");
  } else {
    ports.report_ai_error(error, app, message);
  }
  emit_report_event(app, job, kReportFailedEvent, report_failed_payload(code, will_retry, job.watch_gen));
}

// The match was queued before finalisation finished: by the exit queue
// while this report was still being put together, or by a restart. That
// body is the unfinished one ("manual", never complete); the row is held
// under this thread's lease, so nobody posts it while it gets the finished one.
void replace_unfinished_body(services::PendingMatchStore& store, std::string_view match_id, std::int64_t lease,
                             std::string_view body) {
  // A failed replacement is logged and goes no further: the row stays queued with its earlier
  // body. A count of 0 means no row was changed and passes silently.
  if (auto replaced = store.replace_payload_under_lease(match_id, lease, body); !replaced) {
    log::warn("a2", "kuyruktaki gövde yenilenemedi: {} (match_id={}) — satır önceki gövdesiyle gider",
              replaced.error().detail, match_id);
  } else if (*replaced > 0) {
    log::info("a2", "match_id={} zaten kuyruktaydı — gövdesi bitmiş raporla değiştirildi", match_id);
  }
}

}  // namespace

// Builds the body once, so the leased and the plain insert store the same text. In the result, row
// id 7 with lease 9 is a new row held by the caller, 0 with 9 is a row that was already queued and
// is now held, and 7 with 0 is a new row without a lease. An error comes back only when the plain
// insert fails too.
Result<QueuedReport> queue_match_report(services::PendingMatchStore& store, const ReportJob& job, bool leased) {
  const std::string owner = report_owner_of(job);
  const std::string body = build_report_payload(job.rows, job.context, MatchCompletion{job.match_complete, job.end_reason},
                                                ReportHealth{job.app_version, job.round_end_causes})
                               .dump();
  if (leased) {
    auto claimed = store.enqueue_pending_match_claimed(owner, job.match_id, body, services::kReportLeaseMs);
    // Row id 0 with a lease means the match was already queued and this call now holds its row, so
    // the body may be replaced. With lease 0 the existing body is left alone, since this caller
    // does not hold the row.
    if (claimed && claimed->row_id == 0 && claimed->lease != 0) {
      replace_unfinished_body(store, job.match_id, claimed->lease, body);
    }
    if (claimed) return QueuedReport{claimed->row_id, claimed->lease};
    log::warn("a2", "kiralı kuyruk kaydı başarısız: {} (match_id={}) — kirasız kayıt deneniyor", claimed.error().detail,
              job.match_id);
  }
  auto plain = store.enqueue_pending_match(owner, job.match_id, body);
  if (!plain) return tl::unexpected(plain.error());
  return QueuedReport{*plain, 0};
}

void run_match_report_thread(app::AppHandle& app, ReportJob job, ReportThreadPorts& ports,
                             std::stop_token thread_stop) {
  // A report dispatched while the program closes still queues its row, then leaves it for the next start.
  const core::StopOrExit stop_or_exit(std::move(thread_stop));
  const std::stop_token stop = stop_or_exit.token();
  log::info("match-report", "Sending {} rounds for match summary", job.rows.size());
  std::optional<coach::UiMatchContext> context;
  // A context naming neither map nor agent is passed to the post as absent instead of blank. The
  // queued body is built from job.context either way.
  if (!job.context.map.empty() || !job.context.agent.empty()) context = job.context;
  std::optional<std::string> match_id;
  if (!job.match_id.empty()) match_id = job.match_id;

  // Constructed before the insert, so the marker is in place by the time the row exists, and
  // destroyed after each return below.
  ReportInFlightHold held(ports.store(), job.match_id);
  bool queued = false;
  if (match_id) {
    auto stored = queue_match_report(ports.store(), job, true);
    if (stored) {
      // True for row id 0 as well: a match that was already queued can be retried just like a new
      // row.
      queued = true;
      if (stored->lease != 0) held.hold_lease(job.match_id, stored->lease);
      if (stored->row_id > 0) {
        log::info("a2", "queued match_id={} as row id={} (user_hash={}, kira={})", job.match_id, stored->row_id,
                  report_owner_of(job), stored->lease != 0);
      }
    } else {
      log::error("a2", "queue_match failed: {} (match_id={}) — POST'ing anyway, retry won't be possible",
                 stored.error().detail, job.match_id);
    }
  }

  // Checked after queueing, so a report stopped by an expired login still has its row. It also
  // comes before the stop check, so a report that meets both conditions ends as deferred.
  if (coach::login_counts_expired(ports, job.token)) {
    report_on_deferred(app, job, ports, queued);
    return;
  }
  const auto left_for_next_start = [&] {
    log::warn("match-report", "program kapanıyor — rapor gönderimi kesildi; kuyrukta={} (sonraki açılışta A2 gönderir)",
              queued);
  };
  // The exit may have begun while the row was being written; no post is started then, and the
  // report phase stays as it was.
  if (stop.stop_requested()) {
    left_for_next_start();
    return;
  }
  const std::int64_t started = core::monotonic_ms();
  const coach::ReportOutcome outcome = ports.send_match_report(job, context, match_id, stop);
  // The handlers cast this to an unsigned type, where -1 would become 18446744073709551615 ms,
  // hence the floor at 0.
  const std::int64_t elapsed = std::max<std::int64_t>(0, core::monotonic_ms() - started);
  // Whatever the abandoned post came back with, the row waits for the retry pass.
  if (stop.stop_requested() && std::holds_alternative<coach::ReportSendFailed>(outcome)) {
    left_for_next_start();
    return;
  }
  if (const auto* stored = std::get_if<coach::ReportAlreadyStored>(&outcome)) {
    report_on_already_saved(app, job, ports, stored->analysis_id);
  } else if (const auto* saved = std::get_if<coach::ReportSaved>(&outcome)) {
    report_on_saved(app, job, ports, saved->report, elapsed);
  } else {
    report_on_failed(app, job, ports, std::get<coach::ReportSendFailed>(outcome).error, queued, elapsed);
  }
}

bool dispatch_match_report(app::AppHandle& app, ReportJob job, ReportThreadPorts& ports) {
  auto& threads = WatchThreads::reports();
  threads.join_finished();
  // Shared, so the job is still here when the thread cannot be started.
  auto shared = std::make_shared<ReportJob>(std::move(job));
  // app and ports are captured by reference and must outlive the thread. The job is moved out of
  // the shared pointer inside the thread, so after a failed start it is still whole for the
  // fallback below.
  const Status started = threads.start([&app, &ports, shared](std::stop_token stop) {
    // Keeps an exception from leaving the thread function. By the time the handler runs, unwinding
    // has destroyed the in-flight hold, so the lease and the marker are already back.
    try {
      run_match_report_thread(app, std::move(*shared), ports, stop);
    } catch (...) {
      log::error("match-report", "report thread ended by an unexpected error — the queued row stays for A2");
      services::record_error_code("report_thread_panic");
    }
  });
  if (started) return true;

  const ReportJob& kept = *shared;
  bool queued = false;
  if (!kept.match_id.empty()) {
    // No thread will post this report now, so the row is written without a lease and the retry
    // pass need not wait for one to lapse.
    auto stored = queue_match_report(ports.store(), kept, false);
    queued = stored.has_value();
    if (!stored) {
      log::error("a2", "queue_match failed: {} (match_id={})", stored.error().detail, kept.match_id);
    }
  }
  set_report_phase_if_current(kept.match_id, ReportPhase::failed);
  services::record_error_code(kReportThreadFailedCode);
  log::error("match-report", "rapor iş parçacığı başlatılamadı: {} — kuyrukta={} (A2 gönderir)",
             started.error().detail, queued);
  emit_report_event(app, kept, kReportFailedEvent, report_failed_payload(kReportThreadFailedCode, queued, kept.watch_gen));
  return false;
}

bool confirm_report_persisted(services::PendingMatchStore& store, const coach::MatchReport& report,
                              std::string_view match_id) {
  if (match_id.empty()) return false;
  // A missing persisted flag counts as false and an id made only of blanks counts as empty. So
  // persisted = true with the id "  " is no proof, and the row stays.
  if (report.persisted.value_or(false) && !core::trim_ascii(report.saved_analysis_id).empty()) {
    drop_queued_report(store, match_id);
    return true;
  }
  log::warn("match-report",
            "rapor geldi ama sunucu kaydı KANITSIZ (savedAnalysisId boş / persisted:false) — yerel satır kuyrukta "
            "kalıyor, A2 yeniden gönderecek (match_id={})",
            match_id);
  return false;
}

// Gives false when there is no row, true for a failure that may pass with time, and false for a
// rejection, since sending the same body again would be refused again. A rejection gives false
// even when marking the row fails.
bool settle_failed_report_row(services::PendingMatchStore& store, const coach::AiError& failure, bool queued,
                              std::string_view match_id) {
  if (!queued) return false;
  const auto* rejected = std::get_if<coach::Rejected>(&failure);
  if (rejected == nullptr) return true;
  const auto marked = store.mark_permanent_by_match_id(match_id, rejected->code);
  if (marked) {
    log::info("a2", "deterministik red ({}) — {} kuyruk satırı kalıcı işaretlendi, yeniden POST'lanmayacak (match_id={})",
              rejected->code, *marked, match_id);
  } else {
    log::error("a2", "mark_permanent_by_match_id başarısız: {} (match_id={}) — A2 bir kez daha deneyip kalıcı işaretler",
               marked.error().detail, match_id);
  }
  return false;
}

// Deleting no row is normal and logs nothing. A failed delete is only logged, because the outcome
// it follows is already decided.
void drop_queued_report(services::PendingMatchStore& store, std::string_view match_id) {
  const auto deleted = store.delete_by_match_id(match_id);
  if (!deleted) {
    log::error("a2", "delete_by_match_id failed: {} (match_id={}) — non-fatal", deleted.error().detail, match_id);
  } else if (*deleted > 0) {
    log::info("a2", "dropped {} local row(s) for match_id={}", *deleted, match_id);
  }
}

core::Json match_report_event_payload(const coach::MatchReport& report, std::uint64_t watch_gen) {
  core::Json payload = coach::serialize_match_report(report);
  // The check comes before "watchGen" is set, since only an object can take a key.
  if (!payload.is_object()) {
    log::error("match-report", "olay yükü serileştirilemedi: {}", "not an object");
    return core::Json::object();
  }
  payload["watchGen"] = watch_gen;
  return payload;
}

}  // namespace orvek::watch
