#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "display/bridge_socket.h"

namespace orvek::display {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

int poll_timeout_ms(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return -1;
  if (timeout->count() <= 0) return 0;
  return timeout->count() > INT_MAX ? INT_MAX : static_cast<int>(timeout->count());
}

}  // namespace

BridgeConnection& BridgeConnection::operator=(BridgeConnection&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

BridgeConnection::~BridgeConnection() {
  if (handle_ >= 0) ::close(handle_);
}

std::optional<std::string> BridgeConnection::read_now(std::size_t max_bytes) noexcept {
  try {
    std::string buffer(max_bytes, '\0');
    ssize_t n = -1;
    do {
      n = ::recv(handle_, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n <= 0) return std::string();
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  } catch (...) {
    return std::string();
  }
}

Result<std::size_t> BridgeConnection::write_now(std::string_view bytes) noexcept {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    // MSG_NOSIGNAL: a client that hung up must cost a failed write, not the process.
    const ssize_t n = ::send(handle_, bytes.data() + taken, bytes.size() - taken, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return fail("write_failed", errno_text(errno));
    if (n == 0) return fail("write_failed", "the write accepted zero bytes");
    taken += static_cast<std::size_t>(n);
  }
  return taken;
}

Result<BridgeListener> BridgeListener::bind_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  // A burst of pollers (or of idle clients) waits in the queue rather than
  // having its connects dropped and retried a second later.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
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

Result<BridgeWaitResult> BridgeListener::wait(std::span<BridgeInterest> interests, bool with_listener,
                                              std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> fds;
  try {
    fds.reserve(interests.size() + 2);
  } catch (...) {
    return fail("wait_failed", "out of memory");
  }
  fds.push_back({wake_handle_, POLLIN, 0});
  // A negative descriptor is skipped by poll: the listener rests while the
  // server holds as many connections as it will.
  fds.push_back({with_listener ? handle_ : -1, POLLIN, 0});
  for (const BridgeInterest& interest : interests) {
    fds.push_back({interest.connection->handle_, static_cast<short>(interest.wants_write ? POLLOUT : POLLIN), 0});
  }
  int ready = -1;
  do {
    ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(timeout));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fail("wait_failed", errno_text(errno));
  BridgeWaitResult result;
  result.woken = (fds[0].revents & POLLIN) != 0;
  result.has_connection = with_listener && fds[1].revents != 0;
  for (std::size_t i = 0; i < interests.size(); ++i) interests[i].ready = fds[i + 2].revents != 0;
  return result;
}

Result<std::optional<BridgeConnection>> BridgeListener::accept_now() {
  int fd = -1;
  do {
    fd = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::optional<BridgeConnection>();
  if (fd < 0) return fail("accept_failed", errno_text(errno));
  return std::optional<BridgeConnection>(BridgeConnection(fd));
}

void BridgeListener::wake() noexcept {
  const std::uint64_t one = 1;
  (void)!::write(wake_handle_, &one, sizeof one);
}

}  // namespace orvek::display
