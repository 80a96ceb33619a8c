/*
 * Serves scripted answers on a loopback port from a background thread and records each request it
 * handles. The handler stores the request, takes the next queued reply or else the default one,
 * waits out its delay and then answers. Test threads and handlers share the queue, the records and
 * the stop flag under mutex_.
 */
#include "support/stub_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "core/thread.h"
#include "support/wait_until.h"

namespace orvek::test {

namespace {

// HTTP header names ignore case. The casts matter because std::tolower is undefined for negative
// char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Returns the first match when a header was sent more than once.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

StubHttpServer::StubHttpServer() { start(std::make_unique<httplib::Server>(), false); }

StubHttpServer::StubHttpServer(const TlsFiles& tls) {
  auto server = std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str());
  if (!server->is_valid()) throw std::runtime_error("the TLS stub could not load its certificate");
  start(std::move(server), true);
}

StubHttpServer::~StubHttpServer() { stop(); }

void StubHttpServer::start(std::unique_ptr<httplib::Server> server, bool is_tls) {
  server_ = std::move(server);
  is_tls_ = is_tls;
  server_->set_tcp_nodelay(true);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, request.body, {}};
    for (const auto& [key, value] : request.headers) recorded.headers.emplace_back(key, value);
    StubReply reply;
    {
      // Recorded before the delay, so a test can see a request whose answer is still held back.
      // The lock ends with this block because next_reply() takes the same mutex.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(recorded));
    }
    reply = next_reply();
    wait_delay(reply.delay);
    response.status = reply.status;
    for (const auto& [key, value] : reply.headers) response.set_header(key, value);
    // The announced length is 64 more than the body, for example 74 for 10 bytes, so the client is
    // left expecting data that does not come.
    if (reply.close_mid_answer) {
      // The provider refuses to produce the announced bytes, so the server
      // drops the connection after the headers.
      response.set_content_provider(
          reply.body.size() + 64, reply.content_type,
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    response.set_content(reply.body, reply.content_type);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // Binding happens before the thread starts, so port_ is already set when the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the stub could not bind a loopback port");
  listener_ = core::start_thread("orvek-test-http", [this](std::stop_token) { server_->listen_after_bind(); });
  if (!test_support::wait_until([this] { return server_->is_running(); }, std::chrono::seconds(10),
                                std::chrono::milliseconds(1))) {
    // A constructor that throws does not run the class's own destructor, so the thread is stopped
    // and joined here.
    stop();
    throw std::runtime_error("the stub's listener did not start");
  }
}

std::string StubHttpServer::base_url() const {
  return std::string(is_tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void StubHttpServer::enqueue(StubReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void StubHttpServer::set_default_reply(StubReply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

std::vector<RecordedRequest> StubHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t StubHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Queued replies are used once, in order; the default is copied and can be served again and again.
StubReply StubHttpServer::next_reply() {
  std::lock_guard lock(mutex_);
  if (script_.empty()) return default_reply_;
  StubReply reply = std::move(script_.front());
  script_.pop_front();
  return reply;
}

// Waits on the condition variable instead of sleeping, so stop() can cut a long delay short, and
// the mutex is free for other requests meanwhile.
void StubHttpServer::wait_delay(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

// Repeated calls return early. The lock is released before the join because running handlers need
// the mutex to finish.
void StubHttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
}

// Lets the system pick a free port, then closes its listener, so connections are refused until
// something else takes that port.
int refused_loopback_port() {
  int port = 0;
  {
    StubHttpServer closed;
    port = closed.port();
  }
  return port;
}

}  // namespace orvek::test
