#include "shell/ipc_server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "core/embedded_assets.h"
#include "core/json.h"
#include "core/log.h"
#include "core/thread.h"
#include "shell/deadline_server.h"
#include "shell/kept_port.h"
#include "shell/refusal_page.h"
#include "shell/script_api.h"
#include "shell/secret.h"

namespace orvek::shell {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kSignInCodeBytes = 16;

// Set on the threads that only turn connections away, so that the first
// request of such a connection is answered "busy" before anything is read
// from its body.
thread_local bool t_turning_away = false;

// A few threads that answer connections over the cap with a refusal, so a
// flood cannot hold the sockets it opened unanswered.
class RefusalPool final {
 public:
  explicit RefusalPool(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "orvek-ipc-busy-" + std::to_string(i);
      workers_.push_back(core::start_thread(name, [this, name](std::stop_token) { work(name); }));
    }
  }
  ~RefusalPool() { shutdown(); }

  void enqueue(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
  }

 private:
  void work(const std::string& name) {
    t_turning_away = true;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      core::run_thread_body(name, job);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the queue goes
};

// httplib hands every accepted connection to this queue. Each one gets a
// thread of its own, so a silent client or a long event stream holds only
// that thread and never delays a call on another connection. A few threads
// stay parked after their connection ends, so a call does not wait for a
// thread to be made. Beyond the cap connections are turned away instead of
// waiting for a free thread.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t cap)
      : cap_(cap),
        refusals_(kRefusalThreads),
        reaper_(core::start_thread("orvek-ipc-reap", [this](std::stop_token stop) { reap_until(stop); })) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    std::unique_lock lock(mutex_);
    if (!closing_ && parked_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      lock.unlock();
      work_.notify_one();
      return;
    }
    if (!closing_ && threads_ < cap_) {
      const auto it = running_.emplace(running_.end());
      try {
        // Assigned under the lock, which the thread's last step needs too,
        // so the thread cannot move its own entry before it is filled in.
        // The job is copied, not moved: if no thread can be had it still has
        // to go to the refusals, or its socket would never be closed.
        std::string name = "orvek-ipc-conn-" + std::to_string(next_id_++);
        *it = core::start_thread(name, [this, it, job, name](std::stop_token) { work(it, job, name); });
        ++threads_;
        return;
      } catch (const std::system_error& error) {
        running_.erase(it);
        log::warn("shell", "no thread for a connection of the command transport: {}", error.what());
      }
    }
    lock.unlock();
    refusals_.enqueue(std::move(job));
  }

  void shutdown() override {
    {
      std::unique_lock lock(mutex_);
      closing_ = true;
      work_.notify_all();
      gone_.wait(lock, [&] { return threads_ == 0; });
    }
    reaper_.request_stop();
    if (reaper_.joinable()) reaper_.join();
    reap();
    refusals_.shutdown();
  }

 private:
  static constexpr std::size_t kRefusalThreads = 2;
  static constexpr std::size_t kParkedThreads = 4;

  void work(std::list<std::jthread>::iterator self, std::function<void()> job, const std::string& name) {
    for (;;) {
      core::run_thread_body(name, job);
      job = nullptr;
      std::unique_lock lock(mutex_);
      if (closing_ || parked_ >= kParkedThreads) break;
      ++parked_;
      work_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      --parked_;
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::lock_guard lock(mutex_);
    --threads_;
    finished_.splice(finished_.end(), running_, self);
    gone_.notify_all();
  }

  // Threads that have ended are joined on a thread of their own, never on
  // the listener: when hundreds of held connections end at once, joining
  // them all before the next accept held a page's call up for as long.
  void reap_until(std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mutex_);
        if (!gone_.wait(lock, stop, [&] { return !finished_.empty(); })) return;
      }
      reap();
    }
  }

  void reap() {
    std::list<std::jthread> done;
    {
      std::lock_guard lock(mutex_);
      done.splice(done.end(), finished_);
    }
    done.clear();  // joins threads that are past their last step
  }

  const std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable_any gone_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t parked_ = 0;
  std::uint64_t next_id_ = 0;
  bool closing_ = false;
  std::list<std::jthread> running_;
  std::list<std::jthread> finished_;
  RefusalPool refusals_;
  std::jthread reaper_;  // last: it stops and is joined before the lists it empties go
};

std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
  const auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

RequestSize size_of(const httplib::Request& req) {
  RequestSize size;
  size.header_count = req.headers.size();
  for (const auto& [name, value] : req.headers) size.header_bytes += name.size() + value.size();
  size.has_transfer_encoding = req.has_header("Transfer-Encoding");
  if (const auto length = header(req, "Content-Length")) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
    // A length we cannot read is refused like one that is too long.
    size.content_length = (ec == std::errc() && end == length->data() + length->size()) ? value : UINT64_MAX;
  }
  return size;
}

RequestFacts facts_of(const httplib::Request& req) {
  RequestFacts facts;
  facts.method = req.method;
  facts.path = req.path;
  if (const auto it = req.params.find("signin"); it != req.params.end()) facts.sign_in = it->second;
  facts.host = header(req, "Host");
  facts.origin = header(req, "Origin");
  facts.fetch_site = header(req, "Sec-Fetch-Site");
  const auto [first, last] = req.headers.equal_range("Cookie");
  for (auto it = first; it != last; ++it) facts.cookies.emplace_back(it->second);
  return facts;
}

void send_json(httplib::Response& res, int status, const core::Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(core::dump_json(body), "application/json");
}

void send_text(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/plain; charset=utf-8");
}

ConnectionLimits limits_of(const TransportOptions& options) {
  ConnectionLimits limits;
  limits.silence = options.silence_limit;
  limits.request = options.request_deadline;
  return limits;
}

}  // namespace

class IpcServer::Impl {
 public:
  explicit Impl(TransportOptions options) : options_(std::move(options)), server_(limits_of(options_), wake_.fd()) {}

  /// The port bound, 0 when `wanted` (0: any free port) could not be had.
  int bind(std::uint16_t wanted) {
    server_.set_socket_options([this](socket_t sock) {
      // Address reuse only, never port sharing: a second program on the same
      // port would take every other connection of our pages. The reuse lets
      // a restart bind the port its predecessor's connections still linger on.
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listening_socket_ = sock;
    });
    const int port = wanted == 0 ? server_.bind_to_any_port("127.0.0.1")
                                 : (server_.bind_to_port("127.0.0.1", wanted) ? int{wanted} : 0);
    // The library listens with a backlog of five; a burst of connections
    // beyond that has its handshakes dropped and retried a second or more
    // later, calls from the page among them. Listening again on the bound
    // socket only lengthens the queue.
    if (port > 0 && listening_socket_ != INVALID_SOCKET && ::listen(listening_socket_, SOMAXCONN) != 0) {
      log::warn("shell", "the command transport keeps a short connection queue");
    }
    return port;
  }

  void install_routes(AccessPolicy* policy) {
    policy_ = policy;
    const std::size_t cap = options_.max_connections;
    server_.new_task_queue = [cap] { return new ConnectionThreads(cap); };
    server_.set_tcp_nodelay(true);
    // How long a slow, half-open or trickling client keeps its thread is
    // bounded by the server's silence limit and request deadline.
    server_.set_idle_interval(std::chrono::seconds(1));
    server_.set_payload_max_length(kMaxBodyBytes);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    server_.Post("/ipc/invoke", [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
    server_.Get("/ipc/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
  }

  /// True once the server accepts connections. Waits for that, so that a
  /// stop() right after start cannot slip in before the loop begins.
  bool listen() {
    listener_ = core::start_thread("orvek-ipc", [this](std::stop_token) {
      if (!server_.listen_after_bind()) log::error("shell", "the command transport stopped listening");
    });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server_.is_running();
  }

  void stop() {
    stopping_.request_stop();
    if (options_.events) options_.events->close();
    wake_.raise();
    server_.stop();
    listener_ = {};  // joins; the worker pool is shut down by the listener on its way out
    wake_.close();
  }

  TransportStats stats() const { return {pages_served_.load(), refused_.load()}; }

 private:
  // Readable once the transport stops, which ends every wait for a client's
  // bytes at once instead of at its silence limit.
  class StopWakeUp final {
   public:
    StopWakeUp() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~StopWakeUp() { close(); }
    StopWakeUp(const StopWakeUp&) = delete;
    StopWakeUp& operator=(const StopWakeUp&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    void raise() const {
      const std::uint64_t one = 1;
      if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {
        log::debug("shell", "the command transport's stop wake-up could not be raised");
      }
    }
    /// Once no connection waits on it any more.
    void close() {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }

   private:
    int fd_;
  };

  bool admit(const httplib::Request& req, httplib::Response& res) {
    if (t_turning_away) {
      refused_.fetch_add(1);
      res.set_header("Connection", "close");
      send_text(res, 503, "too many connections");
      return false;
    }
    if (const int status = size_refusal_status(size_of(req)); status != 0) {
      refused_.fetch_add(1);
      res.set_header("Connection", "close");
      send_text(res, status, "request too large");
      return false;
    }
    const Verdict verdict = policy_->check(facts_of(req));
    if (verdict.decision == Decision::allow) return true;
    if (verdict.decision == Decision::sign_in) {
      log::info("shell", "the sign-in link was used; it cannot be used again");
      res.status = 303;
      res.set_header("Location", "/");
      res.set_header("Set-Cookie", policy_->session_cookie());
      res.set_header("Cache-Control", "no-store");
      return false;
    }
    refused_.fetch_add(1);
    log::debug("shell", "refused {} {}: {}", req.method, req.path, verdict.reason);
    res.set_header("Connection", "close");
    if (wants_page(req.method, req.path)) {
      res.status = 403;
      res.set_header("Cache-Control", "no-store");
      res.set_header("Content-Security-Policy", std::string(kRefusalPagePolicy));
      res.set_content(std::string(refusal_page_html()), "text/html; charset=utf-8");
      return false;
    }
    send_text(res, 403, "forbidden");
    return false;
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0) {
      send_json(res, 415, {{"err", "a call must be sent as application/json"}});
      return;
    }
    auto body = core::parse_json(req.body);
    if (!body && body.error().code == core::kJsonTooDeepCode) {
      send_json(res, 400, {{"err", fmt::format("a call's JSON may nest at most {} levels", core::kMaxJsonDepth)}});
      return;
    }
    if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
      send_json(res, 400, {{"err", "a call needs a JSON object with a text \"cmd\""}});
      return;
    }
    core::Json args = body->contains("args") ? (*body)["args"] : core::Json::object();
    std::string window = req.get_header_value("X-Orvek-Window");
    if (options_.config->find_window(window) == nullptr) window.clear();

    auto [call, slot] = make_invocation((*body)["cmd"].get<std::string>(), std::move(args), std::move(window));
    options_.on_invoke(std::move(call));
    const auto reply = slot->wait(stopping_.get_token());
    if (!reply) {
      send_json(res, 503, {{"err", "Orvek is shutting down"}});
    } else if (reply->ok) {
      send_json(res, 200, {{"ok", reply->value}});
    } else {
      send_json(res, 200, {{"err", reply->error}});
    }
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    auto opened = options_.events->open(req.get_param_value("window"));
    if (!opened) {
      const bool unknown = opened.error().code == "unknown_window";
      send_text(res, unknown ? 404 : 503, unknown ? "unknown window" : "no event stream available");
      return;
    }
    std::shared_ptr<EventStream> stream = std::move(*opened);
    res.set_header("Cache-Control", "no-store");
    // The retry line goes out at once, so the page knows the stream is open.
    auto greeted = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, greeted](std::size_t, httplib::DataSink& sink) {
          std::string out;
          if (!*greeted) {
            *greeted = true;
            out = "retry: 1000\n\n";
          } else {
            const EventStream::Batch batch = stream->next(options_.keep_alive);
            for (const std::string& message : batch.messages) out += "data: " + message + "\n\n";
            if (batch.closed) {
              if (!out.empty()) sink.write(out.data(), out.size());
              sink.done();
              return true;
            }
            if (out.empty()) out = ": keep-alive\n\n";
          }
          return sink.write(out.data(), out.size());
        },
        [this, stream](bool) { options_.events->release(stream); });
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    const core::EmbeddedAsset* found = core::find_embedded_asset(req.path);
    if (found == nullptr) {
      send_text(res, 404, "not found");
      return;
    }
    res.set_header("Content-Security-Policy", options_.content_security_policy);
    const std::string type(found->content_type);
    const std::string_view bytes(reinterpret_cast<const char*>(found->bytes.data()), found->bytes.size());
    if (type.rfind("text/html", 0) == 0) {
      pages_served_.fetch_add(1);
      res.set_header("Cache-Control", "no-store");
      res.set_content(inject_script_api(bytes, options_.config->window_for_page(req.path), options_.page_settings), type);
      return;
    }
    res.set_content(std::string(bytes), type);
  }

  TransportOptions options_;
  AccessPolicy* policy_ = nullptr;
  StopWakeUp wake_;  // before the server, whose connections wait on it
  DeadlineServer server_;
  socket_t listening_socket_ = INVALID_SOCKET;
  std::stop_source stopping_;
  std::atomic<std::uint64_t> pages_served_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::jthread listener_;  // last: joined before the server goes
};

namespace {

// The kept port when it is free, else the first free page port. Only a
// data folder with no port yet has one written: a busy kept port is most
// often a second copy of the program, or a short-lived holder, and the
// pages' storage stays with the kept address for the next start.
int bind_page_port(IpcServer::Impl& impl, const std::filesystem::path& kept_file,
                   const std::vector<std::uint16_t>& page_ports) {
  // 0: none kept (a kept port is never below 1024).
  const std::uint16_t kept = kept_file.empty() ? 0 : read_kept_port(kept_file).value_or(0);
  if (kept != 0) {
    if (const int port = impl.bind(kept); port > 0) return port;
  }
  int port = 0;
  for (const std::uint16_t candidate : page_ports) {
    if (candidate == kept) continue;
    if ((port = impl.bind(candidate)) > 0) break;
  }
  if (port <= 0) {
    port = impl.bind(0);
    if (port > 0) log::warn("shell", "every page port is taken; the pages get port {} for this start only", port);
    return port;
  }
  if (kept_file.empty()) return port;
  if (kept != 0) {
    log::warn("shell", "port {} of the earlier starts is taken; the pages use port {} for this start, without what "
              "they stored, and go back to {} at the next start", kept, port, kept);
    return port;
  }
  log::info("shell", "the pages get port {}, kept for the next starts", port);
  if (auto written = keep_port(kept_file, static_cast<std::uint16_t>(port)); !written) {
    log::warn("shell", "the port is not kept for the next start: {}", describe(written.error()));
  }
  return port;
}

}  // namespace

Result<std::unique_ptr<IpcServer>> IpcServer::start(TransportOptions options) {
  if (options.config == nullptr || options.events == nullptr || !options.on_invoke || options.max_connections < 2) {
    return fail("invalid_options", "config, events, on_invoke and room for two connections are required");
  }
  if (options.silence_limit <= std::chrono::milliseconds::zero() ||
      options.request_deadline <= std::chrono::milliseconds::zero()) {
    return fail("invalid_options", "the silence limit and the request deadline must be positive");
  }
  auto secret = random_token(kSecretBytes);
  if (!secret) return fail(secret.error());
  std::optional<std::string> code;
  if (options.with_sign_in_link) {
    auto made = random_token(kSignInCodeBytes);
    if (!made) return fail(made.error());
    code = std::move(*made);
  }

  std::unique_ptr<IpcServer> server(new IpcServer());
  const std::filesystem::path kept_file = options.kept_port_file;
  const std::vector<std::uint16_t> page_ports = options.page_ports;
  server->impl_ = std::make_unique<Impl>(std::move(options));
  const int port = bind_page_port(*server->impl_, kept_file, page_ports);
  if (port <= 0 || port > 65535) return fail("transport_bind_failed", "no free port on 127.0.0.1");
  server->port_ = static_cast<std::uint16_t>(port);
  if (code) server->sign_in_url_ = "http://127.0.0.1:" + std::to_string(port) + "/?signin=" + *code;
  server->policy_ = std::make_unique<AccessPolicy>(server->port_, std::move(*secret), std::move(code));
  server->impl_->install_routes(server->policy_.get());
  if (!server->impl_->listen()) return fail("transport_bind_failed", "the server did not start listening");
  return server;
}

IpcServer::~IpcServer() { stop(); }

void IpcServer::stop() {
  if (impl_) impl_->stop();
}

std::string IpcServer::page_url(std::string_view page) const { return origin() + std::string(page); }

platform::WebSessionCookie IpcServer::window_cookie() const {
  return {"127.0.0.1", policy_->cookie_name(), policy_->secret()};
}

TransportStats IpcServer::stats() const { return impl_->stats(); }

}  // namespace orvek::shell
