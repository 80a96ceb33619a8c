#pragma once
// A stand-in for an outside web service, on 127.0.0.1 and a free port. It
// records every request and answers from a script: a status and body, an
// optional delay, or a connection that closes halfway through the answer.
//
//   test::StubHttpServer service;
//   service.enqueue({.status = 429});
//   ... point the code at service.base_url() ...
//   EXPECT_EQ(service.requests().at(0).path, "/api/telemetry");

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace orvek::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  /// The first header of that name (case-insensitive), if any.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct StubReply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  /// Waited before answering; a stopping server cuts it short.
  std::chrono::milliseconds delay{0};
  /// Sends the status line and headers announcing the body, then closes.
  bool close_mid_answer = false;
};

/// A certificate and key for an HTTPS stub, signed by nobody a client trusts.
struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

/// Writes a fresh self-signed certificate for 127.0.0.1 into `dir`.
[[nodiscard]] TlsFiles write_self_signed_cert(const std::filesystem::path& dir);

class StubHttpServer {
 public:
  StubHttpServer();
  /// HTTPS with the given certificate.
  explicit StubHttpServer(const TlsFiles& tls);
  ~StubHttpServer();
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  /// "http://127.0.0.1:PORT" (https:// for a TLS stub).
  [[nodiscard]] std::string base_url() const;

  /// Answers to the next requests, in order; after them the default reply.
  void enqueue(StubReply reply);
  void set_default_reply(StubReply reply);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;

  /// Stops listening and waits for the listener; delayed answers end early.
  void stop();

 private:
  void start(std::unique_ptr<httplib::Server> server, bool is_tls);
  StubReply next_reply();
  void wait_delay(std::chrono::milliseconds delay);

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::deque<StubReply> script_;
  StubReply default_reply_;
  std::vector<RecordedRequest> requests_;
  int port_ = 0;
  bool is_tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::jthread listener_;
};

/// A loopback port on which nothing listens: connecting to it is refused.
[[nodiscard]] int refused_loopback_port();

}  // namespace orvek::test
