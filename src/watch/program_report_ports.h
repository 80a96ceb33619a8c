#pragma once
// Finalisation and the report thread as the program runs them: the login
// session, the report queue, the AI client's match-report request, the
// card delivery of the round stages and the user notices.

#include <functional>
#include <string>

#include "app/neighbours.h"
#include "app/once_note.h"
#include "watch/finalize_match.h"
#include "watch/report_thread.h"

namespace orvek::app {
class AuthSession;
class DisplayControl;
}  // namespace orvek::app
namespace orvek::services {
class PendingMatchStore;
}

namespace orvek::watch {

class RoundPorts;

/// Everything must outlive the ports and every report thread.
struct ProgramReportParts {
  app::DisplayControl& display;
  app::Neighbours& neighbours;
  app::AuthSession& auth;
  services::PendingMatchStore& store;
  /// Where the report request goes and in which language; read at each send.
  std::function<coach::ReportCallEnv()> report_env;
  /// The page's match context.
  std::function<coach::UiMatchContext()> ui_match_context;
  /// The round stages' ports (the card delivery); nothing while not wired.
  RoundPorts* round_ports = nullptr;
};

class ProgramReportPorts final : public FinalizePorts, public ReportThreadPorts {
 public:
  explicit ProgramReportPorts(ProgramReportParts parts) : parts_(std::move(parts)) {}

  // FinalizePorts
  void request_auth_refresh(app::AppHandle& app, std::string_view reason) override;
  void wait_ai_call_idle(std::string_view tag, std::stop_token stop) override;
  bool ai_call_in_progress() override;
  void deliver_round_feedback(coach::RoundFeedback feedback, std::uint64_t dispatch_id,
                              std::uint64_t since_ms) override;
  coach::DeliveryPorts* card_delivery() override;
  std::string auth_token() override;
  std::string last_known_account_hash() override;
  coach::UiMatchContext ui_match_context() override;
  std::string app_version() override;
  bool dispatch_report(app::AppHandle& app, ReportJob job) override;
  Result<QueuedReport> queue_report(const ReportJob& job) override;

  // ReportThreadPorts
  services::PendingMatchStore& store() override;
  coach::ReportOutcome send_match_report(const ReportJob& job, const std::optional<coach::UiMatchContext>& context,
                                         const std::optional<std::string>& match_id, std::stop_token stop) override;
  bool token_expired(std::string_view token) override;
  std::optional<std::int64_t> token_seconds_left() override;
  bool login_expiry_known() override;
  std::string current_token() override;
  void report_ai_error(const coach::AiError& error, app::AppHandle& app, std::string message) override;
  bool ui_english() override;

 private:
  ProgramReportParts parts_;
  app::OnceNote delivery_note_;
  app::OnceNote report_env_note_;
};

}  // namespace orvek::watch
