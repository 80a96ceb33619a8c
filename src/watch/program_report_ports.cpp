/*
 * Connects match finalisation and the report thread to the login session, the report store, the AI
 * call gate and the card delivery. Finalisation starts a report through dispatch_report, which
 * hands this object on as the ports to use, or stores it through queue_report; the request itself
 * goes out in send_match_report. Parts that may be unset are checked at the call, and an absent
 * one gives a failed outcome, a null pointer or an empty context.
 */
#include "watch/program_report_ports.h"

#include <algorithm>

#include "app/app_state.h"
#include "app/auth_session.h"
#include "coach/feedback_delivery.h"
#include "core/clock.h"
#include "services/ai_call_gate.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "watch/ai_notices.h"
#include "watch/program_login.h"
#include "watch/round_ports.h"

namespace orvek::watch {

void ProgramReportPorts::request_auth_refresh(app::AppHandle& app, std::string_view reason) {
  app::request_auth_refresh(parts_.auth, app, parts_.display, kReportRefreshLeadS, kReportRefreshIntervalMs, reason);
}

void ProgramReportPorts::wait_ai_call_idle(std::string_view tag, std::stop_token stop) {
  services::wait_ai_call_idle(tag, std::move(stop));
}

bool ProgramReportPorts::ai_call_in_progress() { return services::AiCallGate::instance().is_held(); }

void ProgramReportPorts::deliver_round_feedback(coach::RoundFeedback feedback, std::uint64_t dispatch_id,
                                                std::uint64_t since_ms) {
  // Without round ports the feedback is lost: nothing here stores it for a later try.
  if (parts_.round_ports == nullptr) {
    delivery_note_.warn("finalize", "card delivery not available in this build — the held answer is dropped");
    return;
  }
  coach::deliver_round_feedback(std::move(feedback), dispatch_id, parts_.round_ports->delivery(), since_ms, "finalize");
}

// Null while the round ports are not wired, so the caller has to check before delivering.
coach::DeliveryPorts* ProgramReportPorts::card_delivery() {
  return parts_.round_ports == nullptr ? nullptr : &parts_.round_ports->delivery();
}

std::string ProgramReportPorts::auth_token() { return parts_.auth.token(); }

// Taken from the telemetry user, not worked out from the session's current token.
std::string ProgramReportPorts::last_known_account_hash() { return services::telemetry_user().hash(); }

coach::UiMatchContext ProgramReportPorts::ui_match_context() {
  return parts_.ui_match_context ? parts_.ui_match_context() : coach::UiMatchContext{};
}

std::string ProgramReportPorts::app_version() { return app::app_version(); }

bool ProgramReportPorts::dispatch_report(app::AppHandle& app, ReportJob job) {
  return dispatch_match_report(app, std::move(job), *this);
}

Result<QueuedReport> ProgramReportPorts::queue_report(const ReportJob& job) {
  return queue_match_report(parts_.store, job, false);
}

services::PendingMatchStore& ProgramReportPorts::store() { return parts_.store; }

coach::ReportOutcome ProgramReportPorts::send_match_report(const ReportJob& job,
                                                           const std::optional<coach::UiMatchContext>& context,
                                                           const std::optional<std::string>& match_id,
                                                           std::stop_token stop) {
  // An unset function would throw when called, so the send ends here with a failed outcome that
  // the caller handles like other send failures.
  if (!parts_.report_env) {
    report_env_note_.warn("match-report", "report request not available in this build — the report stays queued");
    return coach::ReportSendFailed{coach::Unavailable{"report request not available", "ai_unavailable"}};
  }
  // The request carries the token stored in the job, not the session's present one, while the
  // environment is built anew for this send.
  return coach::send_match_report(job.rows, job.token, context, match_id, true,
                                  coach::MatchCompletion{job.match_complete, job.end_reason},
                                  coach::ReportHealth{job.app_version, job.round_end_causes}, parts_.report_env(),
                                  std::move(stop));
}

bool ProgramReportPorts::token_expired(std::string_view token) { return token_expired_now(token); }

std::optional<std::int64_t> ProgramReportPorts::token_seconds_left() { return monotonic_seconds_left(parts_.auth); }

bool ProgramReportPorts::login_expiry_known() { return stored_expiry_known(parts_.auth); }

// Reads the session at each call, so a token renewed since the job was made shows here while
// job.token stays as it was.
std::string ProgramReportPorts::current_token() { return parts_.auth.token(); }

void ProgramReportPorts::report_ai_error(const coach::AiError& error, app::AppHandle& app, std::string message) {
  // The namespace is needed: the bare name would find this method instead of the free function.
  watch::report_ai_error(error, app, parts_.neighbours, std::move(message));
}

bool ProgramReportPorts::ui_english() { return app::app_state().ui_english.load(); }

}  // namespace orvek::watch
