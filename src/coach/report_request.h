#pragma once
// The finished match's report request: its round answers, the match context
// and two small groups of fields (how the match ended, and the program's
// health figures), posted to the web service. The hosting platform's
// challenge page is waited out twice (10 s, then 20 s); nothing else is
// retried here, the queued-report pass does that. Blocks its caller; a stop
// abandons the post (and a challenge wait) at once.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "coach/ai_error.h"
#include "coach/answer_formats.h"
#include "coach/service_call.h"
#include "coach/vision_facts.h"
#include "core/json.h"
#include "services/report_sender.h"

namespace orvek::coach {

inline constexpr std::string_view kMatchReportPath = "/api/ai/match-report";
inline constexpr int kReportMaxTokens = 800;
inline constexpr std::int64_t kReportChallengeWaitStepMs = 10'000;

struct MatchCompletion {
  bool complete = false;
  std::string end_reason;

  friend bool operator==(const MatchCompletion&, const MatchCompletion&) = default;
};

/// Round-close counts in this order: banner, score, buy, timer, retro, other.
struct ReportHealth {
  std::string app_version;
  std::array<std::uint32_t, 6> close_counts{};

  friend bool operator==(const ReportHealth&, const ReportHealth&) = default;
};

struct ReportSaved {
  MatchReport report;
};
struct ReportAlreadyStored {
  std::string analysis_id;
};
struct ReportSendFailed {
  AiError error;
};
using ReportOutcome = std::variant<ReportSaved, ReportAlreadyStored, ReportSendFailed>;

struct ReportCallEnv {
  ServiceEndpoint endpoint;
  bool feedback_english = false;  // the request's `lang`
  bool ui_english = false;        // the texts handed to the retry pass
};

[[nodiscard]] ReportOutcome send_match_report(const std::vector<RoundFeedback>& rounds, std::string_view token,
                                              const std::optional<UiMatchContext>& match_context,
                                              const std::optional<std::string>& match_id, bool persist,
                                              const std::optional<MatchCompletion>& completion,
                                              const std::optional<ReportHealth>& health, const ReportCallEnv& env,
                                              std::stop_token stop = {});

/// Not complete, ended by "progression", and ORVEK_SCORE_UNVERIFIED on.
[[nodiscard]] bool progression_end_flag(const MatchCompletion& completion);

void put_completion_fields(core::Json& body, const std::optional<MatchCompletion>& completion);
void put_report_health_fields(core::Json& body, const std::optional<ReportHealth>& health);
[[nodiscard]] std::optional<MatchCompletion> read_completion_fields(const core::Json& body);
[[nodiscard]] ReportHealth read_report_health_fields(const core::Json& body);

/// The report request as the queued-report retry pass sees it.
class MatchReportClient final : public services::MatchReportSender {
 public:
  /// `env` is read at each send, so the language follows the player's choice.
  explicit MatchReportClient(std::function<ReportCallEnv()> env) : env_(std::move(env)) {}

  [[nodiscard]] std::optional<std::size_t> count_rounds(const core::Json& rounds) const override;
  [[nodiscard]] services::ReportSendOutcome send_match_report(const services::ReportRequest& request) override;

 private:
  std::function<ReportCallEnv()> env_;
};

}  // namespace orvek::coach
