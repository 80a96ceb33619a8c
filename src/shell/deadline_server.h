#pragma once
// The command transport's HTTP server: the library's request handling, with
// connections read through a stream of our own. The library bounds each read
// by a silence limit but never a request as a whole, so a client that sends a
// byte just inside that limit would hold its connection, and its place under
// the connection cap, for as long as it likes.

#include <httplib.h>

#include <chrono>

namespace orvek::shell {

struct ConnectionLimits {
  /// How long a connection may stay silent, idle between requests or in the
  /// middle of one.
  std::chrono::milliseconds silence{2000};
  /// How long one request's head and body may take to arrive, counted from
  /// its first byte. Writing the answer is not counted, so an event stream is
  /// bounded only while its request is read.
  std::chrono::milliseconds request{4000};
  /// How long one write may wait for room in the socket.
  std::chrono::milliseconds write{5000};
};

class DeadlineServer final : public httplib::Server {
 public:
  /// `wake_fd` (an eventfd, or -1) becomes readable when the server stops;
  /// every wait for a client's bytes ends then.
  DeadlineServer(ConnectionLimits limits, int wake_fd) : limits_(limits), wake_fd_(wake_fd) {}

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ConnectionLimits limits_;
  const int wake_fd_;
};

}  // namespace orvek::shell
