#include "shell/deadline_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"

namespace orvek::shell {

namespace {

using DeadlineClock = std::chrono::steady_clock;

enum class SocketWait { ready, timed_out, stopping, failed };

// Waits up to `wait` for `events` on the socket, or for the stop wake-up
// (`wake_fd` -1: none).
SocketWait wait_on_socket(int sock, short events, int wake_fd, std::chrono::milliseconds wait) {
  std::array<pollfd, 2> fds{pollfd{sock, events, 0}, pollfd{wake_fd, POLLIN, 0}};
  const auto until = DeadlineClock::now() + wait;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - DeadlineClock::now()).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return SocketWait::failed;
    if (fds[1].revents != 0) return SocketWait::stopping;
    if (ready > 0) return SocketWait::ready;  // an error or hang-up too: the next call on the socket tells
    if (DeadlineClock::now() >= until) return SocketWait::timed_out;
  }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                       : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0 || address.ss_family != AF_INET) return;
  const auto& in = reinterpret_cast<const sockaddr_in&>(address);
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) != nullptr) ip = text;
  port = ntohs(in.sin_port);
}

// One connection's bytes for the library's request reader. Every read waits
// at most the silence limit and never past the current request's deadline;
// once a read gives up the connection is done. What arrives beyond one
// request stays buffered for the next on the same connection.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, const ConnectionLimits& limits, int wake_fd)
      : sock_(sock), limits_(limits), wake_fd_(wake_fd) {}

  /// Waits up to the silence limit for the next request's first byte and
  /// starts that request's deadline; false when none came.
  bool next_request() {
    answered_close_ = false;
    if (offset_ == filled_ && wait_on_socket(sock_, POLLIN, wake_fd_, limits_.silence) != SocketWait::ready) return false;
    deadline_ = DeadlineClock::now() + limits_.request;
    return true;
  }
  /// The current request was answered with "Connection: close". The library
  /// sends that header but would go on reading: after a refusal whose body
  /// was never read (a 411 for a chunked upload, a 413, a 403) the body's
  /// bytes would be taken for the next request.
  [[nodiscard]] bool answered_close() const { return answered_close_; }
  /// A read of the current request gave up: silence, its deadline, the stop
  /// or the socket's end.
  [[nodiscard]] bool abandoned() const { return abandoned_; }
  [[nodiscard]] bool past_deadline() const { return past_deadline_; }

  bool is_readable() const override { return offset_ < filled_ || wait_readable(); }

  bool is_writable() const override {
    return wait_on_socket(sock_, POLLOUT, -1, limits_.write) == SocketWait::ready && peer_still_there();
  }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ == filled_) {
      if (!wait_readable()) return -1;
      ssize_t got = -1;
      while ((got = ::recv(sock_, buffer_.data(), buffer_.size(), 0)) < 0 && errno == EINTR) {
      }
      if (got <= 0) {
        abandoned_ = true;
        return got;
      }
      offset_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const std::size_t taken = std::min(size, filled_ - offset_);
    std::memcpy(ptr, buffer_.data() + offset_, taken);
    offset_ += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    note_response_head(std::string_view(ptr, size));
    ssize_t sent = -1;
    while ((sent = ::send(sock_, ptr, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  bool wait_readable() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - DeadlineClock::now());
    if (left.count() <= 0) {
      past_deadline_ = abandoned_ = true;
      return false;
    }
    const SocketWait got = wait_on_socket(sock_, POLLIN, wake_fd_, std::min(limits_.silence, left));
    if (got == SocketWait::ready) return true;
    abandoned_ = true;
    past_deadline_ = got == SocketWait::timed_out && left <= limits_.silence;
    return false;
  }

  // The library writes a response's status line and headers in one piece.
  void note_response_head(std::string_view bytes) {
    if (!bytes.starts_with("HTTP/1.")) return;
    std::string head(bytes.substr(0, bytes.find("\r\n\r\n")));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head.find("\r\nconnection: close") != std::string::npos) answered_close_ = true;
  }

  // As the library does before each write: a peer that has closed its end
  // is gone, and an event stream to it ends at its next line.
  bool peer_still_there() const {
    char byte = 0;
    const ssize_t got = ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }

  const socket_t sock_;
  const ConnectionLimits& limits_;
  const int wake_fd_;
  DeadlineClock::time_point deadline_{};
  mutable bool abandoned_ = false;
  mutable bool past_deadline_ = false;
  bool answered_close_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace

bool DeadlineServer::process_and_close_socket(socket_t sock) {
  bool served = false;
  {
    DeadlineStream stream(sock, limits_, wake_fd_);
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      if (!stream.next_request()) break;
      bool closed_by_request = false;
      served = process_request(stream, left == 1, closed_by_request, nullptr);
      // The library answers a request it could not read with "bad request"
      // and would then wait for another; a connection that gave up is closed.
      if (!served || closed_by_request || stream.abandoned() || stream.answered_close()) break;
    }
    if (stream.past_deadline()) {
      log::debug("shell", "closed a connection whose request was still arriving after {} ms", limits_.request.count());
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace orvek::shell
