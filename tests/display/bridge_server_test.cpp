#include "display/bridge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/log_capture.h"

namespace orvek::display {
namespace {

using namespace std::chrono_literals;

// A blocking loopback client. Every wait is bounded by a receive time-out so
// a wedged bridge fails the test instead of hanging it; 60 s, as a loaded
// sanitizer run needed more than 10 s to start an answer of 8 MB.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval tv{60, 0};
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

class BridgeServerTest : public ::testing::Test {
 protected:
  void start(std::string page = "<html>card</html>\r\n") {
    BridgeConfig config;
    config.port = 0;
    config.page = std::move(page);
    config.read_timeout = 50ms;
    config.send_timeout = 50ms;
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

  std::string exchange(const std::string& request) {
    Client client(server_->port());
    EXPECT_TRUE(client.is_connected());
    client.send_text(request);
    return client.read_all();
  }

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
