#pragma once
// The command transport: one HTTP server on 127.0.0.1, at the port kept from
// earlier starts when it is free, else at the first free one of a fixed list
// (kept_port.h says why). It serves the embedded pages (with the script API and the content
// security policy), takes command calls at POST /ipc/invoke and streams
// events at GET /ipc/events?window=LABEL. Every request passes the checks of
// AccessPolicy first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/web_windows.h"
#include "shell/access_policy.h"
#include "shell/event_hub.h"
#include "shell/invocation.h"
#include "shell/kept_port.h"
#include "shell/shell_config.h"

namespace orvek::shell {

struct TransportOptions {
  const ShellConfig* config = nullptr;
  EventHub* events = nullptr;
  /// The policy text sent with every page.
  std::string content_security_policy;
  /// Handed to every page with the script API (`__ORVEK__.settings`).
  core::Json page_settings = core::Json::object();
  /// Hand out a one-time sign-in link (a shell without windows).
  bool with_sign_in_link = false;
  /// Where the port is kept across starts, so that the pages keep their
  /// origin and with it what they stored; empty: a free port at every start.
  std::filesystem::path kept_port_file;
  /// The ports tried, in order, when none is kept or the kept one is busy;
  /// when all are busy (or none is given), a port the system picks serves
  /// that start alone.
  std::vector<std::uint16_t> page_ports;
  /// Called on a transport thread with every well-formed call; it must see
  /// that the call is answered (its resolver does that if it is dropped).
  std::function<void(Invocation)> on_invoke;
  /// How long an event stream may stay silent before a keep-alive line,
  /// which is also how a closed page is noticed.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(5);
  /// Connections served at once, each on its own thread (event streams
  /// included); more are answered 503 and closed.
  std::size_t max_connections = 512;
  /// A connection silent this long, idle between requests or in the middle
  /// of one, is closed.
  std::chrono::milliseconds silence_limit = std::chrono::seconds(2);
  /// A request whose head and body have not all arrived this long after its
  /// first byte is dropped with its connection, however steadily its bytes
  /// trickle in. An event stream is past it once its request is read.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(4);
};

struct TransportStats {
  std::uint64_t pages_served = 0;
  std::uint64_t refused = 0;
};

class IpcServer {
 public:
  /// Binds 127.0.0.1 on the kept port, else on the first free page port
  /// (kept only when no port was kept before), and starts serving.
  /// Errors: "transport_bind_failed", "random_unavailable", "invalid_options".
  [[nodiscard]] static Result<std::unique_ptr<IpcServer>> start(TransportOptions options);

  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& origin() const { return policy_->origin(); }
  /// origin + page path.
  [[nodiscard]] std::string page_url(std::string_view page) const;
  /// The one-time link of a shell without windows; "" otherwise.
  [[nodiscard]] const std::string& sign_in_url() const { return sign_in_url_; }
  /// The cookie our own windows get in their private cookie store.
  [[nodiscard]] platform::WebSessionCookie window_cookie() const;
  [[nodiscard]] TransportStats stats() const;

  /// Ends open event streams, releases callers still waiting for a reply,
  /// and stops the server. Idempotent; the destructor calls it.
  void stop();

  class Impl;

 private:
  IpcServer() = default;

  std::unique_ptr<Impl> impl_;
  std::unique_ptr<AccessPolicy> policy_;
  std::uint16_t port_ = 0;
  std::string sign_in_url_;
};

}  // namespace orvek::shell
