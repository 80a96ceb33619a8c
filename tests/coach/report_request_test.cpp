/*
 * Checks the match report call and the vision warm-up call against a stub service that hands out
 * prepared replies and records the requests. The report tests follow a call from its refusals
 * before any traffic, through the JSON body and its optional fields, to the outcome chosen from
 * status and body, including the waits after a challenge page. Others read those fields back from
 * a stored body and resend a stored payload through MatchReportClient. The warm-up test shows a
 * single attempt that is not repeated on failure.
 */
#include "coach/report_request.h"

#include <gtest/gtest.h>

#include "coach/warm_up.h"
#include "core/log_capture.h"
#include "service_rig.h"
#include "services/test_env.h"

namespace orvek::coach {
namespace {

using test::ServiceRig;

// The page text is what makes a 403 a challenge: the same status with "{}" ends as http_403 after
// one request, with no wait.
constexpr const char* kChallengePage = "<html>Vercel Security Checkpoint</html>";

RoundFeedback round_answer(std::uint32_t round) {
  RoundFeedback feedback;
  feedback.round = round;
  feedback.score = "1-0";
  feedback.result = "win";
  feedback.death_analysis = "ok";
  feedback.next_round_suggestion = "hold";
  return feedback;
}

// Everything but the rounds has a default, so a test names just what it varies. The token comes
// last and can be blanked to test the refusal without a login.
ReportOutcome send(ServiceRig& rig, std::vector<RoundFeedback> rounds,
                   std::optional<MatchCompletion> completion = std::nullopt,
                   std::optional<ReportHealth> health = std::nullopt, std::string_view token = test::kToken) {
  return send_match_report(rounds, token, UiMatchContext{"Ascent", "Jett", "", "", "", {}}, std::string("m-1"), true,
                           completion, health, ReportCallEnv{rig.endpoint(), true, true});
}

// Each row queues its replies and then checks three things: how many requests arrived, how long
// the call slept in between, and which of the three outcomes came back.
TEST(MatchReportTest, OutcomesOfTheService) {
  struct Case {
    const char* name;
    std::vector<orvek::test::StubReply> replies;
    std::size_t requests;
    std::int64_t slept_ms;
    std::string expect;  // "saved:<id>", "stored:<id>" or the error code
  };
  const orvek::test::StubReply challenge{.status = 403, .body = kChallengePage, .content_type = "text/html"};
  const std::string saved_body =
      R"({"summary":"s","mistake":"m","tendencies":"t","adjustment":"a","bestRound":"3","decisionScore":"7",)"
      R"("savedAnalysisId":"an-9","persisted":true})";
  // One challenge followed by a success costs 2 requests and 10,000 ms of waiting; three
  // challenges cost 3 requests and 30,000 ms, after which the call gives up. A 409 counts as
  // stored even with no body, which leaves the id blank. A 2xx must hold a report: blank space and
  // a JSON array each have their own error code.
  const Case cases[] = {
      {"saved", {{.status = 200, .body = saved_body}}, 1, 0, "saved:an-9"},
      {"409 with body", {{.status = 409, .body = R"({"error":"x","message":"dup","savedAnalysisId":"an-1"})"}}, 1, 0,
       "stored:an-1"},
      {"409 without body", {{.status = 409, .body = ""}}, 1, 0, "stored:"},
      {"three challenges", {challenge, challenge, challenge}, 3, 30'000, "vercel_challenge"},
      {"challenge then saved", {challenge, {.status = 200, .body = saved_body}}, 2, 10'000, "saved:an-9"},
      {"403 without the challenge text", {{.status = 403, .body = "{}"}}, 1, 0, "http_403"},
      {"empty 2xx", {{.status = 200, .body = "  "}}, 1, 0, "ai_empty_response"},
      {"2xx that is no report", {{.status = 200, .body = "[1]"}}, 1, 0, "ai_invalid_json"},
      {"unavailable", {{.status = 503, .body = "{}"}}, 1, 0, "http_503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row starts the request count and the slept time from zero and leaves no
    // unused reply behind for the next row.
    ServiceRig rig;
    for (const auto& reply : c.replies) rig.service.enqueue(reply);

    const auto outcome = send(rig, {round_answer(1), round_answer(2)});

    EXPECT_EQ(rig.service.request_count(), c.requests);
    EXPECT_EQ(rig.slept_ms(), c.slept_ms);
    // The outcome is a variant, so at most one of the three branches fills this string, and one
    // comparison covers both the kind of outcome and its id or code.
    std::string got;
    if (const auto* saved = std::get_if<ReportSaved>(&outcome)) got = "saved:" + saved->report.saved_analysis_id;
    if (const auto* stored = std::get_if<ReportAlreadyStored>(&outcome)) got = "stored:" + stored->analysis_id;
    if (const auto* failed = std::get_if<ReportSendFailed>(&outcome)) got = ai_error_code_name(failed->error);
    EXPECT_EQ(got, c.expect);
  }
}

// Both refusals share one rig, so the zero request count at the end covers the blank round list
// and the blank token together.
TEST(MatchReportTest, RefusedWithoutTraffic) {
  ServiceRig rig;
  const auto no_rounds = send(rig, {});
  ASSERT_TRUE(std::holds_alternative<ReportSendFailed>(no_rounds));
  EXPECT_EQ(ai_error_code_name(std::get<ReportSendFailed>(no_rounds).error), "no_rounds");
  const auto no_token = send(rig, {round_answer(1)}, std::nullopt, std::nullopt, "");
  ASSERT_TRUE(std::holds_alternative<ReportSendFailed>(no_token));
  EXPECT_TRUE(is_auth_expired(std::get<ReportSendFailed>(no_token).error));
  EXPECT_EQ(rig.service.request_count(), 0u);
}

TEST(MatchReportTest, BodyAndItsOptionalFields) {
  services::ScopedTestEnv env;
  ServiceRig rig;
  // A blank 409 ends the call after one request, so the body under test is the first recorded
  // request.
  rig.service.set_default_reply({.status = 409, .body = ""});
  // Of these six counters, just 12, 3 and 1 reach the body. The zeros are left out, and so is the
  // 100, whereas a 99 is kept in the read-back test below.
  const ReportHealth health{"1.0.23", {12, 0, 3, 100, 1, 0}};
  (void)send(rig, {round_answer(1)}, MatchCompletion{false, "progression"}, health);

  const auto body = core::Json::parse(rig.service.requests().at(0).body);
  EXPECT_EQ(rig.service.requests().at(0).path, "/api/ai/match-report");
  EXPECT_EQ(body["roundCloseSources"], (core::Json{{"banner", 12}, {"buy", 3}, {"retro", 1}}));
  EXPECT_EQ(body["appVersion"], "1.0.23");
  EXPECT_EQ(body["scoreUnverified"], true);
  EXPECT_EQ(body["endReason"], "progression");
  EXPECT_EQ(body["matchComplete"], false);
  EXPECT_EQ(body["maxTokens"], 800);
  EXPECT_EQ(body["lang"], "en");
  EXPECT_EQ(body["persistOnServer"], true);
  EXPECT_EQ(body["map"], "Ascent");
  // send() passes blank strings after the map and agent names, and the body has no rank key at all
  // instead of a blank one.
  EXPECT_FALSE(body.contains("rank"));
  EXPECT_EQ(body["rounds"].size(), 1u);
  EXPECT_FALSE(rig.service.requests().at(0).header("Idempotency-Key").has_value());

  // The rows call the field writers directly, without a service, because what matters is which
  // keys appear. The progression flag must agree with the scoreUnverified key in each row.
  struct Case {
    const char* name;
    ReportHealth health;
    MatchCompletion completion;
    const char* switch_value;  // nullptr: unset
    bool has_version;
    bool has_sources;
    bool score_unverified;
  };
  // The version key is dropped for "v1.0.23", which starts with a letter. The scoreUnverified key
  // needs an incomplete match, the reason "progression" in exactly that case, and a switch that is
  // not "0"; leaving the switch unset keeps it on.
  const Case cases[] = {
      {"version starting with a letter", {"v1.0.23", {0, 0, 0, 0, 0, 0}}, {false, "progression"}, nullptr, false, false,
       true},
      {"switch off", {"1.0", {1, 0, 0, 0, 0, 0}}, {false, "progression"}, "0", true, true, false},
      {"capital P", {"1.0", {}}, {false, "Progression"}, nullptr, true, false, false},
      {"complete match", {"1.0", {}}, {true, "progression"}, nullptr, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to one row, so the "0" set for the switch-off row does not carry over into the rows
    // that expect it unset.
    services::ScopedTestEnv scoped;
    if (c.switch_value) scoped->set("ORVEK_SCORE_UNVERIFIED", c.switch_value);
    core::Json fields = core::Json::object();
    put_completion_fields(fields, c.completion);
    put_report_health_fields(fields, c.health);
    EXPECT_EQ(fields.contains("appVersion"), c.has_version);
    EXPECT_EQ(fields.contains("roundCloseSources"), c.has_sources);
    EXPECT_EQ(fields.contains("scoreUnverified"), c.score_unverified);
    EXPECT_EQ(progression_end_flag(c.completion), c.score_unverified);
  }
}

// The writers and readers must agree, because a stored body is read again for a later send.
TEST(MatchReportTest, FieldsReadBackFromAStoredBody) {
  core::Json body = core::Json::object();
  put_completion_fields(body, MatchCompletion{true, "score"});
  put_report_health_fields(body, ReportHealth{"2.0.1", {5, 6, 0, 0, 0, 99}});
  EXPECT_EQ(read_completion_fields(body), (MatchCompletion{true, "score"}));
  EXPECT_EQ(read_report_health_fields(body), (ReportHealth{"2.0.1", {5, 6, 0, 0, 0, 99}}));

  // Values of the wrong form count as absent, not as errors: "yes" is no boolean, "x1" starts with
  // a letter and the banner count is a string. Without a usable matchComplete there is no
  // completion at all.
  const auto odd = core::Json::parse(R"({"matchComplete":"yes","appVersion":"x1","roundCloseSources":{"banner":"3"}})");
  EXPECT_FALSE(read_completion_fields(odd).has_value());
  EXPECT_EQ(read_report_health_fields(odd), ReportHealth{});
  // A bad endReason costs just the reason: 7 is no string, so it reads as blank while the false
  // matchComplete still counts.
  EXPECT_EQ(read_completion_fields(core::Json::parse(R"({"matchComplete":false,"endReason":7})")),
            (MatchCompletion{false, ""}));
}

// The same request is sent twice. The first send takes the queued 200 and the second the 422, so
// the order of the two enqueue calls matters.
TEST(MatchReportTest, RetryPassSenderReadsTheStoredPayload) {
  ServiceRig rig;
  rig.service.enqueue({.status = 200, .body = R"({"summary":"s","savedAnalysisId":"an-5","persisted":true})"});
  rig.service.enqueue({.status = 422, .body = R"({"error":"too_short","message":"m"})"});
  MatchReportClient client([&] { return ReportCallEnv{rig.endpoint(), false, true}; });
  core::Json payload = {{"rounds", round_feedback_list_json({round_answer(1), round_answer(2)})},
                        {"matchComplete", true},
                        {"appVersion", "1.0.23"}};
  EXPECT_EQ(client.count_rounds(payload["rounds"]), 2u);
  // An entry with a round number alone does not parse as round feedback, and the result is no
  // count, not 0 or 1.
  EXPECT_FALSE(client.count_rounds(core::Json::parse(R"([{"round":1}])")).has_value());

  // The payload holds no match id. The "m-7" given beside it must turn up as matchId in the body
  // that is sent.
  const services::ReportRequest request{payload, test::kToken, std::nullopt, "m-7", true};
  const auto saved = client.send_match_report(request);
  ASSERT_TRUE(std::holds_alternative<services::ReportAnswer>(saved));
  EXPECT_EQ(std::get<services::ReportAnswer>(saved).saved_analysis_id, "an-5");
  EXPECT_TRUE(std::get<services::ReportAnswer>(saved).persisted);
  const auto sent = core::Json::parse(rig.service.requests().at(0).body);
  EXPECT_EQ(sent["rounds"].size(), 2u);
  EXPECT_EQ(sent["matchComplete"], true);
  EXPECT_EQ(sent["matchId"], "m-7");

  const auto rejected = client.send_match_report(request);
  ASSERT_TRUE(std::holds_alternative<services::ReportError>(rejected));
  EXPECT_EQ(std::get<services::ReportError>(rejected).kind, services::ReportErrorKind::Rejected);
  EXPECT_EQ(std::get<services::ReportError>(rejected).http_status, 422);
  EXPECT_FALSE(std::get<services::ReportError>(rejected).message.empty());
}

// A 504 must come back as a failure after one request with no sleep. The request also carries no
// Idempotency-Key header.
TEST(WarmUpTest, SendsTheFrameWithoutKeyAndIsNeverRetried) {
  ServiceRig rig;
  log::LogCapture logs;
  rig.service.enqueue({.status = 504});
  // Four bytes for each pixel: 32 x 18 x 4 gives a buffer of 2,304 bytes.
  capture::CaptureFrame frame{32, 18, std::vector<std::uint8_t>(32 * 18 * 4, 90)};
  VisionCallEnv env;
  env.endpoint = rig.endpoint();
  env.watching = [] { return true; };

  const auto failed = warm_up_vision_cache(frame, test::kToken, "Ascent", "Jett",
                                           std::string("1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed"), env);

  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rig.service.request_count(), 1u);
  EXPECT_EQ(rig.slept_ms(), 0);
  const auto seen = rig.service.requests().at(0);
  EXPECT_FALSE(seen.header("Idempotency-Key").has_value());
  const auto body = core::Json::parse(seen.body);
  EXPECT_EQ(body["bannerType"], "warmup");
  EXPECT_EQ(body["round"], 0);
  EXPECT_EQ(body["score"], "0 - 0");
  EXPECT_EQ(body["map"], "Ascent");
  EXPECT_TRUE(body.contains("image"));
  EXPECT_FALSE(body.contains("frameKind"));
  EXPECT_TRUE(logs.contains("[WARMUP] ⚠ cache prime failed after"));

  // A blank token has its own error text, which tells it apart from a failed request. The match id
  // may be absent here.
  EXPECT_EQ(warm_up_vision_cache(frame, "", "Ascent", "Jett", std::nullopt, env).error(), "warmup: no auth token");
}

}  // namespace
}  // namespace orvek::coach
