#pragma once
// What the local bridge answers to the bytes of one read.
//
// Pure text work, so every route and header rule is testable without a
// socket. The bridge reads a request once and never looks at later bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::display {

enum class BridgeRoute : std::uint8_t { preflight, page, state, refused };

/// Routes one request by its first line. A request that names a Host other
/// than 127.0.0.1:<port> or localhost:<port> is refused: a page on another
/// origin that rebinds its name to the loopback address would otherwise read
/// the coach's state. A request without any Host line (a silent client)
/// keeps its route.
[[nodiscard]] BridgeRoute route_bridge_request(std::string_view request_bytes, std::uint16_t port);

/// The 204 preflight answer (185 bytes, no body).
[[nodiscard]] std::string bridge_preflight_answer();
/// The 200 page answer around `page`, served unchanged.
[[nodiscard]] std::string bridge_page_answer(std::string_view page);
/// The 200 state answer around the state object `body`.
[[nodiscard]] std::string bridge_state_answer(std::string_view body);
/// The 403 answer to a foreign Host (no body).
[[nodiscard]] std::string bridge_refused_answer();

}  // namespace orvek::display
