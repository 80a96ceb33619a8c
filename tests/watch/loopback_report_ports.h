#pragma once
// The match-report thread's ports over a real store file and the loopback
// service: the post is the real request; the login answers are set by the test.

#include <optional>
#include <string>
#include <vector>

#include "coach/ai_error.h"
#include "coach/report_request.h"
#include "coach/service_rig.h"
#include "services/report_store.h"
#include "watch/report_thread.h"

namespace orvek::watch::testing {

// The report path over a real store file and the loopback service.
class LoopbackReportPorts final : public ReportThreadPorts {
 public:
  LoopbackReportPorts(services::PendingMatchStore& store, coach::ServiceEndpoint endpoint)
      : store_(store), endpoint_(std::move(endpoint)) {}
  services::PendingMatchStore& store() override { return store_; }
  coach::ReportOutcome send_match_report(const ReportJob& job, const std::optional<coach::UiMatchContext>& context,
                                         const std::optional<std::string>& match_id, std::stop_token stop) override {
    return coach::send_match_report(job.rows, job.token, context, match_id, true,
                                    coach::MatchCompletion{job.match_complete, job.end_reason},
                                    coach::ReportHealth{job.app_version, job.round_end_causes},
                                    coach::ReportCallEnv{endpoint_, false, false}, std::move(stop));
  }
  bool token_expired(std::string_view) override { return expired; }
  std::optional<std::int64_t> token_seconds_left() override { return seconds_left; }
  bool login_expiry_known() override { return expiry_known; }
  std::string current_token() override { return current; }
  void request_auth_refresh(app::AppHandle&, std::string_view reason) override { refreshes.emplace_back(reason); }
  void report_ai_error(const coach::AiError& error, app::AppHandle&, std::string) override {
    notices.push_back(coach::ai_error_code_name(error));
  }
  bool ui_english() override { return true; }

  bool expired = false;
  std::optional<std::int64_t> seconds_left;
  bool expiry_known = false;
  std::string current = coach::test::kToken;
  std::vector<std::string> refreshes;
  std::vector<std::string> notices;

 private:
  services::PendingMatchStore& store_;
  coach::ServiceEndpoint endpoint_;
};

}  // namespace orvek::watch::testing
