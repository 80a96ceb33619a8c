#pragma once
// The local bridge: a minimal HTTP/1.1 server on 127.0.0.1 that serves the
// card page to the native overlay host and the widget, and the live state
// (the slots) that the page polls every second.
//
// One thread, one read of at most 2048 bytes and exactly one answer per
// connection, then close. The thread waits on all its connections at once,
// each with its own deadlines, so a client that sends nothing (or never
// reads) costs only its own connection its time-out, never another poller's.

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
  /// How long a connection may take to send its request; one that sends
  /// nothing by then is answered as an empty request (the page).
  std::chrono::milliseconds read_timeout{500};
  /// How long an answer may make no progress before the connection is
  /// dropped: a client that never reads would otherwise hold its descriptor
  /// for as long as it likes once the page outgrows the send buffer.
  std::chrono::milliseconds send_timeout{2000};
  /// Connections held at once. Beyond it new ones wait in the listen queue
  /// until one ends (each ends within its time-outs), so idle clients cannot
  /// take every descriptor of the process.
  std::size_t max_connections = 256;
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
  /// Wakes the thread and joins it; connections not yet answered in full
  /// are closed.
  void stop();

  /// The bound port, 0 before a successful start.
  [[nodiscard]] std::uint16_t port() const noexcept { return bound_port_.load(); }

  /// The answer to the bytes of one read, and the route they took; the
  /// state answer reads the slots now.
  [[nodiscard]] std::string serve_bridge_request(std::string_view request, BridgeRoute& route) const;

 private:
  struct Connection;

  void bridge_thread_main(std::stop_token stop);
  void answer(Connection& connection, std::string_view request, std::chrono::steady_clock::time_point now) const;
  /// Writes what the connection takes now; true once it is done with.
  bool write_some(Connection& connection, std::chrono::steady_clock::time_point now);
  void finish_state_answer(bool written_whole);

  BridgeConfig config_;
  std::optional<BridgeListener> listener_;
  std::atomic<std::uint16_t> bound_port_{0};
  std::atomic<bool> state_served_{false};
  std::atomic<bool> loss_reported_{false};
  std::jthread thread_;  // last: stopped and joined before the listener goes
};

}  // namespace orvek::display
