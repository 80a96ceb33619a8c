/*
 * Builds the match report's JSON body, posts it and sorts the answer into saved, already stored or
 * failed. The free send_match_report does the network work; MatchReportClient wraps it for the
 * retry pass, reading a stored payload back into typed values and translating the outcome into the
 * service layer's types. The put_ and read_ functions are two ends of one format, so a key changed
 * in one must change in the other. Failures travel as AiError values inside the outcome.
 */
#include "coach/report_request.h"

#include <chrono>

#include "coach/failure_classification.h"
#include "coach/language_choice.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "services/switches.h"
#include "services/user_agent.h"

namespace orvek::coach {

namespace {

constexpr std::size_t kErrorBodyLogBytes = 500;
constexpr std::size_t kAnswerLogBytes = 800;
constexpr std::size_t kReportTextLogBytes = 80;
// Unlike the log limits above, this piece of the body goes into the error itself, as part of its
// detail text.
constexpr std::size_t kRawBodyBytes = 300;
// A higher count is left out of the request, not lowered to 99.
constexpr std::uint32_t kMaxSentCloseCount = 99;
// The position is the link to ReportHealth::close_counts: index 3 is "timer" on both the writing
// and the reading side. Reordering one without the other would file counts under the wrong source.
constexpr std::array<const char*, 6> kCloseSources = {"banner", "score", "buy", "timer", "retro", "other"};

ReportSendFailed failed(AiError error) { return ReportSendFailed{std::move(error)}; }

// Unknown values are left out instead of being sent empty: an empty context field, an empty match
// id or `persist` being false adds no key.
core::Json report_body(const std::vector<RoundFeedback>& rounds, const std::optional<UiMatchContext>& context,
                       const std::optional<std::string>& match_id, bool persist,
                       const std::optional<MatchCompletion>& completion, const std::optional<ReportHealth>& health,
                       bool feedback_english) {
  core::Json body = core::Json::object();
  body["rounds"] = round_feedback_list_json(rounds);
  body["maxTokens"] = kReportMaxTokens;
  body["lang"] = request_lang(feedback_english);
  if (context) {
    const auto put = [&](const char* key, const std::string& value) {
      if (!value.empty()) body[key] = value;
    };
    put("map", context->map);
    put("agent", context->agent);
    put("rank", context->rank);
    put("mode", context->mode);
    put("side", context->side);
    if (!context->enemy_comp.empty()) body["enemyComp"] = context->enemy_comp;
  }
  if (match_id && !match_id->empty()) body["matchId"] = *match_id;
  if (persist) body["persistOnServer"] = true;
  put_completion_fields(body, completion);
  put_report_health_fields(body, health);
  return body;
}

// For log lines: a string is shown without quotes, another value as its JSON text (true gives
// "true"), and a missing key as a dash.
std::string or_dash(const core::Json& body, const char* key) {
  const auto it = body.find(key);
  return it == body.end() ? "—" : (it->is_string() ? it->get<std::string>() : core::dump_json(*it));
}

// Handles a 2xx answer, which can still fail: a blank body becomes ai_empty_response and one that
// does not parse becomes ai_invalid_json.
ReportOutcome read_saved(const std::string& body) {
  log::info("orvek", "Match report response ({}B): {}", body.size(), core::cut_utf8(body, kAnswerLogBytes));
  if (core::trim_ascii(body).empty()) {
    return failed(InvalidResponse{"Backend returned empty body", "ai_empty_response"});
  }
  auto report = read_match_report_json(body);
  if (!report) {
    return failed(InvalidResponse{"Failed to parse match report: " + report.error().detail +
                                      " — raw: " + std::string(core::cut_utf8(body, kRawBodyBytes)),
                                  "ai_invalid_json"});
  }
  log::info("orvek", "Match report parsed: summary='{}' mistake='{}' tendencies='{}' saved_id={}",
            core::cut_utf8(report->summary, kReportTextLogBytes), core::cut_utf8(report->mistake, kReportTextLogBytes),
            core::cut_utf8(report->tendencies, kReportTextLogBytes),
            report->saved_analysis_id.empty() ? "—" : report->saved_analysis_id);
  return ReportSaved{std::move(*report)};
}

// A 409 counts as stored even when its body cannot be parsed; the id is then empty. The service's
// message serves the log line alone.
ReportOutcome read_already_saved(const std::string& body) {
  std::string analysis_id;
  std::string message;
  if (const auto parsed = core::parse_json(body); parsed && parsed->is_object()) {
    if (const auto it = parsed->find("savedAnalysisId"); it != parsed->end() && it->is_string()) {
      analysis_id = it->get<std::string>();
    }
  }
  if (const auto error = read_error_response_json(body)) message = error->message;
  log::info("orvek", "Match report 409 (match_already_saved) — analysis_id={} backend_msg={}", analysis_id, message);
  return ReportAlreadyStored{std::move(analysis_id)};
}

}  // namespace

bool progression_end_flag(const MatchCompletion& completion) {
  return !completion.complete && completion.end_reason == "progression" && services::sw::score_unverified();
}

// No completion writes no keys, which read_completion_fields turns back into nullopt.
// scoreUnverified is not read back: a resend derives it again from the other two values and the
// switch as it stands then.
void put_completion_fields(core::Json& body, const std::optional<MatchCompletion>& completion) {
  if (!completion) return;
  body["matchComplete"] = completion->complete;
  if (!completion->end_reason.empty()) body["endReason"] = completion->end_reason;
  if (progression_end_flag(*completion)) body["scoreUnverified"] = true;
}

void put_report_health_fields(core::Json& body, const std::optional<ReportHealth>& health) {
  if (health) {
    if (services::is_valid_version_text(health->app_version)) body["appVersion"] = health->app_version;
    core::Json sources = core::Json::object();
    for (std::size_t i = 0; i < kCloseSources.size(); ++i) {
      const std::uint32_t count = health->close_counts[i];
      // Counts of 2, 0, 0, 1, 0 and 150 are sent as banner 2 and timer 1; with no count in range
      // the whole object is omitted.
      if (count >= 1 && count <= kMaxSentCloseCount) sources[kCloseSources[i]] = count;
    }
    if (!sources.empty()) body["roundCloseSources"] = std::move(sources);
  }
  // Runs without health figures too, so the log then shows dashes for both keys.
  log::info("a4", "rapor sağlık alanları: appVersion={} roundCloseSources={}", or_dash(body, "appVersion"),
            or_dash(body, "roundCloseSources"));
}

std::optional<MatchCompletion> read_completion_fields(const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto complete = body.find("matchComplete");
  // matchComplete decides whether there is a completion at all; a wrong type in endReason merely
  // leaves the reason empty.
  if (complete == body.end() || !complete->is_boolean()) return std::nullopt;
  MatchCompletion completion{complete->get<bool>(), {}};
  if (const auto reason = body.find("endReason"); reason != body.end() && reason->is_string()) {
    completion.end_reason = reason->get<std::string>();
  }
  return completion;
}

// Has no failure result: a field that is missing or of the wrong type keeps its default, an empty
// version or a count of 0.
ReportHealth read_report_health_fields(const core::Json& body) {
  ReportHealth health;
  if (!body.is_object()) return health;
  if (const auto version = body.find("appVersion"); version != body.end() && version->is_string()) {
    const auto& text = version->get_ref<const std::string&>();
    if (services::is_valid_version_text(text)) health.app_version = text;
  }
  const auto sources = body.find("roundCloseSources");
  if (sources == body.end() || !sources->is_object()) return health;
  for (std::size_t i = 0; i < kCloseSources.size(); ++i) {
    const auto it = sources->find(kCloseSources[i]);
    if (it != sources->end() && it->is_number_unsigned()) {
      // The cap comes before the narrowing cast. 4'294'967'301 would otherwise wrap to 5 and pass
      // for a real count; capped, it exceeds kMaxSentCloseCount and is not sent on.
      health.close_counts[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 0xFFFFFFFFu));
    }
  }
  return health;
}

// The three checks at the top return before any network use, in the order token, rounds, endpoint,
// so a call lacking several reports the first.
ReportOutcome send_match_report(const std::vector<RoundFeedback>& rounds, std::string_view token,
                                const std::optional<UiMatchContext>& match_context,
                                const std::optional<std::string>& match_id, bool persist,
                                const std::optional<MatchCompletion>& completion,
                                const std::optional<ReportHealth>& health, const ReportCallEnv& env,
                                std::stop_token stop) {
  if (token.empty()) return failed(AuthExpired{std::string(kNoTokenMessage)});
  if (rounds.empty()) return failed(Unexpected{"No rounds to report", "no_rounds"});
  if (env.endpoint.base_url.empty() || env.endpoint.http == nullptr) return failed(service_not_configured());

  const core::Json body =
      report_body(rounds, match_context, match_id, persist, completion, health, env.feedback_english);
  log::info("orvek",
            "Sending match report ({} rounds, matchId={}, persist={}, matchComplete={}, endReason={}) to backend",
            rounds.size(), match_id && !match_id->empty() ? *match_id : "none", persist, or_dash(body, "matchComplete"),
            or_dash(body, "endReason"));
  // Serialized once, before the loop, so a post repeated after a challenge carries the same text.
  const std::string text = core::dump_json(body);

  int challenges = 0;
  for (;;) {
    services::HttpRequest request = service_post(env.endpoint, kMatchReportPath, text, token);
    request.stop = stop;
    const auto sent = env.endpoint.http->send(request);
    if (!sent) return failed(transport_failure(sent.error()));
    const int status = sent->status;
    // `challenges` counts the waits already begun. At 0 and 1 a challenge page is waited out; at 2
    // another 403 skips this block and is classified below like other failures.
    if (status == 403 && challenges <= 1) {
      // An ordinary 403 is a real refusal and ends the call without a wait.
      if (!is_challenge(status, sent->body)) {
        log::info("orvek", "Match report returned 403 — body: {}", core::cut_utf8(sent->body, kErrorBodyLogBytes));
        return failed(classify_http_failure(403, std::nullopt, sent->body));
      }
      ++challenges;
      // The count was just raised, so the waits are 1 * 10'000 ms and then 2 * 10'000 ms.
      const std::int64_t wait_ms = challenges * kReportChallengeWaitStepMs;
      log::warn("orvek", "Match report: Vercel Security Checkpoint — {}s bekleyip yeniden denenecek ({}/2)",
                wait_ms / 1000, challenges);
      if (!core::sleep_for(std::chrono::milliseconds(wait_ms), stop)) {
        return failed(transport_failure({services::HttpFailureKind::Cancelled, false, "request cancelled"}));
      }
      continue;
    }
    // Tested before the general failure path, since a report the service already holds is not an
    // error for the caller.
    if (status == 409) return read_already_saved(sent->body);
    if (status >= 200 && status <= 299) return read_saved(sent->body);

    const auto retry_after = retry_after_of(*sent);
    log::info("orvek", "Match report returned {} — body: {}", status, core::cut_utf8(sent->body, kErrorBodyLogBytes));
    AiError error = classify_http_failure(static_cast<std::uint16_t>(status), retry_after, sent->body);
    log::info("orvek", "Match report classified error: code={}", ai_error_code_name(error));
    return failed(std::move(error));
  }
}

// nullopt means the list could not be read, which differs from 0, a readable list without rounds.
std::optional<std::size_t> MatchReportClient::count_rounds(const core::Json& rounds) const {
  const auto read = read_round_feedback_list(rounds);
  if (!read) return std::nullopt;
  return read->size();
}

services::ReportSendOutcome MatchReportClient::send_match_report(const services::ReportRequest& request) {
  // Read once, so the request's language and the error texts below come from the same settings.
  const ReportCallEnv env = env_();
  std::vector<RoundFeedback> rounds;
  if (const auto it = request.payload.find("rounds"); it != request.payload.end()) {
    // A missing or unreadable list leaves `rounds` empty, and the send then fails with "no_rounds"
    // before reaching the network.
    if (auto read = read_round_feedback_list(*it)) rounds = std::move(*read);
  }
  const std::optional<UiMatchContext>& context = request.context;
  const std::optional<std::string> match_id =
      request.match_id.empty() ? std::nullopt : std::optional<std::string>(request.match_id);
  const ReportHealth health = read_report_health_fields(request.payload);
  // The `coach::` prefix is needed: inside this member the bare name would find the member itself
  // and hide the free function.
  const ReportOutcome outcome =
      coach::send_match_report(rounds, request.token, context, match_id, request.persist_on_server,
                               read_completion_fields(request.payload), health, env, request.stop);

  if (const auto* saved = std::get_if<ReportSaved>(&outcome)) {
    // An answer that does not say whether it was persisted counts as not persisted.
    return services::ReportAnswer{saved->report.persisted.value_or(false), saved->report.saved_analysis_id};
  }
  if (const auto* stored = std::get_if<ReportAlreadyStored>(&outcome)) {
    return services::ReportAlreadySaved{stored->analysis_id};
  }
  const AiError& error = std::get<ReportSendFailed>(outcome).error;
  // Error kinds other than the two tested below keep the default `kind` and are told apart by
  // `code`.
  services::ReportError failure;
  if (const auto* rejected = std::get_if<Rejected>(&error)) {
    failure.kind = services::ReportErrorKind::Rejected;
    failure.http_status = rejected->status;
  } else if (std::holds_alternative<InvalidResponse>(error)) {
    failure.kind = services::ReportErrorKind::InvalidResponse;
  }
  failure.code = ai_error_code_name(error);
  failure.title = ai_error_title(error, env.ui_english);
  // `false` picks the wording without a promise of another send, as this class does no queueing.
  failure.message = match_report_error_message(error, false, env.ui_english);
  return failure;
}

}  // namespace orvek::coach
