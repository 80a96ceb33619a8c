#include "shell/ipc_server.h"
#include "shell/refusal_page.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log_backend.h"
#include "shell/script_api.h"
#include "shell_harness.h"
#include "support/deep_json.h"

namespace orvek::shell {
namespace {

using namespace std::chrono_literals;

struct SeenCall {
  std::string command;
  core::Json args;
  std::string window;
};

using test::wait_until;

class HeldSocket;

class IpcServerTest : public ::testing::Test {
 protected:
  void start(bool with_sign_in = false, std::size_t max_connections = 512) {
    TransportOptions options;
    options.config = &builtin_shell_config();
    options.events = &hub_;
    options.content_security_policy = "default-src 'self'";
    options.with_sign_in_link = with_sign_in;
    options.keep_alive = 50ms;
    options.max_connections = max_connections;
    options.silence_limit = silence_limit_;
    options.request_deadline = request_deadline_;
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

  /// A transport of its own that nothing ever holds, answering every call.
  static std::unique_ptr<IpcServer> start_control(EventHub& hub) {
    TransportOptions options;
    options.config = &builtin_shell_config();
    options.events = &hub;
    options.keep_alive = 50ms;
    options.on_invoke = [](Invocation call) { call.resolver.resolve(call.args); };
    auto started = IpcServer::start(std::move(options));
    return started ? std::move(*started) : nullptr;
  }

  /// When a call made now is answered. The server takes connections up in
  /// the order they came, so by then it has taken up every earlier one and
  /// started its silence limit and request deadline: on a loaded host that
  /// can be seconds after the client connected.
  std::chrono::steady_clock::time_point answered_at() {
    const auto res = call(R"({"cmd":"echo"})");
    EXPECT_TRUE(res && res->status == 200);
    return std::chrono::steady_clock::now();
  }

  /// Event streams of both windows, `count` in all, each open at the server.
  void open_streams(std::vector<std::unique_ptr<HeldSocket>>& streams, int count);

  /// `count` calls, each on a fresh connection as a page's fetch may make it;
  /// every one answered, their waits sorted into `waits_ms`.
  /// With `control`, each call is followed by one to it, whose waits are
  /// sorted into `control_ms`.
  void time_calls(int count, std::vector<double>& waits_ms, IpcServer* control = nullptr,
                  std::vector<double>* control_ms = nullptr) {
    waits_ms.clear();
    if (control_ms != nullptr) control_ms->clear();
    const std::string body = R"({"cmd":"echo","args":{"n":1}})";
    for (int i = 0; i < count; ++i) {
      auto sent = std::chrono::steady_clock::now();
      auto res = call(body);
      waits_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
      ASSERT_TRUE(res) << i;
      ASSERT_EQ(res->status, 200) << i;
      if (control == nullptr || control_ms == nullptr) continue;
      const auto cookie = control->window_cookie();
      httplib::Client c("127.0.0.1", control->port());
      c.set_tcp_nodelay(true);
      c.set_read_timeout(10, 0);
      sent = std::chrono::steady_clock::now();
      res = c.Post("/ipc/invoke", {{"Cookie", cookie.name + "=" + cookie.value}}, body, "application/json");
      control_ms->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
      ASSERT_TRUE(res) << "control " << i;
      ASSERT_EQ(res->status, 200) << "control " << i;
    }
    std::sort(waits_ms.begin(), waits_ms.end());
    if (control_ms != nullptr) std::sort(control_ms->begin(), control_ms->end());
  }

  /// The p99 of calls to the server with nothing held, taken before a load
  /// test holds its connections: on a host that is busy with other work the
  /// calls are slow for reasons of its own, and only a wait far beyond that
  /// is the server's doing.
  void measure_quiet_calls() {
    std::vector<double> waits_ms;
    ASSERT_NO_FATAL_FAILURE(time_calls(100, waits_ms));
    quiet_p99_ms_ = waits_ms[waits_ms.size() * 99 / 100];
  }

  /// `quick_ms`, or ten times the quiet p99 when the quiet calls already took
  /// longer than a tenth of it. A held connection that stalls the page costs
  /// seconds.
  [[nodiscard]] double quick_limit_ms(double quick_ms) const { return std::max(quick_ms, 10.0 * quiet_p99_ms_); }

  /// 99 in 100 of `count` calls within 50 ms (recorded as `property`), as
  /// quick_limit_ms widens it on a busy host. The host's load also changes
  /// while the calls run, so each is followed by one to a transport that
  /// nothing holds: the bound is also ten times that control's p99, and at
  /// least its slowest call. Each is what the host alone costs a call at that
  /// moment; a stall from held connections costs seconds beyond it.
  void expect_calls_answered_quickly(int count, const char* property) {
    EventHub control_hub{{"main"}};
    const std::unique_ptr<IpcServer> control = start_control(control_hub);
    ASSERT_NE(control, nullptr);
    std::vector<double> waits_ms;
    std::vector<double> control_ms;
    ASSERT_NO_FATAL_FAILURE(time_calls(count, waits_ms, control.get(), &control_ms));
    const double p99 = waits_ms[waits_ms.size() * 99 / 100];
    const double control_p99 = control_ms[control_ms.size() * 99 / 100];
    RecordProperty(property, static_cast<int>(p99 * 1000));
    const double limit = std::max({quick_limit_ms(50.0), 10.0 * control_p99, control_ms.back()});
    EXPECT_LE(p99, limit) << "median " << waits_ms[waits_ms.size() / 2] << " ms, quiet p99 " << quiet_p99_ms_
                          << " ms, control p99 " << control_p99 << " ms, slowest " << control_ms.back() << " ms";
  }

  std::size_t seen_count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

  std::size_t parked() {
    std::lock_guard lock(mutex_);
    return parked_.size();
  }

  /// The transport's own limits unless a test shortens them before start().
  std::chrono::milliseconds silence_limit_ = TransportOptions{}.silence_limit;
  std::chrono::milliseconds request_deadline_ = TransportOptions{}.request_deadline;
  double quiet_p99_ms_ = 0.0;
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

// A loopback client that writes what it is given and then holds the
// connection open, as a slow, half-open or streaming client does.
class HeldSocket {
 public:
  HeldSocket(std::uint16_t port, const std::string& sent) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size());
  }
  ~HeldSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldSocket(const HeldSocket&) = delete;
  HeldSocket& operator=(const HeldSocket&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] int fd() const { return fd_; }
  /// When the first bytes went out.
  [[nodiscard]] std::chrono::steady_clock::time_point opened() const { return opened_; }
  /// False once the server has closed the connection.
  bool send_more(std::string_view more) {
    return ::send(fd_, more.data(), more.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(more.size());
  }

  /// Reads what is there within `wait`; false once the server has closed.
  bool read_some(std::string& into, std::chrono::milliseconds wait) {
    pollfd one{fd_, POLLIN, 0};
    if (::poll(&one, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

// Watches the clients until the server closes each, and gives how long after
// its first bytes each was closed; nothing for one still open at `ceiling`.
// With a `trickle_pace` (well inside the server's silence limit) each client
// sends one more byte at that pace; without, they stay silent.
std::vector<std::optional<std::chrono::milliseconds>> until_closed(
    const std::vector<std::unique_ptr<HeldSocket>>& clients, std::chrono::steady_clock::time_point ceiling,
    std::optional<std::chrono::milliseconds> trickle_pace) {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds pace = trickle_pace.value_or(100ms);
  std::vector<std::optional<std::chrono::milliseconds>> closed_after(clients.size());
  std::vector<pollfd> watched;
  for (const auto& client : clients) watched.push_back({client->fd(), POLLIN, 0});
  const auto note_closed = [&](std::size_t i) {
    watched[i].fd = -1;  // poll skips it from now on
    closed_after[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clients[i]->opened());
  };
  std::size_t open = clients.size();
  auto next_byte = Clock::now();
  while (open > 0 && Clock::now() < ceiling) {
    if (Clock::now() >= next_byte) {
      for (std::size_t i = 0; trickle_pace && i < clients.size(); ++i) {
        if (watched[i].fd >= 0 && !clients[i]->send_more("a")) {
          note_closed(i);
          --open;
        }
      }
      next_byte += pace;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_byte - Clock::now());
    if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(wait.count(), 0))) <= 0) continue;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      char buffer[512];
      // The server's "bad request" answer may come first; its close follows.
      if (::recv(watched[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
        note_closed(i);
        --open;
      }
    }
  }
  return closed_after;
}

void IpcServerTest::open_streams(std::vector<std::unique_ptr<HeldSocket>>& streams, int count) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  for (int i = 0; i < count; ++i) {
    streams.push_back(std::make_unique<HeldSocket>(
        server_->port(), "GET /ipc/events?window=" + std::string(i % 2 == 0 ? "main" : "overlay") + " HTTP/1.1\r\n" +
                             host + "Cookie: " + cookie_ + "\r\n\r\n"));
    ASSERT_TRUE(streams.back()->connected()) << i;
  }
  ASSERT_TRUE(wait_until([&] {
    return hub_.stream_count("main") + hub_.stream_count("overlay") == static_cast<std::size_t>(count);
  }));
}

std::size_t entries_of(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

/// Threads of the command transport, by the names it gives them: other
/// tests' threads in this process come and go on their own, and a joined
/// thread stays listed for a moment after its join has returned.
std::size_t transport_thread_count() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name.starts_with("orvek-ipc") ? 1 : 0;
  }
  return count;
}
std::size_t descriptor_count() { return entries_of("/proc/self/fd"); }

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
    if (wants_page(c.method, c.path)) {
      // A page asked for: the bilingual note of where the pages open, and
      // nothing of the program's own pages.
      EXPECT_EQ(res->body, refusal_page_html());
      EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kRefusalPagePolicy);
    } else {
      EXPECT_EQ(res->body, "forbidden");
    }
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

TEST_F(IpcServerTest, CallsNestedTooDeepGetAClearRefusal) {
  start();
  for (const auto& c : test_support::kDepthCases) {
    SCOPED_TRACE(c.name);
    // The far case is the 200 kB body that once overflowed the stack.
    const std::string body = test_support::nested_inside(R"({"cmd":"echo","args":)", 1, c.depth, "}");
    auto res = call(body);
    ASSERT_TRUE(res) << "the transport answered nothing";
    if (c.accepted) {
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body.rfind(R"({"ok":[[)", 0), 0u) << res->body.substr(0, 40);
    } else {
      EXPECT_EQ(res->status, 400);
      EXPECT_EQ(res->body, R"({"err":"a call's JSON may nest at most 128 levels"})");
    }
  }
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(seen_.size(), 2u) << "only the calls within the limit reached a command";
  }
  // The transport is still there for the next call.
  auto res = call(R"({"cmd":"echo","args":{"n":1}})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(IpcServerTest, AReplyMayComeLaterFromAnotherThread) {
  start();
  std::optional<httplib::Response> res;
  std::jthread caller([&] {
    if (auto answer = call(R"({"cmd":"later"})")) res = *answer;
  });
  ASSERT_TRUE(wait_until([&] { return parked() == 1; }));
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
  ASSERT_TRUE(wait_until([&] { return parked() == 1; }));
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
  ASSERT_TRUE(wait_until([&] { return hub_.stream_count("main") == 1; }));
  hub_.emit_to("overlay", "ping", "to-overlay");
  hub_.emit_to("main", "ping", "to-main");
  reader.join();
  // The fixture's keep-alive comes every 50 ms, so a slow run may see one
  // before the event; it carries no event.
  for (std::size_t at = text.find(": keep-alive\n\n"); at != std::string::npos; at = text.find(": keep-alive\n\n")) {
    text.erase(at, std::string_view(": keep-alive\n\n").size());
  }
  EXPECT_EQ(text, "retry: 1000\n\n" R"(data: {"event":"ping","payload":"to-main"})" "\n\n");
  // The reader has gone; the next keep-alive line finds that out.
  EXPECT_TRUE(wait_until([&] { return hub_.stream_count("main") == 0; }));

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

// A refusal that leaves the body unread ends the connection: what the client
// sends after it is never read as a request of its own.
TEST_F(IpcServerTest, NothingIsReadAfterARefusalThatClosesTheConnection) {
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\nCookie: " + cookie_;
  const std::string call = R"({"cmd":"echo","args":{}})";
  const std::string smuggled = "POST /ipc/invoke HTTP/1.1\r\n" + host + "\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string head = "POST /ipc/invoke HTTP/1.1\r\n" + host +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t got; answer.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_EQ(answer.rfind("HTTP/1.1 411 ", 0), 0u) << answer;
  // The "chunks": a whole call of their own.
  (void)::send(fd, smuggled.data(), smuggled.size(), MSG_NOSIGNAL);
  std::string after;
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) after.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  EXPECT_EQ(after.find("HTTP/1.1"), std::string::npos) << after;
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(seen_.empty()) << "the smuggled call reached a command";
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

TEST_F(IpcServerTest, HeldConnectionsAndStreamsNeverDelayACall) {
  ASSERT_TRUE(wait_until([] { return transport_thread_count() == 0; })) << "a transport of an earlier test still runs";
  const std::size_t descriptors_unstarted = descriptor_count();
  start();
  // The first call sees that the server has made its threads.
  ASSERT_TRUE(call(R"({"cmd":"echo"})"));
  ASSERT_NO_FATAL_FAILURE(measure_quiet_calls());
  const std::size_t threads_before = transport_thread_count();
  ASSERT_GT(threads_before, 0u) << "the transport's threads are found by their names";
  const std::size_t descriptors_before = descriptor_count();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  {
    // Half a request each: the line and the Host header, never the end.
    std::vector<std::unique_ptr<HeldSocket>> half_open;
    for (int i = 0; i < 300; ++i) {
      half_open.push_back(std::make_unique<HeldSocket>(server_->port(), "POST /ipc/invoke HTTP/1.1\r\n" + host));
      ASSERT_TRUE(half_open.back()->connected()) << i;
    }
    // Their closes are noted as they come, while the calls below run.
    std::vector<std::optional<std::chrono::milliseconds>> closed_after;
    std::jthread watcher(
        [&] { closed_after = until_closed(half_open, std::chrono::steady_clock::now() + 12s, std::nullopt); });
    const auto taken_up = answered_at();
    std::vector<std::unique_ptr<HeldSocket>> streams;
    ASSERT_NO_FATAL_FAILURE(open_streams(streams, 40));
    ASSERT_NO_FATAL_FAILURE(expect_calls_answered_quickly(200, "invoke_p99_us"));

    // A stream opened now still gets its events at once.
    HeldSocket fresh(server_->port(),
                     "GET /ipc/events?window=main HTTP/1.1\r\n" + host + "Cookie: " + cookie_ + "\r\n\r\n");
    std::string text;
    ASSERT_TRUE(wait_until([&] {
      fresh.read_some(text, 10ms);
      return text.find("retry: 1000") != std::string::npos;
    }));
    const auto emitted = std::chrono::steady_clock::now();
    hub_.emit_to("main", "ping", "fresh");
    ASSERT_TRUE(wait_until([&] {
      fresh.read_some(text, 10ms);
      return text.find(R"("payload":"fresh")") != std::string::npos;
    }));
    const double delivered_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - emitted).count();
    EXPECT_LE(delivered_ms, quick_limit_ms(100.0)) << "quiet p99 " << quiet_p99_ms_ << " ms";

    // The silent ones are closed by the server, each within a few seconds:
    // two of silence in the unfinished header, counted from when the server
    // had taken them all up; the rest is slack for a loaded host.
    watcher.join();
    for (std::size_t i = 0; i < closed_after.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(closed_after[i]) << "still open";
      EXPECT_LE(half_open[i]->opened() + *closed_after[i] - taken_up, silence_limit_ + 6s);
    }
  }
  // Every client has gone: the server's descriptors with them, and its
  // threads but the few it keeps parked for the next connections. The first
  // call's kept-alive connection may have closed meanwhile, so the count can
  // fall below the one taken after it.
  EXPECT_TRUE(wait_until([&] { return descriptor_count() <= descriptors_before; }))
      << descriptor_count() << " descriptors, " << descriptors_before << " before";
  EXPECT_TRUE(wait_until([&] { return transport_thread_count() <= threads_before + 4; }))
      << transport_thread_count() << " threads, " << threads_before << " before";
  server_->stop();
  EXPECT_TRUE(wait_until([] { return transport_thread_count() == 0; })) << transport_thread_count() << " threads";
  EXPECT_EQ(descriptor_count(), descriptors_unstarted);
}

TEST_F(IpcServerTest, TricklingClientsAreClosedAtTheRequestDeadline) {
  // Short enough for a short test, with room for a trickler held up on a
  // loaded host.
  silence_limit_ = 1000ms;
  request_deadline_ = 1500ms;
  start();
  ASSERT_NO_FATAL_FAILURE(measure_quiet_calls());
  const std::size_t seen_quiet = seen_count();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  // Streams opened first: each is read past the deadline it was opened under.
  std::vector<std::unique_ptr<HeldSocket>> streams;
  ASSERT_NO_FATAL_FAILURE(open_streams(streams, 40));

  // A head that never ends, and a whole head with a body that never does.
  std::vector<std::unique_ptr<HeldSocket>> tricklers;
  for (int i = 0; i < 300; ++i) {
    const std::string start = i % 5 == 0 ? "POST /ipc/invoke HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                                               "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"
                                         : "POST /ipc/invoke HTTP/1.1\r\n" + host + "X-Slow: ";
    tricklers.push_back(std::make_unique<HeldSocket>(server_->port(), start));
    ASSERT_TRUE(tricklers.back()->connected()) << i;
  }
  std::vector<std::optional<std::chrono::milliseconds>> closed_after;
  std::jthread trickle([&] { closed_after = until_closed(tricklers, std::chrono::steady_clock::now() + 10s, 100ms); });
  const auto taken_up = answered_at();

  // The page's calls while every trickler still holds its connection.
  ASSERT_NO_FATAL_FAILURE(expect_calls_answered_quickly(200, "invoke_p99_under_tricklers_us"));

  trickle.join();
  for (std::size_t i = 0; i < closed_after.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(closed_after[i]) << "still open";
    // Never silent, so the deadline closed it: not before its first bytes
    // were a deadline old, and soon after the server had taken it up.
    EXPECT_GE(*closed_after[i], request_deadline_ - 50ms);
    EXPECT_LE(tricklers[i]->opened() + *closed_after[i] - taken_up, request_deadline_ + 2s);
  }
  EXPECT_EQ(seen_count() - seen_quiet, 201u)
      << "the take-up call and the 200 timed ones only: a call whose body never came reached a command";

  // The streams outlived the deadline: an event sent now still reaches each.
  hub_.emit_to("main", "ping", "after-deadline");
  hub_.emit_to("overlay", "ping", "after-deadline");
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::string text;
    EXPECT_TRUE(wait_until([&] {
      return !streams[i]->read_some(text, 10ms) || text.find("after-deadline") != std::string::npos;
    }));
    EXPECT_NE(text.find(R"("payload":"after-deadline")"), std::string::npos) << i << ": " << text;
  }
}

TEST_F(IpcServerTest, TricklersThatFillTheCapGiveWayAtTheDeadline) {
  silence_limit_ = 600ms;
  request_deadline_ = 1000ms;
  start(false, 8);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  const std::string body = R"({"cmd":"echo"})";
  const std::string invoke = "POST /ipc/invoke HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body;
  std::vector<std::unique_ptr<HeldSocket>> tricklers;
  for (int i = 0; i < 8; ++i) {
    tricklers.push_back(std::make_unique<HeldSocket>(server_->port(), "GET / HTTP/1.1\r\n" + host + "X-Slow: "));
    ASSERT_TRUE(tricklers.back()->connected());
  }
  std::vector<std::optional<std::chrono::milliseconds>> closed_after;
  std::jthread trickle([&] { closed_after = until_closed(tricklers, std::chrono::steady_clock::now() + 5s, 50ms); });
  std::string answer;
  ASSERT_TRUE(wait_until([&] {
    answer = test::raw_exchange(server_->port(), invoke);
    return answer.rfind("HTTP/1.1 503 ", 0) == 0;
  })) << answer;
  trickle.join();
  for (const auto& closed : closed_after) {
    ASSERT_TRUE(closed);
    EXPECT_GE(*closed, request_deadline_ - 50ms);
  }
  // They kept sending until the end, and still the room is back.
  ASSERT_TRUE(wait_until([&] {
    answer = test::raw_exchange(server_->port(), invoke);
    return answer.rfind("HTTP/1.1 200 ", 0) == 0;
  })) << answer;
}

TEST_F(IpcServerTest, ConnectionsBeyondTheCapAreTurnedAway) {
  start(false, 4);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
  const std::string body = R"({"cmd":"echo"})";
  const std::string invoke = "POST /ipc/invoke HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body;
  std::string answer;
  {
    std::vector<std::unique_ptr<HeldSocket>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<HeldSocket>(server_->port(), "GET / HTTP/1.1\r\n"));
      ASSERT_TRUE(held.back()->connected());
    }
    // Until the listener has taken all four, a probe may still get a place.
    ASSERT_TRUE(wait_until([&] {
      answer = test::raw_exchange(server_->port(), invoke);
      return answer.rfind("HTTP/1.1 503 ", 0) == 0;
    })) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    const std::size_t calls_seen = seen_count();
    answer = test::raw_exchange(server_->port(), invoke);
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
    EXPECT_EQ(seen_count(), calls_seen) << "a call turned away for want of room reached a command";
  }
  // With the held ones gone there is room again.
  ASSERT_TRUE(wait_until([&] {
    answer = test::raw_exchange(server_->port(), invoke);
    return answer.rfind("HTTP/1.1 200 ", 0) == 0;
  })) << answer;
  EXPECT_GE(server_->stats().refused, 1u);
}

}  // namespace
}  // namespace orvek::shell
