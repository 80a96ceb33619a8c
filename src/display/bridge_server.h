#pragma once
// The local bridge: a minimal HTTP/1.1 server on 127.0.0.1 that serves the
// card page to the native overlay host and the widget, and the live state
// (the slots) that the page polls every second.
//
// One thread, one connection at a time, one read of at most 2048 bytes and
// exactly one answer per connection, then close.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "display/bridge_http.h"
#include "display/bridge_slots.h"
#include "display/bridge_socket.h"

namespace orvek::display {

inline constexpr std::uint16_t kBridgePort = 17893;
inline constexpr std::size_t kBridgeReadBytes = 2048;

struct BridgeConfig {
  /// 0 binds a free port (tests only).
  std::uint16_t port = kBridgePort;
  /// The card page, served byte for byte (CR LF line ends, no style nonce).
  std::string page;
  std::chrono::milliseconds read_timeout{500};
  /// A client that never reads would otherwise hold the only connection
  /// slot for as long as it likes once the page outgrows the send buffer.
  std::chrono::milliseconds send_timeout{2000};
  /// Counts "widget_bridge_lost"; the program passes telemetry's counter.
  std::function<void(std::string_view code)> record_error_code;
  /// The slots the state answer reads; the process-wide ones by default.
  BridgeSlots* slots = &BridgeSlots::instance();
};

class BridgeServer {
 public:
  explicit BridgeServer(BridgeConfig config);
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;
  /// Stops and joins the thread.
  ~BridgeServer();

  /// Binds the listener and starts the thread "orvek-bridge"; true only when
  /// both succeeded. Called once.
  [[nodiscard]] bool start_bridge();
  /// Wakes the accept wait and joins; a connection being served finishes
  /// first (bounded by the read and send time-outs).
  void stop();

  /// The bound port, 0 before a successful start.
  [[nodiscard]] std::uint16_t port() const noexcept { return bound_port_.load(); }

  /// Reads one request from `connection`, writes one answer; the caller's
  /// destruction of the connection closes it. Returns the route taken.
  BridgeRoute serve_bridge_connection(BridgeConnection& connection);

 private:
  void bridge_thread_main(std::stop_token stop);

  BridgeConfig config_;
  std::optional<BridgeListener> listener_;
  std::atomic<std::uint16_t> bound_port_{0};
  std::atomic<bool> state_served_{false};
  std::atomic<bool> loss_reported_{false};
  std::jthread thread_;  // last: stopped and joined before the listener goes
};

}  // namespace orvek::display
