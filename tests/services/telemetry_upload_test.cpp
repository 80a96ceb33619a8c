/*
 * Checks how one flush call turns queued events into HTTP requests and what happens to a batch
 * after each kind of answer. The uploader takes up to 50 events from the front of the process-wide
 * queue, posts them to a local stub, and goes on to the next batch only after a success. A failed
 * batch either returns to the front with its attempt count raised or is dropped, and the call ends
 * there. Tests queue the stub's replies in the order the requests will arrive, then read the
 * requests, the queue and the written lines. The summary of events the service rejected is also
 * tested directly, as a function of the reply body and the batch.
 */
#include "services/telemetry_upload.h"

#include <gtest/gtest.h>

#include "core/log_backend.h"
#include "services/telemetry_queue.h"
#include "services/test_env.h"
#include "support/stub_http_server.h"
#include "telemetry_test_support.h"

namespace orvek::services {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

const std::string kToken = make_token("player-1");
// Ends the line for a batch dropped at its first failure. A batch dropped because its attempts ran
// out has a different ending.
constexpr std::string_view kPermanent = "(kalıcı ret / sunucuya ulaşmış olabilir)";

class TelemetryUploadTest : public testing_support::TelemetryTest {
 protected:
  // uploader_ is declared last because it is built from the HTTP client, the line collector and
  // the stub's address.
  TelemetryUploadTest() : uploader_(*http_, lines_.writer(), config_for(service_.base_url())) {}

  // A loaded machine (sanitizers, parallel shards) can take a second to answer
  // on loopback, so only the time-out cases cut the limit short.
  static TelemetryUploadConfig config_for(std::string base, std::chrono::milliseconds total_timeout = 5s) {
    TelemetryUploadConfig config = stub_upload_config(std::move(base));
    config.total_timeout = total_timeout;
    return config;
  }

  // Gives one number per request, in the order recorded, so a comparison checks both the batch
  // sizes and how many requests were made.
  static std::vector<std::size_t> batch_sizes(const std::vector<test::RecordedRequest>& requests) {
    std::vector<std::size_t> sizes;
    for (const auto& request : requests) sizes.push_back(core::Json::parse(request.body)["events"].size());
    return sizes;
  }

  test::StubHttpServer service_;
  std::unique_ptr<HttpClient> http_ = make_curl_http_client();
  testing_support::PlainLines lines_;
  TelemetryUploader uploader_;
};

TEST_F(TelemetryUploadTest, SendsBatchesOfFiftyOldestFirst) {
  queue_events(numbered_events(120));

  EXPECT_EQ(uploader_.flush_telemetry(kToken), 120u);

  const auto requests = service_.requests();
  EXPECT_EQ(batch_sizes(requests), (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(telemetry_queue().size(), 0u);
  const test::RecordedRequest& first = requests.at(0);
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/api/telemetry");
  EXPECT_EQ(first.header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  EXPECT_EQ(first.header("User-Agent"), "orvek-desktop/1.0.23 (windows)");
  // Comparing raw text fixes the order of the keys and shows that an event carries no further
  // field, such as its attempt count.
  EXPECT_TRUE(first.body.starts_with(R"({"events":[{"type":"error_code_count","ts":1700000000000,"count":1,)"
                                     R"("code":"c0"},)"));
  EXPECT_TRUE(first.body.ends_with(R"("code":"c49"}],"appVersion":"1.0.23"})"));
  // The third batch starts at c100, so its index 19 is c119, the last of the 120.
  EXPECT_EQ(core::Json::parse(requests.at(2).body)["events"][19]["code"], "c119");
  EXPECT_EQ(lines_.count("[TELEMETRY] flushed 50 events (200 OK)"), 2u);
  EXPECT_TRUE(lines_.contains("[TELEMETRY] flushed 20 events (200 OK)"));
}

TEST_F(TelemetryUploadTest, OneCallSendsAtMostTenBatches) {
  // Ten batches of 50 make 500, so c500 to c599 wait for another call.
  queue_events(numbered_events(600));
  EXPECT_EQ(uploader_.flush_telemetry(kToken), 500u);
  EXPECT_EQ(service_.request_count(), 10u);
  EXPECT_EQ(codes_of(telemetry_queue().snapshot()).front(), "c500");
  EXPECT_EQ(telemetry_queue().size(), 100u);
}

TEST_F(TelemetryUploadTest, StatusesSortIntoRetryAndDrop) {
  struct Case {
    int status;
    bool retryable;
  };
  // Retried are 401, 403, 408, 429 and the 5xx range, whose upper edge is shown by 599 against
  // 600. Other client errors and the redirect drop the batch.
  const Case cases[] = {
      {401, true},  {403, true},  {408, true},  {429, true},  {500, true},  {503, true}, {599, true},
      {400, false}, {404, false}, {413, false}, {422, false}, {302, false}, {600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A retryable case leaves its events in the queue, which would upset the exact sizes expected
    // by the next one.
    reset_telemetry_for_test();
    const auto before = service_.request_count();
    service_.enqueue({.status = c.status});
    // 80 events make one batch of 50 and 30 that are not tried. After a retryable status all 80
    // are queued, with the attempt count raised on the first 50 only; after a permanent one the 30
    // from c50 on remain.
    queue_events(numbered_events(80));

    EXPECT_EQ(uploader_.flush_telemetry(kToken), 0u);

    EXPECT_EQ(service_.request_count(), before + 1) << "no second batch after a failure";
    const auto queued = telemetry_queue().snapshot();
    const std::string failure = "flush rejected: " + status_text(c.status);
    if (c.retryable) {
      ASSERT_EQ(queued.size(), 80u);
      EXPECT_EQ(queued.front().code, "c0");
      EXPECT_EQ(queued[49].attempts, 1);
      EXPECT_EQ(queued[50].attempts, 0);
      EXPECT_TRUE(lines_.contains("[TELEMETRY] " + failure + " — 50 event geri kuyruğa (en yüksek deneme 1/3)"));
    } else {
      ASSERT_EQ(queued.size(), 30u);
      EXPECT_EQ(queued.front().code, "c50");
      EXPECT_TRUE(lines_.contains("[TELEMETRY] " + failure + " — dropping 50 events " + std::string(kPermanent)));
    }
  }
}

TEST_F(TelemetryUploadTest, AnEventIsSentAtMostThreeTimes) {
  queue_events(numbered_events(50));
  // The first two failures put the batch back, marked 1/3 and 2/3. The third uses up the last
  // attempt and drops it, even though 429 is a retryable status.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    service_.enqueue({.status = 429});
    EXPECT_EQ(uploader_.flush_telemetry(kToken), 0u);
  }
  EXPECT_EQ(service_.request_count(), 3u);
  EXPECT_EQ(telemetry_queue().size(), 0u);
  EXPECT_TRUE(lines_.contains("(en yüksek deneme 2/3)"));
  EXPECT_TRUE(lines_.contains("[TELEMETRY] flush rejected: 429 Too Many Requests — dropping 50 events (3 deneme tükendi)"));
}

TEST_F(TelemetryUploadTest, NetworkFailuresRetryOnlyWhenNothingWasSent) {
  struct Case {
    const char* name;
    std::optional<test::StubReply> reply;  // nullopt: connection refused
    bool retryable;
  };
  // A refused connection means the service got nothing, so sending again cannot duplicate events.
  // In the other two cases the request may have arrived, so the batch is given up.
  const Case cases[] = {
      {"connection refused", std::nullopt, true},
      {"time-out after sending", test::StubReply{.delay = 3s}, false},
      {"connection closed mid-answer", test::StubReply{.close_mid_answer = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_telemetry_for_test();
    // The starting address is a loopback port that refuses connections; cases with a reply switch
    // to the stub instead.
    std::string base = "http://127.0.0.1:" + std::to_string(test::refused_loopback_port());
    if (c.reply) {
      service_.enqueue(*c.reply);
      base = service_.base_url();
    }
    // The 400 ms limit runs out long before the 3 s reply, without making the test wait for it.
    TelemetryUploader uploader(*http_, lines_.writer(), config_for(base, 400ms));
    queue_events(numbered_events(60));

    EXPECT_EQ(uploader.flush_telemetry(kToken), 0u);

    // The batch is 50 of the 60 events: all 60 remain if it is put back, 10 if it is dropped.
    EXPECT_EQ(telemetry_queue().size(), c.retryable ? 60u : 10u);
    const auto lines = lines_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("[TELEMETRY] flush network error: ")) << lines.back();
    EXPECT_EQ(lines.back().ends_with(kPermanent), !c.retryable) << lines.back();
  }
}

TEST_F(TelemetryUploadTest, AFailureAfterADeliveredBatchKeepsTheCount) {
  // Batch one is accepted and batch two gets the 503, so the third is not tried. The 50 failed
  // events return ahead of the 20 unsent ones, which makes 70.
  service_.enqueue({});
  service_.enqueue({.status = 503});
  queue_events(numbered_events(120));
  EXPECT_EQ(uploader_.flush_telemetry(kToken), 50u);
  const auto queued = telemetry_queue().snapshot();
  ASSERT_EQ(queued.size(), 70u);
  EXPECT_EQ(queued.front().code, "c50");
}

TEST_F(TelemetryUploadTest, RejectionsAreSummarisedButCountAsDelivered) {
  log::LogCapture capture;
  std::vector<PendingEvent> batch = numbered_events(10);
  // Gives event 3 a type of its own, so the summary shows that the type is looked up by idx.
  batch[3].type = EventType::WatchHealth;
  queue_events(batch);
  // The space and "!" are stripped from the first reason, giving "badfield". Index 99 lies outside
  // the batch of 10 and the second reason is empty, so both appear as "?".
  service_.enqueue({.body = R"({"rejected":[{"idx":3,"reason":"bad field!"},{"idx":99,"reason":""}],"x":1})"});

  // The service has answered for all 10 events, so rejected ones count as delivered and are not
  // sent again.
  EXPECT_EQ(uploader_.flush_telemetry(kToken), 10u);

  EXPECT_EQ(telemetry_queue().size(), 0u);
  EXPECT_TRUE(capture.contains("[TELEMETRY] rejected 2/10: badfield→1 [watch_health]; ?→1 [?]"));
}

TEST_F(TelemetryUploadTest, RejectionSummaryLimits) {
  const std::vector<PendingEvent> batch = [] {
    std::vector<PendingEvent> events = numbered_events(8);
    // Events 0 and 7 share a type, so eight events have seven types. The second case lists idx 7
    // fourth to show that a repeated type does not use up one of the five places.
    const EventType types[] = {EventType::AppOpen,          EventType::LoginOk,      EventType::WatchStarted,
                               EventType::WatchHealth,      EventType::WatchStopped, EventType::MatchCompleted,
                               EventType::AiCallDurationMs, EventType::AppOpen};
    for (std::size_t i = 0; i < events.size(); ++i) events[i].type = types[i];
    return events;
  }();
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> summary;
  };
  // The count in front covers all rejected entries even when groups are cut: six reasons still
  // read 6/8. In the long reason "ü", "ö", "-" and "." are removed, leaving 15 characters, and 17
  // q's fill it up to 32. A missing or null idx reads as "?", but a negative idx or a numeric
  // reason yields no summary at all.
  const Case cases[] = {
      {"six reasons show five groups",
       R"({"rejected":[{"idx":0,"reason":"a"},{"idx":0,"reason":"b"},{"idx":0,"reason":"c"},)"
       R"({"idx":0,"reason":"d"},{"idx":0,"reason":"e"},{"idx":0,"reason":"f"}]})",
       "rejected 6/8: a→1 [app_open]; b→1 [app_open]; c→1 [app_open]; d→1 [app_open]; e→1 [app_open]"},
      {"seven types show five",
       R"({"rejected":[{"idx":0,"reason":"r"},{"idx":1,"reason":"r"},{"idx":2,"reason":"r"},{"idx":7,"reason":"r"},)"
       R"({"idx":3,"reason":"r"},{"idx":4,"reason":"r"},{"idx":5,"reason":"r"},{"idx":6,"reason":"r"}]})",
       "rejected 8/8: r→8 [app_open,login_ok,watch_started,watch_health,watch_stopped]"},
      {"reason cut to 32 allowed characters",
       R"({"rejected":[{"reason":"ünknöwn_field-name.)" + std::string(40, 'q') + R"("}]})",
       "rejected 1/8: nknwn_fieldname" + std::string(17, 'q') + "→1 [?]"},
      {"idx null and no reason", R"({"rejected":[{"idx":null}]})", "rejected 1/8: ?→1 [?]"},
      {"empty list", R"({"rejected":[]})", std::nullopt},
      {"no list", R"({"ok":true})", std::nullopt},
      {"empty body", "", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
      {"list of the wrong shape", R"({"rejected":{"idx":1}})", std::nullopt},
      {"negative idx", R"({"rejected":[{"idx":-1,"reason":"x"}]})", std::nullopt},
      {"numeric reason", R"({"rejected":[{"idx":1,"reason":5}]})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rejection_summary(c.body, batch), c.summary);
  }
}

TEST_F(TelemetryUploadTest, MalformedSuccessBodiesStillDeliver) {
  // The status alone decides delivery. A body that cannot be read costs the summary, not the
  // events, and writes nothing to the log.
  for (const char* body : {"", "not json", R"({"rejected":"all"})"}) {
    SCOPED_TRACE(body);
    log::LogCapture capture;
    service_.enqueue({.body = body, .content_type = "text/plain"});
    queue_events(numbered_events(5));
    EXPECT_EQ(uploader_.flush_telemetry(kToken), 5u);
    EXPECT_EQ(telemetry_queue().size(), 0u);
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST_F(TelemetryUploadTest, NothingIsSentWithoutATokenOrAnAddress) {
  queue_events(numbered_events(7));
  EXPECT_EQ(uploader_.flush_telemetry(""), 0u);

  TelemetryUploadConfig unconfigured = config_for("");
  // An empty optional means that no address is configured, which has to leave the queue alone just
  // as a missing token does.
  unconfigured.base_url = [] { return std::optional<std::string>(); };
  TelemetryUploader nowhere(*http_, lines_.writer(), unconfigured);
  EXPECT_EQ(nowhere.flush_telemetry(kToken), 0u);

  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_EQ(telemetry_queue().size(), 7u);
}

TEST_F(TelemetryUploadTest, TheProgramSettingsPointTheUploadAtTheService) {
  ScopedTestEnv env;
  // The added slash checks that the address and path are joined without doubling it: the request
  // must still go to "/api/telemetry".
  env->set("ORVEK_SERVICE_URL", service_.base_url() + "/");
  // Uses the program's own settings instead of the stub configuration, so the version and
  // User-Agent are compared with the real functions below.
  TelemetryUploader uploader(*http_, lines_.writer(), TelemetryUploadConfig::from_settings());
  queue_events(numbered_events(1));
  EXPECT_EQ(uploader.flush_telemetry(kToken), 1u);
  const auto request = service_.requests().at(0);
  EXPECT_EQ(request.path, "/api/telemetry");
  EXPECT_EQ(request.header("User-Agent"), user_agent_text());
  EXPECT_EQ(core::Json::parse(request.body)["appVersion"], program_version());
}

TEST_F(TelemetryUploadTest, ABuildFailureDropsTheBatch) {
  queue_events(numbered_events(60));
  // A line break cannot be part of a header value, so building the request fails before anything
  // is sent.
  const std::string broken_token = kToken + "\r\nX-Evil: 1";
  EXPECT_EQ(uploader_.flush_telemetry(broken_token), 0u);
  EXPECT_EQ(service_.request_count(), 0u);
  // The batch of 50 is dropped rather than put back, and the call stops there: 10 events remain
  // and one line is written.
  EXPECT_EQ(telemetry_queue().size(), 10u);
  const auto lines = lines_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[TELEMETRY] client build failed: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" — dropping 50 events")) << lines[0];
}

TEST_F(TelemetryUploadTest, TheDeliveryHookFiresOnlyOnSuccess) {
  int runs = 0;
  register_delivery_hook("panic:terminate:0", [&] { ++runs; });
  record_error_code("panic:terminate:0");
  // The 500 puts the event back without running the hook. The second flush sends it again, gets
  // the default reply and runs the hook.
  service_.enqueue({.status = 500});
  uploader_.flush_telemetry(kToken);
  EXPECT_EQ(runs, 0);
  uploader_.flush_telemetry(kToken);
  EXPECT_EQ(runs, 1);
}

TEST_F(TelemetryUploadTest, NoLineEverHoldsTheToken) {
  log::LogCapture capture;
  const log::Level before = log::level();
  // The most detailed level, so that messages normally filtered out are searched as well.
  log::set_level(log::Level::trace);
  // Four different outcomes for batches of 50: put back, delivered with a rejection, dropped, and
  // timed out. The second flush uses two of the replies, because it goes on after its success and
  // then meets the 400.
  service_.enqueue({.status = 401});
  service_.enqueue({.body = R"({"rejected":[{"idx":0,"reason":"x"}]})"});
  service_.enqueue({.status = 400});
  service_.enqueue({.delay = 2s});
  queue_events(numbered_events(200));
  TelemetryUploader uploader(*http_, lines_.writer(), config_for(service_.base_url(), 400ms));
  for (int i = 0; i < 4; ++i) uploader.flush_telemetry(kToken);
  // The level is process-wide. It is restored before the first assertion, since a failed ASSERT
  // would leave the function early.
  log::set_level(before);

  std::vector<std::string> all = capture.lines();
  for (const std::string& line : lines_.lines()) all.push_back(line);
  // Guards against passing on an empty list: the loop below proves something only if lines were
  // captured.
  ASSERT_GE(all.size(), 5u);
  // The part after the last dot is searched for separately, so a line holding just the end of the
  // token is caught too.
  const std::string signature = kToken.substr(kToken.rfind('.') + 1);
  for (const std::string& line : all) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find(kToken), std::string::npos);
    EXPECT_EQ(line.find(signature), std::string::npos);
    EXPECT_EQ(line.find("Bearer"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvek::services
