#include "coach/vision_request.h"

#include <gtest/gtest.h>

#include <atomic>

#include "coach/failure_classification.h"
#include "coach/vision_body.h"
#include "core/log_capture.h"
#include "service_rig.h"

namespace orvek::coach {
namespace {

using test::ServiceRig;

constexpr const char* kMatchId = "1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed";
constexpr const char* kChallengePage = "<html><title>Vercel Security Checkpoint</title></html>";

capture::CaptureFrame grey_frame(std::uint32_t width = 64, std::uint32_t height = 36) {
  capture::CaptureFrame frame{width, height, {}};
  frame.rgba.assign(frame.expected_size(), 128);
  return frame;
}

VisionRoundFacts death_facts() {
  VisionRoundFacts facts;
  facts.score = "3-4";
  facts.result = "unknown";
  facts.death_timing = "mid";
  facts.banner_type = std::string(kPendingDeathBannerType);
  facts.killer_info = "killed by Xqzvtor";
  facts.death_location = "A Site";
  facts.round = 8;
  facts.died = true;
  facts.death_seq = 3;
  facts.death_location_age_sec = 4;
  facts.frame_kind = "death-screen";
  facts.spike_planted = false;
  facts.health_at_death = 40;
  facts.hp_sample_age = 2;
  return facts;
}

VisionRoundFacts survived_facts() {
  VisionRoundFacts facts = death_facts();
  facts.result = "win";
  facts.banner_type = "won";
  facts.died = false;
  facts.death_seq.reset();
  facts.killer_info.clear();
  facts.death_location.clear();
  facts.health_at_death = 0;
  return facts;
}

std::string answer_body(std::string_view extra = "") {
  return std::string(R"({"round":8,"score":"3-4","result":"unknown","died":true,"deathAnalysis":"Peeked wide",)"
                     R"("enemyAnalysis":["Jett ops"],"nextRoundSuggestion":"Hold the corner","deathLocation":"",)"
                     R"("deathEvidence":"x")") +
         std::string(extra) + "}";
}

class VisionRequestTest : public ::testing::Test {
 protected:
  VisionCallEnv env() {
    VisionCallEnv env;
    env.endpoint = rig_.endpoint();
    env.watching = [this] { return watching_.load(); };
    env.death_seq = [this] { return death_seq_.load(); };
    return env;
  }

  VisionResult send(const std::optional<VisionRoundFacts>& facts, const VisionCallEnv& call_env,
                    std::optional<std::string> match_id = std::string(kMatchId)) {
    return send_vision_request(grey_frame(), test::kToken, facts, std::nullopt, std::nullopt, match_id, call_env);
  }

  ServiceRig rig_;
  std::atomic<bool> watching_{true};
  std::atomic<std::uint32_t> death_seq_{3};
};

TEST_F(VisionRequestTest, DeathRequestCarriesTheImageTheDeathKeysAndTheIdempotencyKey) {
  log::LogCapture logs;
  rig_.service.enqueue({.status = 200, .body = answer_body()});
  auto call_env = env();
  detection::RoundRecord seventh;
  seventh.round_index = 7;
  seventh.died = true;
  seventh.death_position = "A Site";
  seventh.death_position_age_sec = 12;
  detection::RoundRecord sixth;
  sixth.round_index = 6;
  call_env.round_history = {seventh, sixth};

  const auto result = send(death_facts(), call_env);

  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->death_location, "A Site") << "an empty answer location takes the round's";
  EXPECT_FALSE(result->death_evidence.has_value());
  ASSERT_EQ(rig_.service.request_count(), 1u);
  const auto seen = rig_.service.requests().front();
  EXPECT_EQ(seen.path, "/api/ai/vision");
  EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + test::kToken);
  EXPECT_EQ(seen.header("User-Agent"), "orvek-desktop/1.2.3 (windows)");
  EXPECT_EQ(seen.header("Idempotency-Key"), std::string(kMatchId) + ":8:3");

  const auto body = core::Json::parse(seen.body);
  for (const char* key : {"image", "imageFormat", "frameKind", "deathLocationAgeSec", "healthAtDeath", "killerInfo",
                          "spikePlanted", "roundHistory", "matchId", "ultReadyReliable"}) {
    EXPECT_TRUE(body.contains(key)) << key;
  }
  EXPECT_EQ(body["hpSampleAgeSec"], 12);
  EXPECT_EQ(body["lang"], "tr");
  EXPECT_EQ(body["maxTokens"], 900);
  EXPECT_EQ(body["roundHistory"][0]["death_position_age_sec"], 12);
  EXPECT_EQ(body["roundHistory"][1]["position_confidence"], "low");
  EXPECT_LT(seen.body.find("\"bannerType\""), seen.body.find("\"died\"")) << "keys in ascending byte order";

  EXPECT_TRUE(logs.contains("\"image\":\"[BASE64_OMITTED]\""));
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find(test::kToken), std::string::npos) << line;
    EXPECT_EQ(line.find(body["image"].get<std::string>()), std::string::npos) << "image in a log line";
    EXPECT_EQ(line.find("Xqzvtor"), std::string::npos) << "a player name in a log line: " << line;
  }
}

TEST_F(VisionRequestTest, SurvivedRoundIsTextOnlyWithoutDeathKeysOrKey) {
  log::LogCapture logs;
  rig_.service.enqueue({.status = 200, .body = answer_body()});
  auto facts = survived_facts();
  facts.combat_facts = VisionCombatFacts{120, true, false};
  facts.match_point_round = true;
  facts.last_seen_location = "B Main";

  ASSERT_TRUE(send(facts, env()).has_value());

  const auto seen = rig_.service.requests().at(0);
  EXPECT_FALSE(seen.header("Idempotency-Key").has_value());
  const auto body = core::Json::parse(seen.body);
  for (const char* key : {"image", "imageFormat", "frameKind", "deathLocationAgeSec", "lastSeenLocation",
                          "matchPointRound", "dealtDamageBeforeDeath", "healthAtDeath", "deathLocation"}) {
    EXPECT_FALSE(body.contains(key)) << key;
  }
  EXPECT_EQ(body["died"], false);
  EXPECT_TRUE(logs.contains("Skipping image upload (died=false, survived round) — text-only payload"));
  EXPECT_TRUE(logs.contains("\"image\":\"[SKIPPED:survived_round]\""));
  EXPECT_FALSE(logs.contains("[K09]"));
}

TEST_F(VisionRequestTest, IdempotencyKeyRules) {
  struct Case {
    const char* name;
    std::optional<std::string> match_id;
    std::uint32_t round;
    bool has_seq;
    std::optional<std::string> key;
    const char* reason;
  };
  const Case cases[] = {
      {"valid", kMatchId, 999, true, std::string(kMatchId) + ":999:3", ""},
      {"round 1000", kMatchId, 1000, true, std::nullopt, "round 0..999 dışında"},
      {"no match id", std::nullopt, 8, true, std::nullopt, "matchId yok"},
      {"upper case", "1B9D6BCD-BBFD-4B2D-9B5D-AB8DFBBD4BED", 8, true, std::nullopt,
       "matchId biçimi (küçük harf UUID v4 değil)"},
      {"version 1", "1b9d6bcd-bbfd-1b2d-9b5d-ab8dfbbd4bed", 8, true, std::nullopt,
       "matchId biçimi (küçük harf UUID v4 değil)"},
      {"variant c", "1b9d6bcd-bbfd-4b2d-cb5d-ab8dfbbd4bed", 8, true, std::nullopt,
       "matchId biçimi (küçük harf UUID v4 değil)"},
      {"no death id", kMatchId, 8, false, std::nullopt, "ölüm kimliği (deathSeq) yok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto facts = death_facts();
    facts.round = c.round;
    if (!c.has_seq) facts.death_seq.reset();
    const auto decision = decide_idempotency_key(facts, c.match_id);
    EXPECT_EQ(decision.key, c.key);
    EXPECT_EQ(decision.missing_reason, c.reason);
  }
  auto warmup = death_facts();
  warmup.banner_type = std::string(kWarmupBannerType);
  EXPECT_EQ(decide_idempotency_key(warmup, std::string(kMatchId)).missing_reason, "");
  EXPECT_FALSE(decide_idempotency_key(warmup, std::string(kMatchId)).key);
}

struct RetryCase {
  const char* name;
  std::vector<orvek::test::StubReply> replies;
  std::vector<std::int64_t> durations_ms;
  std::size_t requests;
  std::int64_t slept_ms;
  std::string code;  // of the error; empty: success
};

std::vector<RetryCase> retry_cases() {
  const orvek::test::StubReply challenge{.status = 403, .body = kChallengePage, .content_type = "text/html"};
  const orvek::test::StubReply ok{.status = 200, .body = answer_body()};
  const auto upstream = [](int upstream_status) {
    return orvek::test::StubReply{
        .status = 502,
        .body = R"({"error":"ai_upstream_error","message":"up","detail":{"upstreamStatus":)" +
                std::to_string(upstream_status) + "}}"};
  };
  const auto unavailable = [](std::string retry_after) {
    return orvek::test::StubReply{.status = 503, .body = "{}", .headers = {{"Retry-After", retry_after}}};
  };
  return {
      {"challenge twice then answer", {challenge, challenge, ok}, {}, 3, 24'000, ""},
      {"third challenge is classified", {challenge, challenge, challenge}, {}, 3, 24'000, "vercel_challenge"},
      {"challenge at 49000 ms is not retried", {challenge}, {49'000}, 1, 0, "vercel_challenge"},
      {"challenge at 48000 ms is retried", {challenge, ok}, {48'000}, 2, 8'000, ""},
      {"503 with Retry-After 6 is not retried", {unavailable("6"), ok}, {}, 1, 0, "http_503"},
      {"503 with Retry-After 5 is retried", {unavailable("5"), ok}, {}, 2, 4'000, ""},
      {"503 without Retry-After is retried", {{.status = 503, .body = ""}, ok}, {}, 2, 4'000, ""},
      {"502 upstream 429 is not retried", {upstream(429), ok}, {}, 1, 0, "ai_upstream_error"},
      {"502 upstream 503 is retried", {upstream(503), ok}, {}, 2, 4'000, ""},
      {"502 HTML page is retried", {{.status = 502, .body = "<html>bad gateway</html>"}, ok}, {}, 2, 4'000, ""},
      {"504 at 15001 ms is not retried", {{.status = 504, .body = ""}, ok}, {15'001}, 1, 0, "http_504"},
      {"only one transient retry", {{.status = 504}, {.status = 504}, ok}, {}, 2, 4'000, "http_504"},
      {"closed without an answer is not retried", {{.status = 200, .body = answer_body(), .close_mid_answer = true}},
       {}, 1, 0, "network_other"},
  };
}

TEST_F(VisionRequestTest, RetryRulesAtTheirBoundaries) {
  for (const auto& c : retry_cases()) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    for (const auto& reply : c.replies) rig.service.enqueue(reply);
    rig.http.take(c.durations_ms);
    auto call_env = env();
    call_env.endpoint = rig.endpoint();

    const auto result = send(death_facts(), call_env);

    EXPECT_EQ(rig.service.request_count(), c.requests);
    EXPECT_EQ(rig.slept_ms(), c.slept_ms);
    if (c.code.empty()) {
      EXPECT_TRUE(result.has_value()) << ai_error_code_name(result.error());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(classify_transport_failure(result.error()), c.code);
    }
    const auto sent = rig.http.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().total_timeout, std::chrono::milliseconds(75'000));
    EXPECT_EQ(sent.front().connect_timeout, std::chrono::milliseconds(8'000));
    for (const auto& request : sent) EXPECT_EQ(request.body, sent.front().body) << "the body is sent unchanged";
  }
}

TEST_F(VisionRequestTest, RetryLateInTheBudgetGetsTheMinimumTimeout) {
  // A challenge at 40 s waits 8 s; the machine then stalls 17.5 s before the
  // retry goes out, at 65.5 s.
  rig_.service.enqueue({.status = 403, .body = kChallengePage});
  rig_.service.enqueue({.status = 200, .body = answer_body()});
  rig_.http.take({40'000});
  const auto start = rig_.clock->monotonic_ms();
  auto call_env = env();
  bool stalled = false;
  call_env.watching = [&] {
    if (!stalled && rig_.clock->monotonic_ms() - start >= 48'000) {
      stalled = true;
      rig_.clock->advance(std::chrono::milliseconds(17'500));
    }
    return true;
  };

  ASSERT_TRUE(send(death_facts(), call_env).has_value());

  const auto sent = rig_.http.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].total_timeout, std::chrono::milliseconds(1'000));
}

TEST_F(VisionRequestTest, RefusedConnectionIsRetriedOnceWhilePermitted) {
  struct Case {
    const char* name;
    bool keep_watching;
    std::int64_t slept_ms;
    std::size_t sends;
  };
  const Case cases[] = {
      {"retried after 4 s", true, 4'000, 2},
      {"watch stopped: not retried", false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    log::LogCapture logs;
    auto call_env = env();
    call_env.endpoint = rig.endpoint();
    call_env.endpoint.base_url = "http://127.0.0.1:" + std::to_string(orvek::test::refused_loopback_port());
    watching_ = c.keep_watching;

    const auto result = send(death_facts(), call_env);

    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<Network>(result.error()));
    EXPECT_EQ(rig.slept_ms(), c.slept_ms);
    EXPECT_EQ(rig.http.sent().size(), c.sends);
    EXPECT_EQ(logs.contains("[ORVEK] transient network — 4s sonra tek retry"), c.keep_watching);
  }
}

TEST_F(VisionRequestTest, NewDeathDuringTheWaitCancelsTheRetry) {
  log::LogCapture logs;
  rig_.service.enqueue({.status = 504});
  auto call_env = env();
  call_env.death_seq = [&] { return rig_.slept_ms() > 0 ? 4u : 3u; };

  const auto result = send(death_facts(), call_env);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(rig_.service.request_count(), 1u);
  EXPECT_TRUE(logs.contains("transient retry iptal — izleme durdu ya da yeni ölüm geldi"));
}

TEST_F(VisionRequestTest, ErrorClassificationThroughTheService) {
  struct Case {
    const char* name;
    orvek::test::StubReply reply;
    std::string code;
    bool auth_expired;
  };
  const Case cases[] = {
      {"401 with quota_exceeded", {.status = 401, .body = R"({"error":"quota_exceeded","message":"m"})"},
       "auth_expired", true},
      {"429 with quota_exceeded", {.status = 429, .body = R"({"error":"quota_exceeded","message":"m"})"},
       "quota_exceeded", false},
      {"unparseable 418", {.status = 418, .body = "<teapot"}, "http_418", false},
      {"2xx of white space", {.status = 200, .body = " \n "}, "ai_empty_response", false},
      {"2xx that is no answer", {.status = 200, .body = R"({"round":1})"}, "ai_invalid_json", false},
      {"2xx over the size cap", {.status = 200, .body = std::string(kMaxAnswerBytes + 10, ' ')},
       "ai_response_too_large", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    rig.service.enqueue(c.reply);
    auto call_env = env();
    call_env.endpoint = rig.endpoint();
    const auto result = send(survived_facts(), call_env);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(ai_error_code_name(result.error()), c.code);
    EXPECT_EQ(is_auth_expired(result.error()), c.auth_expired);
  }
}

TEST_F(VisionRequestTest, RefusedBeforeAnyTraffic) {
  auto call_env = env();
  const auto no_token =
      send_vision_request(grey_frame(), "", death_facts(), std::nullopt, std::nullopt, std::nullopt, call_env);
  ASSERT_FALSE(no_token.has_value());
  EXPECT_TRUE(is_auth_expired(no_token.error()));

  capture::CaptureFrame broken = grey_frame();
  broken.rgba.resize(10);
  const auto bad_frame =
      send_vision_request(broken, test::kToken, death_facts(), std::nullopt, std::nullopt, std::nullopt, call_env);
  ASSERT_FALSE(bad_frame.has_value());
  EXPECT_EQ(ai_error_code_name(bad_frame.error()), "image_encode_failed");

  call_env.endpoint.base_url.clear();
  const auto unconfigured = send(death_facts(), call_env);
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(ai_error_code_name(unconfigured.error()), "service_not_configured");
  EXPECT_EQ(rig_.service.request_count(), 0u);
}

TEST_F(VisionRequestTest, RetryAfterForms) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  };
  constexpr std::int64_t kNow = 784'111'777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const Case cases[] = {
      {" 5 ", 5},
      {"+7", 7},
      {"", std::nullopt},
      {"-3", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60},
      {"Sunday, 06-Nov-94 08:49:47 GMT", 10},
      {"Sun Nov  6 08:49:40 1994", 3},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_retry_after(c.value, kNow), c.seconds);
  }
}

}  // namespace
}  // namespace orvek::coach
