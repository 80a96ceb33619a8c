#include "shell/ipc_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "core/log_backend.h"
#include "shell/script_api.h"
#include "shell_harness.h"

namespace orvek::shell {
namespace {

using namespace std::chrono_literals;

struct SeenCall {
  std::string command;
  core::Json args;
  std::string window;
};

using test::eventually;

class IpcServerTest : public ::testing::Test {
 protected:
  void start(bool with_sign_in = false) {
    TransportOptions options;
    options.config = &builtin_shell_config();
    options.events = &hub_;
    options.content_security_policy = "default-src 'self'";
    options.with_sign_in_link = with_sign_in;
    options.keep_alive = 50ms;
    options.worker_threads = 8;
    options.on_invoke = [this](Invocation call) { handle(std::move(call)); };
    auto started = IpcServer::start(std::move(options));
    ASSERT_TRUE(started) << describe(started.error());
    server_ = std::move(*started);
    const auto cookie = server_->window_cookie();
    cookie_ = cookie.name + "=" + cookie.value;
  }

  void handle(Invocation call) {
    std::lock_guard lock(mutex_);
    seen_.push_back({call.command, call.args, call.window});
    if (call.command == "echo") call.resolver.resolve(call.args);
    if (call.command == "fail") call.resolver.reject("it failed");
    if (call.command == "later") parked_.push_back(std::move(call.resolver));
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_tcp_nodelay(true);
    c.set_read_timeout(10, 0);
    return c;
  }

  httplib::Headers ours(httplib::Headers more = {}) {
    more.emplace("Cookie", cookie_);
    return more;
  }

  httplib::Result call(const std::string& body, httplib::Headers headers = {}) {
    return client().Post("/ipc/invoke", ours(std::move(headers)), body, "application/json");
  }

  std::size_t parked() {
    std::lock_guard lock(mutex_);
    return parked_.size();
  }

  EventHub hub_{{"main", "overlay"}};
  std::unique_ptr<IpcServer> server_;
  std::string cookie_;
  std::mutex mutex_;
  std::vector<SeenCall> seen_;
  std::vector<Resolver> parked_;
};

bool has_cors_header(const httplib::Response& res) {
  for (const auto& [name, value] : res.headers) {
    if (name.rfind("Access-Control-", 0) == 0) return true;
  }
  return false;
}

TEST_F(IpcServerTest, PagesCarryThePolicyAndTheApiOfTheirWindow) {
  start();
  const struct {
    const char* path;
    const char* window;
  } pages[] = {{"/", "main"}, {"/index.html", "main"}, {"/overlay.html", "overlay"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    auto res = client().Get(page.path, ours());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(res->body.find("<script>" + script_api_source(page.window) + "</script>"), std::string::npos);
    EXPECT_FALSE(has_cors_header(*res));
  }
  EXPECT_EQ(server_->stats().pages_served, 3u);

  auto script = client().Get("/index.html", ours());
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(script->body, m, std::regex(R"re(src="\.(/assets/[^"]+\.js)")re"));
    return m;
  }();
  ASSERT_FALSE(found.empty());
  auto asset = client().Get(found[1].str(), ours());
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 200);
  EXPECT_EQ(asset->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The bundle names the API it reads; only pages get the API's source injected.
  EXPECT_EQ(asset->body.find(script_api_source("main")), std::string::npos) << "only pages get the API";

  auto missing = client().Get("/missing.js", ours());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(IpcServerTest, EveryRequestFailingACheckIsRefused) {
  start();
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    httplib::Headers headers;
    bool with_cookie;
  };
  const Case cases[] = {
      {"page without the secret", "GET", "/", {}, false},
      {"call without the secret", "POST", "/ipc/invoke", {}, false},
      {"events without the secret", "GET", "/ipc/events?window=main", {}, false},
      {"rebound host name", "GET", "/", {{"Host", "orvek.evil.example:" + port}}, true},
      {"call from another origin", "POST", "/ipc/invoke", {{"Origin", "http://127.0.0.1:1"}}, true},
      {"events from another origin", "GET", "/ipc/events?window=main", {{"Origin", "http://localhost:" + port}}, true},
      {"asset pulled into a foreign page", "GET", "/", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"preflight from another origin", "OPTIONS", "/ipc/invoke",
       {{"Origin", "http://127.0.0.1:1"}, {"Access-Control-Request-Method", "POST"}}, true},
  };
  std::uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.headers = c.with_cookie ? ours(c.headers) : c.headers;
    if (req.method == "POST") {
      req.body = R"({"cmd":"echo","args":{}})";
      req.set_header("Content-Type", "application/json");
    }
    auto res = client().send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, "forbidden");
    EXPECT_FALSE(has_cors_header(*res));
    EXPECT_EQ(server_->stats().refused, ++refused);
  }
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(seen_.empty()) << "no refused call reached a command";
}

TEST_F(IpcServerTest, CallsGetTheirReplyOrTheirError) {
  start();
  const struct {
    const char* name;
    const char* body;
    httplib::Headers headers;
    std::string reply;
  } cases[] = {
      {"value", R"({"cmd":"echo","args":{"n":1,"t":"ç"}})", {}, R"({"ok":{"n":1,"t":"ç"}})"},
      {"no args", R"({"cmd":"echo"})", {}, R"({"ok":{}})"},
      {"error text", R"({"cmd":"fail","args":{}})", {}, R"({"err":"it failed"})"},
      {"no reply", R"({"cmd":"ignored","args":{}})", {}, R"({"err":"Command ignored ended without a reply"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = call(c.body, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.reply);
  }
}

TEST_F(IpcServerTest, TheCallingWindowIsKnownOnlyByItsConfiguredLabel) {
  start();
  ASSERT_TRUE(call(R"({"cmd":"echo"})", {{"X-Orvek-Window", "overlay"}}));
  ASSERT_TRUE(call(R"({"cmd":"echo"})", {{"X-Orvek-Window", "widget"}}));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].window, "overlay");
  EXPECT_EQ(seen_[1].window, "");
}

TEST_F(IpcServerTest, MalformedCallsNeverReachACommand) {
  start();
  const struct {
    const char* name;
    const char* body;
    const char* type;
    int status;
  } cases[] = {
      {"not JSON", "cmd=echo", "application/json", 400},
      {"not an object", R"(["echo"])", "application/json", 400},
      {"no name", R"({"args":{}})", "application/json", 400},
      {"name not text", R"({"cmd":7})", "application/json", 400},
      {"form post", R"({"cmd":"echo"})", "text/plain", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client().Post("/ipc/invoke", ours(), c.body, c.type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_NE(res->body.find("\"err\""), std::string::npos);
  }
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(IpcServerTest, AReplyMayComeLaterFromAnotherThread) {
  start();
  std::optional<httplib::Response> res;
  std::jthread caller([&] {
    if (auto answer = call(R"({"cmd":"later"})")) res = *answer;
  });
  ASSERT_TRUE(eventually([&] { return parked() == 1; }));
  std::jthread replier([&] {
    std::lock_guard lock(mutex_);
    parked_[0].resolve("finally");
  });
  caller.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":"finally"})");
}

TEST_F(IpcServerTest, StoppingReleasesACallStillWaiting) {
  start();
  std::optional<httplib::Response> res;
  std::jthread caller([&] {
    if (auto answer = call(R"({"cmd":"later"})")) res = *answer;
  });
  ASSERT_TRUE(eventually([&] { return parked() == 1; }));
  server_->stop();
  caller.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, R"({"err":"Orvek is shutting down"})");
}

TEST_F(IpcServerTest, AnEventStreamCarriesItsWindowsEventsOnly) {
  start();
  std::mutex text_mutex;
  std::string text;
  std::jthread reader([&] {
    client().Get("/ipc/events?window=main", ours(), [&](const char* data, std::size_t size) {
      std::lock_guard lock(text_mutex);
      text.append(data, size);
      return text.find("to-main") == std::string::npos;
    });
  });
  ASSERT_TRUE(eventually([&] { return hub_.stream_count("main") == 1; }));
  hub_.emit_to("overlay", "ping", "to-overlay");
  hub_.emit_to("main", "ping", "to-main");
  reader.join();
  EXPECT_EQ(text, "retry: 1000\n\n" R"(data: {"event":"ping","payload":"to-main"})" "\n\n");
  // The reader has gone; the next keep-alive line finds that out.
  EXPECT_TRUE(eventually([&] { return hub_.stream_count("main") == 0; }));

  auto unknown = client().Get("/ipc/events?window=widget", ours());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(IpcServerTest, OversizedRequestsAreRefusedBeforeTheyAreRead) {
  start();
  httplib::Headers many = ours();
  for (int i = 0; i < 70; ++i) many.emplace("X-Filler-" + std::to_string(i), "x");
  auto headers = client().Get("/", many);
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->status, 431);

  // The body is announced, not sent: the refusal comes from the header alone.
  // (Sending any of it would let the server's close reset the connection
  // before the answer is read.)
  const std::string announced = test::raw_exchange(
      server_->port(), "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                           "\r\nCookie: " + cookie_ + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n");
  EXPECT_EQ(announced.rfind("HTTP/1.1 413 ", 0), 0u) << announced;

  // A chunked upload is refused by its header alone too; its chunks are not
  // sent for the same reason as above.
  const std::string chunked = test::raw_exchange(
      server_->port(), "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                           "\r\nCookie: " + cookie_ +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(chunked.rfind("HTTP/1.1 411 ", 0), 0u) << chunked;
}

TEST_F(IpcServerTest, TheSignInLinkHandsOutTheSecretOnce) {
  log::LogCapture capture;
  log::set_level(log::Level::trace);
  start(true);
  const std::string url = server_->sign_in_url();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/\?signin=[0-9a-f]{32}))")));
  EXPECT_EQ(m[1].str(), std::to_string(server_->port()));
  const std::string link = m[2].str();

  auto first = client().Get(link);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  EXPECT_EQ(first->get_header_value("Set-Cookie"), cookie_ + "; Path=/; HttpOnly; SameSite=Strict");
  auto page = client().Get("/", {{"Cookie", first->get_header_value("Set-Cookie").substr(0, cookie_.size())}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto again = client().Get(link);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);

  const std::string secret = cookie_.substr(cookie_.find('=') + 1);
  EXPECT_EQ(secret.size(), 64u);
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find(link.substr(9)), std::string::npos) << line;
  }
  log::set_level(log::Level::info);
}

TEST_F(IpcServerTest, WithWindowsThereIsNoSignInLink) {
  start(false);
  EXPECT_EQ(server_->sign_in_url(), "");
  auto res = client().Get("/?signin=00000000000000000000000000000000");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST_F(IpcServerTest, EachLaunchHasItsOwnSecret) {
  start();
  const std::string first = cookie_;
  EventHub other_hub{{"main"}};
  TransportOptions options;
  options.config = &builtin_shell_config();
  options.events = &other_hub;
  options.on_invoke = [](Invocation) {};
  auto other = IpcServer::start(std::move(options));
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->port(), server_->port());
  EXPECT_NE((*other)->window_cookie().value, server_->window_cookie().value);
  // One launch's cookie opens nothing at another's port.
  httplib::Client c("127.0.0.1", (*other)->port());
  auto res = c.Get("/", {{"Cookie", first}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

}  // namespace
}  // namespace orvek::shell
