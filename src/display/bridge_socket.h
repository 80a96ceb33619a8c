#pragma once
// The few socket operations the local bridge needs, behind a portable face;
// the OS calls live in bridge_socket_<os>.cpp. Nothing here blocks except
// BridgeListener::wait, so one thread can serve many connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvek::display {

/// One accepted connection, in non-blocking mode; closed (plain close) when
/// destroyed.
class BridgeConnection {
 public:
  explicit BridgeConnection(int handle) noexcept : handle_(handle) {}
  BridgeConnection(BridgeConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  BridgeConnection& operator=(BridgeConnection&& other) noexcept;
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;
  ~BridgeConnection();

  /// One read of at most `max_bytes` of what has arrived. Nothing when no
  /// byte is there yet; "" when the peer hung up or the read failed.
  [[nodiscard]] std::optional<std::string> read_now(std::size_t max_bytes) noexcept;
  /// Writes what the system takes now, repeating interrupted writes: the
  /// count taken, 0 when its buffer is full. Fails with "write_failed" when
  /// the peer is gone or a write accepted zero bytes.
  [[nodiscard]] Result<std::size_t> write_now(std::string_view bytes) noexcept;

 private:
  friend class BridgeListener;
  int handle_;
};

/// One connection that a wait watches, and whether it became ready.
struct BridgeInterest {
  const BridgeConnection* connection = nullptr;
  /// Ready to take bytes rather than to give them.
  bool wants_write = false;
  /// Set by the wait: readable, writable, hung up or failed.
  bool ready = false;
};

/// What a wait found besides the interests it marked.
struct BridgeWaitResult {
  bool has_connection = false;
  bool woken = false;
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

  /// Waits until one of `interests` is ready, a connection waits to be taken
  /// (only when `with_listener`), wake() was called, or `timeout` (none: no
  /// limit) ran out. Fails with "wait_failed".
  [[nodiscard]] Result<BridgeWaitResult> wait(std::span<BridgeInterest> interests, bool with_listener,
                                              std::optional<std::chrono::milliseconds> timeout);
  /// Takes the next waiting connection without waiting: nothing when none is
  /// waiting; "accept_failed" on an accept error.
  [[nodiscard]] Result<std::optional<BridgeConnection>> accept_now();
  /// Makes a running or later wait() report `woken`. Any thread.
  void wake() noexcept;

 private:
  BridgeListener(int handle, int wake_handle, std::uint16_t port) noexcept
      : handle_(handle), wake_handle_(wake_handle), port_(port) {}

  int handle_;
  int wake_handle_;
  std::uint16_t port_;
};

}  // namespace orvek::display
