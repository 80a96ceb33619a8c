#include "display/bridge_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "support/wait_until.h"

namespace orvek::display {
namespace {

using namespace std::chrono_literals;

// A blocking loopback client. Every wait is bounded by a receive time-out so
// a wedged bridge fails the test instead of hanging it; 60 s, as a loaded
// sanitizer run needed more than 10 s to start an answer of 8 MB.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0, int receive_timeout_s = 60)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval tv{receive_timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    is_connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { close(); }

  [[nodiscard]] bool is_connected() const { return is_connected_; }
  void send_text(std::string_view text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  /// Everything until the bridge closes, or "<timeout>" when it never does.
  std::string read_all() {
    std::string out;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return out;
      if (n < 0) return errno == EAGAIN ? "<timeout>" : out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  /// Waits for the first bytes of the answer.
  bool read_some() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 1;
  }
  /// True when an answer has begun to arrive (or the bridge closed), without waiting.
  [[nodiscard]] bool has_answer() const {
    pollfd one{fd_, POLLIN, 0};
    return ::poll(&one, 1, 0) > 0;
  }
  /// Hangs up with a reset, as a crashed poller does.
  void reset() {
    linger lg{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool is_connected_ = false;
};

// One request on a connection of its own, and everything the bridge sent back.
std::string exchange_with(std::uint16_t port, const std::string& request, int receive_timeout_s = 60) {
  Client client(port, 0, receive_timeout_s);
  EXPECT_TRUE(client.is_connected());
  client.send_text(request);
  return client.read_all();
}

class BridgeServerTest : public ::testing::Test {
 protected:
  void start(std::string page = "<html>card</html>\r\n", std::chrono::milliseconds read_timeout = 50ms,
             std::size_t max_connections = BridgeConfig{}.max_connections) {
    BridgeConfig config;
    config.port = 0;
    config.page = std::move(page);
    config.read_timeout = read_timeout;
    config.send_timeout = 50ms;
    config.max_connections = max_connections;
    config.slots = &slots_;
    config.record_error_code = [this](std::string_view code) {
      std::lock_guard lock(mutex_);
      codes_.emplace_back(code);
    };
    server_ = std::make_unique<BridgeServer>(std::move(config));
    ASSERT_TRUE(server_->start_bridge());
    ASSERT_NE(server_->port(), 0);
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n"; }

  std::string exchange(const std::string& request) { return exchange_with(server_->port(), request); }

  std::vector<std::string> codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }

  BridgeSlots slots_;
  std::mutex mutex_;
  std::vector<std::string> codes_;
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(BridgeServerTest, EveryRouteAnswersOnceAndCloses) {
  start();
  slots_.set(BridgeSlotKey::feedback, R"({"tip":"Sabırlı oyna"})");
  const std::string state_body =
      R"({"seq":1,"status":null,"feedback":{"tip":"Sabırlı oyna"},"matchInfo":null,"toast":null})";
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"preflight", "OPTIONS /state HTTP/1.1\r\n" + host() + "\r\n", bridge_preflight_answer()},
      {"page", "GET /?mode=dcomp HTTP/1.1\r\n" + host() + "\r\n", bridge_page_answer("<html>card</html>\r\n")},
      {"state", "GET /state HTTP/1.1\r\n" + host() + "\r\n", bridge_state_answer(state_body)},
      {"3000-byte request routes by its first read",
       "GET /state HTTP/1.1\r\n" + host() + "X-Pad: " + std::string(3000, 'a') + "\r\n\r\n",
       bridge_state_answer(state_body)},
      {"localhost", "GET /state HTTP/1.1\r\nHost: localhost:" + std::to_string(server_->port()) + "\r\n\r\n",
       bridge_state_answer(state_body)},
      {"foreign host", "GET /state HTTP/1.1\r\nHost: rebound.example:" + std::to_string(server_->port()) + "\r\n\r\n",
       bridge_refused_answer()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(c.request), c.expected);
  }
  EXPECT_EQ(bridge_preflight_answer().size(), 185u);
}

TEST_F(BridgeServerTest, SilentClientsGetThePage) {
  start();
  {
    SCOPED_TRACE("hangs up its sending side at once");
    Client client(server_->port());
    client.finish_sending();
    EXPECT_EQ(client.read_all(), bridge_page_answer("<html>card</html>\r\n"));
  }
  {
    SCOPED_TRACE("stays open and sends nothing: the read time-out decides");
    Client client(server_->port());
    EXPECT_EQ(client.read_all(), bridge_page_answer("<html>card</html>\r\n"));
  }
}

// Without a send time-out the first client would hold the only connection
// slot for ever; the second poll must still be answered.
TEST_F(BridgeServerTest, ClientThatNeverReadsCannotWedgeTheBridge) {
  start(std::string(8u << 20, 'x'));
  Client stuck(server_->port(), 4096);
  stuck.send_text("GET / HTTP/1.1\r\n" + host() + "\r\n");

  slots_.set(BridgeSlotKey::status, "{}");
  const std::string answer = exchange("GET /state HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(answer, bridge_state_answer(R"({"seq":1,"status":{},"feedback":null,"matchInfo":null,"toast":null})"));
}

// "widget_bridge_lost" is counted once, and only after a state answer went
// out whole: a first failed poll says nothing about a lost widget.
TEST_F(BridgeServerTest, LostPollerIsCountedOnceAfterAServedState) {
  start();
  // A state too large for the socket buffers, so a poller that hangs up
  // mid-answer makes the write fail; the served poll gets a small one, which
  // goes out whole however slowly a loaded machine reads it.
  const std::string large = "\"" + std::string(8u << 20, 'y') + "\"";
  slots_.set(BridgeSlotKey::feedback, large);
  const auto failed_poll = [&] {
    Client client(server_->port(), 4096);
    client.send_text("GET /state HTTP/1.1\r\n" + host() + "\r\n");
    // The first bytes prove the bridge read the request and is writing.
    EXPECT_TRUE(client.read_some());
    client.reset();
  };
  const auto served_poll = [&] {
    const std::string answer = exchange("GET /state HTTP/1.1\r\n" + host() + "\r\n");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  };
  // A page request after each failed poll is answered only once the bridge
  // finished with the failed one, so the counter is settled when it returns.
  const auto settle = [&] { (void)exchange("GET / HTTP/1.1\r\n" + host() + "\r\n"); };

  failed_poll();
  settle();
  EXPECT_TRUE(codes().empty());

  slots_.set(BridgeSlotKey::feedback, "\"small\"");
  served_poll();
  slots_.set(BridgeSlotKey::feedback, large);
  failed_poll();
  settle();
  failed_poll();
  settle();
  EXPECT_EQ(codes(), std::vector<std::string>{"widget_bridge_lost"});
}

// `count` state polls, each on a connection of its own as the page makes
// them, each followed by one to `control`, a bridge that nothing holds: the
// host's own load at that moment. Waits in milliseconds, each list sorted.
// A poll that gets no answer within 5 s fails the test at once.
std::size_t descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

struct PollWaits {
  std::vector<double> bridge_ms;
  std::vector<double> control_ms;

  [[nodiscard]] static double p50(const std::vector<double>& ms) { return ms[ms.size() / 2]; }
  [[nodiscard]] static double p99(const std::vector<double>& ms) { return ms[ms.size() * 99 / 100]; }
};

void time_state_polls(std::uint16_t bridge, std::uint16_t control, int count, PollWaits& waits) {
  const auto timed = [](std::uint16_t port, std::vector<double>& into) {
    const std::string request = "GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const auto sent = std::chrono::steady_clock::now();
    const std::string answer = exchange_with(port, request, 5);
    into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  };
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(timed(bridge, waits.bridge_ms)) << "poll " << i << " got no state answer";
    ASSERT_TRUE(timed(control, waits.control_ms)) << "control poll " << i;
  }
  std::sort(waits.bridge_ms.begin(), waits.bridge_ms.end());
  std::sort(waits.control_ms.begin(), waits.control_ms.end());
}

// Idle local connections used to queue every poll behind their read
// time-outs (half a second each), blanking the card. Held for the whole test
// here (a read time-out far longer than it), they must not slow a poll
// beyond what the host's load costs one anyway. The typical poll is held to
// 5 ms, or a few times an unloaded bridge's measured alongside; the slow end
// (p99, recorded) to 25 ms or ten times theirs, since on a loaded host a
// thread preempted for a few milliseconds now and then is the host's doing.
TEST_F(BridgeServerTest, IdleConnectionsNeverDelayAStatePoll) {
  start("<html>card</html>\r\n", 60s);
  BridgeSlots control_slots;
  BridgeConfig control_config;
  control_config.port = 0;
  control_config.slots = &control_slots;
  BridgeServer control(std::move(control_config));
  ASSERT_TRUE(control.start_bridge());
  slots_.set(BridgeSlotKey::status, R"({"active":true})");
  const auto expect_quick = [](const PollWaits& w, const PollWaits& quiet) {
    const double median_limit =
        std::max({5.0, 4.0 * PollWaits::p50(quiet.bridge_ms), 4.0 * PollWaits::p50(w.control_ms)});
    const double p99_limit = std::max(
        {25.0, 10.0 * PollWaits::p99(quiet.bridge_ms), 10.0 * PollWaits::p99(w.control_ms), w.control_ms.back()});
    EXPECT_LE(PollWaits::p50(w.bridge_ms), median_limit)
        << "quiet median " << PollWaits::p50(quiet.bridge_ms) << " ms, control median "
        << PollWaits::p50(w.control_ms) << " ms";
    EXPECT_LE(PollWaits::p99(w.bridge_ms), p99_limit)
        << "median " << PollWaits::p50(w.bridge_ms) << " ms, quiet p99 " << PollWaits::p99(quiet.bridge_ms)
        << " ms, control p99 " << PollWaits::p99(w.control_ms) << " ms, slowest " << w.bridge_ms.back() << " ms";
  };

  PollWaits quiet;
  ASSERT_NO_FATAL_FAILURE(time_state_polls(server_->port(), control.port(), 200, quiet));
  RecordProperty("state_p50_us_unloaded", static_cast<int>(PollWaits::p50(quiet.bridge_ms) * 1000));
  RecordProperty("state_p99_us_unloaded", static_cast<int>(PollWaits::p99(quiet.bridge_ms) * 1000));
  const std::size_t descriptors_before = descriptor_count();
  {
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 200; ++i) {
      idle.push_back(std::make_unique<Client>(server_->port()));
      ASSERT_TRUE(idle.back()->is_connected()) << i;
    }
    // Connections are taken up in the order they came, so every poll below
    // finds all 200 held by the bridge.
    PollWaits held;
    ASSERT_NO_FATAL_FAILURE(time_state_polls(server_->port(), control.port(), 200, held));
    RecordProperty("state_p50_us_200_idle", static_cast<int>(PollWaits::p50(held.bridge_ms) * 1000));
    RecordProperty("state_p99_us_200_idle", static_cast<int>(PollWaits::p99(held.bridge_ms) * 1000));
    expect_quick(held, quiet);
    for (std::size_t i = 0; i < idle.size(); ++i) {
      ASSERT_FALSE(idle[i]->has_answer()) << "idle connection " << i << " was not held to its read time-out";
    }
  }
  // They hang up together; the bridge answers and drops them at once (its
  // side of each is closed within seconds even on a loaded host), and the
  // polls after are as quick as before.
  ASSERT_TRUE(test_support::wait_until([&] { return descriptor_count() <= descriptors_before; }, 5s))
      << descriptor_count() << " descriptors, " << descriptors_before << " before";
  PollWaits after;
  ASSERT_NO_FATAL_FAILURE(time_state_polls(server_->port(), control.port(), 100, after));
  expect_quick(after, quiet);
}

// At the connection cap new connections wait in the listen queue; each held
// one ends at its read time-out, so the queue moves on and every client is
// answered, the silent ones with the page.
TEST_F(BridgeServerTest, ConnectionsBeyondTheCapWaitTheirTurn) {
  start("<html>card</html>\r\n", 100ms, 2);
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<Client>(server_->port()));
    ASSERT_TRUE(silent.back()->is_connected()) << i;
  }
  EXPECT_EQ(exchange("GET /state HTTP/1.1\r\n" + host() + "\r\n"),
            bridge_state_answer(R"({"seq":0,"status":null,"feedback":null,"matchInfo":null,"toast":null})"));
  for (std::size_t i = 0; i < silent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(silent[i]->read_all(), bridge_page_answer("<html>card</html>\r\n"));
  }
}

TEST_F(BridgeServerTest, TakenPortIsReportedAndStartsNoThread) {
  start();
  log::LogCapture capture;
  BridgeConfig config;
  config.port = server_->port();
  BridgeServer second(std::move(config));
  EXPECT_FALSE(second.start_bridge());
  EXPECT_EQ(second.port(), 0);
  EXPECT_TRUE(capture.contains("[BRIDGE] bind 127.0.0.1:" + std::to_string(server_->port()) + " failed ("));
  EXPECT_TRUE(capture.contains("— widget bridge disabled"));
}

TEST_F(BridgeServerTest, APortItsLastRunAnsweredOnIsBoundAgainAtOnce) {
  start();
  const std::uint16_t port = server_->port();
  // Read to the bridge's own close, so the connection it answered waits out
  // TIME_WAIT on the bridge's side of the port, as a quit program's do.
  EXPECT_NE(exchange("GET /state HTTP/1.1\r\n" + host() + "\r\n"), "<timeout>");
  server_->stop();
  server_.reset();

  BridgeConfig config;
  config.port = port;
  config.slots = &slots_;
  BridgeServer again(std::move(config));
  ASSERT_TRUE(again.start_bridge());
  EXPECT_EQ(again.port(), port);
  Client client(port);
  EXPECT_TRUE(client.is_connected());
}

TEST_F(BridgeServerTest, StartLogsAndStopJoinsPromptly) {
  log::LogCapture capture;
  start();
  EXPECT_TRUE(capture.contains("[BRIDGE] widget state bridge listening on 127.0.0.1:" +
                               std::to_string(server_->port())));
  EXPECT_FALSE(server_->start_bridge());  // one start only
  server_->stop();
  Client late(server_->port());
  EXPECT_FALSE(late.is_connected());
}

}  // namespace
}  // namespace orvek::display
