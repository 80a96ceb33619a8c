#pragma once
// The few socket operations the local bridge needs, behind a portable face;
// the OS calls live in bridge_socket_<os>.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvek::display {

/// One accepted connection; closed (plain close) when destroyed.
class BridgeConnection {
 public:
  explicit BridgeConnection(int handle) noexcept : handle_(handle) {}
  BridgeConnection(BridgeConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  BridgeConnection& operator=(BridgeConnection&&) = delete;
  BridgeConnection(const BridgeConnection&) = delete;
  ~BridgeConnection();

  /// Failures are ignored: the bridge then waits as the system does.
  void set_read_timeout(std::chrono::milliseconds timeout) noexcept;
  void set_send_timeout(std::chrono::milliseconds timeout) noexcept;
  /// One read of at most `max_bytes`; a failed or timed-out read gives "".
  [[nodiscard]] std::string read_once(std::size_t max_bytes) noexcept;
  /// Writes everything, repeating interrupted writes. False when the peer is
  /// gone, the send time-out ran out, or a write accepted zero bytes.
  [[nodiscard]] bool write_all(std::string_view bytes) noexcept;

 private:
  int handle_;
};

/// A TCP listener on 127.0.0.1 that another thread can wake.
class BridgeListener {
 public:
  /// Port 0 takes a free port (tests); the program passes its fixed port.
  /// Fails with "bind_failed" and the system's text.
  [[nodiscard]] static Result<BridgeListener> bind_loopback(std::uint16_t port);

  BridgeListener(BridgeListener&& other) noexcept;
  BridgeListener& operator=(BridgeListener&&) = delete;
  BridgeListener(const BridgeListener&) = delete;
  ~BridgeListener();

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

  /// Waits for the next connection. Fails with "accept_failed" on an accept
  /// error and with "woken" once wake() was called (and on every later call).
  [[nodiscard]] Result<BridgeConnection> accept();
  /// Makes a waiting or later accept() return "woken". Any thread.
  void wake() noexcept;

 private:
  BridgeListener(int handle, int wake_handle, std::uint16_t port) noexcept
      : handle_(handle), wake_handle_(wake_handle), port_(port) {}

  int handle_;
  int wake_handle_;
  std::uint16_t port_;
};

}  // namespace orvek::display
