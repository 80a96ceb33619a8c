#include "display/bridge_server.h"

#include <exception>
#include <utility>

#include "core/log.h"
#include "core/thread.h"

namespace orvek::display {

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
  while (!stop.stop_requested()) {
    auto connection = listener_->accept();
    if (!connection) {
      if (connection.error().code == "woken") return;
      continue;  // a failed accept is dropped; the next one may succeed
    }
    serve_bridge_connection(*connection);
  }
}

BridgeRoute BridgeServer::serve_bridge_connection(BridgeConnection& connection) {
  connection.set_read_timeout(config_.read_timeout);
  connection.set_send_timeout(config_.send_timeout);
  const std::string request = connection.read_once(kBridgeReadBytes);
  const BridgeRoute route = route_bridge_request(request, port());
  switch (route) {
    case BridgeRoute::preflight:
      (void)connection.write_all(bridge_preflight_answer());
      break;
    case BridgeRoute::page:
      (void)connection.write_all(bridge_page_answer(config_.page));
      break;
    case BridgeRoute::refused:
      (void)connection.write_all(bridge_refused_answer());
      break;
    case BridgeRoute::state:
      if (connection.write_all(bridge_state_answer(format_bridge_state(*config_.slots)))) {
        state_served_ = true;
      } else if (state_served_ && !loss_reported_.exchange(true) && config_.record_error_code) {
        // Once per server, and only after a poller was seen: a first poll
        // that fails says nothing about a lost widget.
        config_.record_error_code("widget_bridge_lost");
      }
      break;
  }
  return route;
}

}  // namespace orvek::display
