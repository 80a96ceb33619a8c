#include "display/bridge_server.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/thread.h"

namespace orvek::display {

using BridgeClock = std::chrono::steady_clock;

// One accepted connection on its way from the request to the closed socket.
struct BridgeServer::Connection {
  explicit Connection(BridgeConnection accepted) : socket(std::move(accepted)) {}

  BridgeConnection socket;
  // While reading: when the request counts as empty. While writing: when an
  // answer that made no progress is given up.
  BridgeClock::time_point deadline;
  bool is_writing = false;
  BridgeRoute route = BridgeRoute::page;
  std::string answer;
  std::size_t sent = 0;
};

BridgeServer::BridgeServer(BridgeConfig config) : config_(std::move(config)) {}

BridgeServer::~BridgeServer() { stop(); }

bool BridgeServer::start_bridge() {
  if (listener_) return false;
  auto listener = BridgeListener::bind_loopback(config_.port);
  if (!listener) {
    log::warn("bridge", "bind 127.0.0.1:{} failed ({}) — widget bridge disabled", config_.port,
              listener.error().detail);
    return false;
  }
  listener_.emplace(std::move(*listener));
  bound_port_ = listener_->port();
  log::info("bridge", "widget state bridge listening on 127.0.0.1:{}", listener_->port());
  try {
    thread_ = core::start_thread("orvek-bridge", [this](std::stop_token stop) { bridge_thread_main(stop); });
  } catch (const std::exception& e) {
    log::warn("bridge", "listener thread spawn failed ({}) — widget bridge disabled", e.what());
    listener_.reset();
    bound_port_ = 0;
    return false;
  }
  return true;
}

void BridgeServer::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  listener_.reset();
}

void BridgeServer::bridge_thread_main(std::stop_token stop) {
  // Registered here, on the thread that waits, so a stop requested before
  // the wait began still wakes it (the wake stays signalled).
  std::stop_callback wake(stop, [this] { listener_->wake(); });
  std::vector<Connection> open;
  std::vector<BridgeInterest> interests;
  const std::size_t cap = std::max<std::size_t>(config_.max_connections, 1);
  while (!stop.stop_requested()) {
    interests.clear();
    std::optional<BridgeClock::time_point> next_deadline;
    for (const Connection& connection : open) {
      interests.push_back({&connection.socket, connection.is_writing, false});
      next_deadline = next_deadline ? std::min(*next_deadline, connection.deadline) : connection.deadline;
    }
    std::optional<std::chrono::milliseconds> timeout;
    if (next_deadline) {
      timeout = std::chrono::ceil<std::chrono::milliseconds>(*next_deadline - BridgeClock::now());
    }
    const auto waited = listener_->wait(interests, open.size() < cap, timeout);
    if (!waited) {
      // Only a wait over too many descriptors or without memory fails; the
      // connections are given up so the next wait, over the listener alone,
      // can succeed.
      log::warn("bridge", "wait failed ({}) — {} connections dropped", waited.error().detail, open.size());
      open.clear();
      continue;
    }
    if (waited->woken) return;

    const auto now = BridgeClock::now();
    // Walked by index: a finished connection is swapped with the last one,
    // whose interest is swapped along, and the same index is looked at again.
    for (std::size_t i = 0; i < open.size();) {
      Connection& connection = open[i];
      bool done = false;
      if (!connection.is_writing && (interests[i].ready || now >= connection.deadline)) {
        // One read only; nothing there by the deadline reads as an empty request.
        std::optional<std::string> request = connection.socket.read_now(kBridgeReadBytes);
        if (request || now >= connection.deadline) {
          answer(connection, request.value_or(std::string()), now);
          done = write_some(connection, now);
        }
      } else if (connection.is_writing && interests[i].ready) {
        done = write_some(connection, now);
      } else if (connection.is_writing && now >= connection.deadline) {
        if (connection.route == BridgeRoute::state) finish_state_answer(false);
        done = true;
      }
      if (!done) {
        ++i;
        continue;
      }
      if (i + 1 != open.size()) {
        std::swap(open[i], open.back());
        std::swap(interests[i], interests.back());
      }
      open.pop_back();
      interests.pop_back();
    }

    if (!waited->has_connection) continue;
    while (open.size() < cap) {
      auto accepted = listener_->accept_now();
      // A failed accept is dropped; the next one may succeed.
      if (!accepted || !*accepted) break;
      Connection taken{std::move(**accepted)};
      taken.deadline = now + config_.read_timeout;
      open.push_back(std::move(taken));
    }
  }
}

std::string BridgeServer::serve_bridge_request(std::string_view request, BridgeRoute& route) const {
  route = route_bridge_request(request, port());
  switch (route) {
    case BridgeRoute::preflight:
      return bridge_preflight_answer();
    case BridgeRoute::page:
      return bridge_page_answer(config_.page);
    case BridgeRoute::refused:
      return bridge_refused_answer();
    case BridgeRoute::state:
      break;
  }
  return bridge_state_answer(format_bridge_state(*config_.slots));
}

void BridgeServer::answer(Connection& connection, std::string_view request, BridgeClock::time_point now) const {
  connection.answer = serve_bridge_request(request, connection.route);
  connection.is_writing = true;
  connection.sent = 0;
  connection.deadline = now + config_.send_timeout;
}

bool BridgeServer::write_some(Connection& connection, BridgeClock::time_point now) {
  const auto taken = connection.socket.write_now(std::string_view(connection.answer).substr(connection.sent));
  if (!taken) {
    // A failed write of the preflight or page answer is dropped silently.
    if (connection.route == BridgeRoute::state) finish_state_answer(false);
    return true;
  }
  if (*taken > 0) connection.deadline = now + config_.send_timeout;
  connection.sent += *taken;
  if (connection.sent < connection.answer.size()) return false;
  if (connection.route == BridgeRoute::state) finish_state_answer(true);
  return true;
}

void BridgeServer::finish_state_answer(bool written_whole) {
  if (written_whole) {
    state_served_ = true;
  } else if (state_served_ && !loss_reported_.exchange(true) && config_.record_error_code) {
    // Once per server, and only after a poller was seen: a first poll that
    // fails says nothing about a lost widget.
    config_.record_error_code("widget_bridge_lost");
  }
}

}  // namespace orvek::display
