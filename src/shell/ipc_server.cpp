#include "shell/ipc_server.h"

#include <httplib.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/embedded_assets.h"
#include "core/json.h"
#include "core/log.h"
#include "core/thread.h"
#include "shell/script_api.h"
#include "shell/secret.h"

namespace orvek::shell {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kSignInCodeBytes = 16;

// httplib runs each connection on a task queue; ours names its threads and
// keeps a throwing handler from ending a worker.
class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "orvek-ipc-" + std::to_string(i);
      workers_.push_back(core::start_thread(name, [this, name](std::stop_token) { work(name); }));
    }
  }
  ~WorkerPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    workers_.clear();  // joins
  }

 private:
  void work(const std::string& name) {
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

}  // namespace

class IpcServer::Impl {
 public:
  explicit Impl(TransportOptions options) : options_(std::move(options)) {}

  int bind() { return server_.bind_to_any_port("127.0.0.1"); }

  void install_routes(AccessPolicy* policy) {
    policy_ = policy;
    const std::size_t workers = options_.worker_threads;
    server_.new_task_queue = [workers] { return new WorkerPool(workers); };
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_timeout(2);
    server_.set_read_timeout(5, 0);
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
    server_.stop();
    listener_ = {};  // joins; the worker pool is shut down by the listener on its way out
  }

  TransportStats stats() const { return {pages_served_.load(), refused_.load()}; }

 private:
  bool admit(const httplib::Request& req, httplib::Response& res) {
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
      res.set_content(inject_script_api(bytes, options_.config->window_for_page(req.path)), type);
      return;
    }
    res.set_content(std::string(bytes), type);
  }

  TransportOptions options_;
  AccessPolicy* policy_ = nullptr;
  httplib::Server server_;
  std::stop_source stopping_;
  std::atomic<std::uint64_t> pages_served_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::jthread listener_;  // last: joined before the server goes
};

Result<std::unique_ptr<IpcServer>> IpcServer::start(TransportOptions options) {
  if (options.config == nullptr || options.events == nullptr || !options.on_invoke || options.worker_threads < 2) {
    return fail("invalid_options", "config, events, on_invoke and two workers are required");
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
  server->impl_ = std::make_unique<Impl>(std::move(options));
  const int port = server->impl_->bind();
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
