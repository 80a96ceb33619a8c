#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "display/bridge_socket.h"

namespace orvek::display {
namespace {

timeval to_timeval(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return tv;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

BridgeConnection::~BridgeConnection() {
  if (handle_ >= 0) ::close(handle_);
}

void BridgeConnection::set_read_timeout(std::chrono::milliseconds timeout) noexcept {
  const timeval tv = to_timeval(timeout);
  (void)::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void BridgeConnection::set_send_timeout(std::chrono::milliseconds timeout) noexcept {
  const timeval tv = to_timeval(timeout);
  (void)::setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string BridgeConnection::read_once(std::size_t max_bytes) noexcept {
  try {
    std::vector<char> buffer(max_bytes, '\0');
    ssize_t n = -1;
    do {
      n = ::recv(handle_, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
  } catch (...) {
    return {};
  }
}

bool BridgeConnection::write_all(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a client that hung up must cost a failed write, not the process.
    const ssize_t n = ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<BridgeListener> BridgeListener::bind_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("bind_failed", errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bridge closes every connection it answers, so each answer leaves the
  // port in TIME_WAIT for a minute; without address reuse a program started
  // again within that minute finds its own port "in use" and runs without
  // the bridge. A port another program listens on still refuses the bind.
  const int reuse = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("bind_failed", errno_text(err));
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("bind_failed", errno_text(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("bind_failed", errno_text(err));
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(fd);
    return fail("bind_failed", errno_text(err));
  }
  return BridgeListener(fd, wake_fd, ntohs(addr.sin_port));
}

BridgeListener::BridgeListener(BridgeListener&& other) noexcept
    : handle_(other.handle_), wake_handle_(other.wake_handle_), port_(other.port_) {
  other.handle_ = -1;
  other.wake_handle_ = -1;
}

BridgeListener::~BridgeListener() {
  if (handle_ >= 0) ::close(handle_);
  if (wake_handle_ >= 0) ::close(wake_handle_);
}

Result<BridgeConnection> BridgeListener::accept() {
  pollfd fds[2] = {{handle_, POLLIN, 0}, {wake_handle_, POLLIN, 0}};
  int ready = -1;
  do {
    ready = ::poll(fds, 2, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fail("accept_failed", errno_text(errno));
  if ((fds[1].revents & POLLIN) != 0) return fail("woken");
  const int fd = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return fail("accept_failed", errno_text(errno));
  return BridgeConnection(fd);
}

void BridgeListener::wake() noexcept {
  const std::uint64_t one = 1;
  (void)!::write(wake_handle_, &one, sizeof one);
}

}  // namespace orvek::display
