#include "services/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/log_backend.h"
#include "core/thread.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvek::services {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJzZWNyZXQtdXNlciJ9.c2lnbmF0dXJl";

class HttpClientTest : public ::testing::Test {
 protected:
  HttpRequest request_to(const std::string& base, std::string path = "/api/telemetry") {
    HttpRequest request;
    request.url = base + path;
    request.body = R"({"events":[]})";
    request.content_type = "application/json";
    request.bearer_token = kToken;
    request.user_agent = "orvek-desktop/1.0.23 (windows)";
    return request;
  }

  std::unique_ptr<HttpClient> client_ = make_curl_http_client();
};

TEST_F(HttpClientTest, SendsTheRequestAsGivenAndReturnsAnyStatusAsAnAnswer) {
  for (int status : {200, 204, 404, 503}) {
    SCOPED_TRACE(status);
    test::StubHttpServer service;
    service.enqueue({.status = status, .body = status == 204 ? "" : R"({"ok":true})"});
    HttpRequest request = request_to(service.base_url());
    request.headers = {{"Idempotency-Key", "k-1"}};

    const HttpResult result = client_->send(request);

    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body, status == 204 ? "" : R"({"ok":true})");
    ASSERT_EQ(service.request_count(), 1u);
    const test::RecordedRequest seen = service.requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/telemetry");
    EXPECT_EQ(seen.body, R"({"events":[]})");
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), "orvek-desktop/1.0.23 (windows)");
    EXPECT_EQ(seen.header("Idempotency-Key"), "k-1");
  }
}

TEST_F(HttpClientTest, LargeBodiesGoOutWithoutWaitingForContinue) {
  test::StubHttpServer service;
  HttpRequest request = request_to(service.base_url());
  request.body = std::string(200'000, 'x');
  const auto started = std::chrono::steady_clock::now();
  const HttpResult result = client_->send(request);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests().front().body.size(), 200'000u);
}

TEST_F(HttpClientTest, RedirectsAreNotFollowedSoTheTokenStaysWithItsAddress) {
  test::StubHttpServer elsewhere;
  test::StubHttpServer service;
  service.enqueue({.status = 307, .body = "", .headers = {{"Location", elsewhere.base_url() + "/api/telemetry"}}});

  const HttpResult result = client_->send(request_to(service.base_url()));

  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 307);
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(HttpClientTest, FailuresSayWhetherTheRequestWentOut) {
  struct Case {
    const char* name;
    std::optional<test::StubReply> reply;  // nullopt: nothing listens
    std::chrono::milliseconds total_timeout;
    std::size_t max_response_bytes;
    HttpFailureKind kind;
    bool request_sent;
  };
  const Case cases[] = {
      {"connection refused", std::nullopt, 10s, 1u << 20, HttpFailureKind::Connect, false},
      {"no answer within the time limit", test::StubReply{.delay = 3s}, 300ms, 1u << 20, HttpFailureKind::Timeout,
       true},
      {"connection closed mid-answer", test::StubReply{.body = "partial", .close_mid_answer = true}, 10s, 1u << 20,
       HttpFailureKind::Transfer, true},
      {"answer above the size limit", test::StubReply{.body = std::string(5000, 'a')}, 10s, 1000,
       HttpFailureKind::Transfer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::StubHttpServer> service;
    std::string base = "http://127.0.0.1:" + std::to_string(test::refused_loopback_port());
    if (c.reply) {
      service.emplace();
      service->enqueue(*c.reply);
      base = service->base_url();
    }
    HttpRequest request = request_to(base);
    request.total_timeout = c.total_timeout;
    request.max_response_bytes = c.max_response_bytes;

    const auto started = std::chrono::steady_clock::now();
    const HttpResult result = client_->send(request);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().text;
    EXPECT_EQ(result.error().request_sent, c.request_sent);
    EXPECT_FALSE(result.error().text.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsRefusedBeforeAnythingIsSent) {
  test::TempDir dir;
  test::StubHttpServer service(test::write_self_signed_cert(dir.path()));
  ASSERT_TRUE(service.base_url().starts_with("https://127.0.0.1:"));

  const HttpResult result = client_->send(request_to(service.base_url()));

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpFailureKind::Connect) << result.error().text;
  EXPECT_FALSE(result.error().request_sent);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(HttpClientTest, AStopRequestEndsTheWaitAtOnce) {
  test::StubHttpServer service;
  service.enqueue({.delay = 5s});
  std::stop_source stop;
  HttpRequest request = request_to(service.base_url());
  request.stop = stop.get_token();

  std::optional<std::chrono::steady_clock::time_point> stopped_at;
  auto stopper = core::start_thread("orvek-test-stop", [&](std::stop_token) {
    // The service holds its answer for 5 s, so once it has the request the
    // client is (or is about to be) waiting on it.
    if (!test_support::wait_until([&] { return service.request_count() > 0; })) return;
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  const HttpResult result = client_->send(request);
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HttpFailureKind::Cancelled);
  EXPECT_TRUE(result.error().request_sent);
  // Timed from the stop, not from the send: on a loaded sanitizer run the
  // connection alone may take a good part of a second.
  ASSERT_TRUE(stopped_at);
  EXPECT_LT(ended - *stopped_at, 900ms);
}

TEST_F(HttpClientTest, RequestsThatCouldCarryHarmAreRefusedUnsent) {
  test::StubHttpServer service;
  struct Case {
    const char* name;
    std::function<void(HttpRequest&)> spoil;
  };
  const Case cases[] = {
      {"plain http to another host", [](HttpRequest& r) { r.url = "http://example.com/api/telemetry"; }},
      {"loopback look-alike host", [&](HttpRequest& r) { r.url = "http://127.0.0.1@example.com/api"; }},
      {"token smuggling a header", [](HttpRequest& r) { r.bearer_token = "abc\r\nX-Injected: 1"; }},
      {"user agent with a line feed", [](HttpRequest& r) { r.user_agent = "ua\nX: y"; }},
      {"header name with a colon", [](HttpRequest& r) { r.headers = {{"X-A: b", "c"}}; }},
      {"empty header name", [](HttpRequest& r) { r.headers = {{"", "c"}}; }},
      {"header value with a NUL", [](HttpRequest& r) { r.headers = {{"X-A", std::string("a\0b", 3)}}; }},
      {"unknown method", [](HttpRequest& r) { r.method = "TRACE"; }},
      {"no time limit", [](HttpRequest& r) { r.total_timeout = 0ms; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = request_to(service.base_url());
    c.spoil(request);
    const HttpResult result = client_->send(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpFailureKind::ClientBuild);
    EXPECT_FALSE(result.error().request_sent);
    EXPECT_EQ(result.error().text.find("abc"), std::string::npos);
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(HttpClientTest, NoLogLineHoldsTheTokenOrAHeaderValue) {
  log::LogCapture capture;
  const log::Level before = log::level();
  log::set_level(log::Level::trace);
  test::StubHttpServer service;
  service.enqueue({.status = 401});
  service.enqueue({.delay = 2s});
  HttpRequest request = request_to(service.base_url());
  request.headers = {{"Idempotency-Key", "idem-value-42"}};
  (void)client_->send(request);
  request.total_timeout = 200ms;
  (void)client_->send(request);
  log::set_level(before);

  ASSERT_FALSE(capture.lines().empty());
  EXPECT_TRUE(capture.contains(fmt::format("bearer {} bytes", std::string_view(kToken).size())));
  for (const std::string& line : capture.lines()) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find(kToken), std::string::npos);
    EXPECT_EQ(line.find("c2lnbmF0dXJl"), std::string::npos);
    EXPECT_EQ(line.find("idem-value-42"), std::string::npos);
  }
}

TEST(HttpTextTest, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_text(c.status), c.text);
  }
}

TEST(HttpTextTest, AddressesForLogsDropUserInformationAndQuery) {
  struct Case {
    const char* url;
    const char* logged;
  };
  const Case cases[] = {
      {"https://api.example.com/api/telemetry", "https://api.example.com/api/telemetry"},
      {"https://user:pass@api.example.com/x", "https://api.example.com/x"},
      {"https://api.example.com/x?key=secret#frag", "https://api.example.com/x"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
      {"no scheme", "<not an address>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_for_log(c.url), c.logged);
  }
}

}  // namespace
}  // namespace orvek::services
