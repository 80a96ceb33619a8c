/*
 * Turns the bytes of one request into a route and builds the matching HTTP answer. Routing cuts
 * off the first line, checks the Host header among the lines after it, and only then looks at the
 * method and path. The caller picks the answer builder for the route; the page and state answers
 * share one formatter. No state is kept between calls, and the parsing works on views into the
 * caller's bytes.
 */
#include "display/bridge_http.h"

#include <optional>

#include <fmt/format.h>

#include "core/text.h"

namespace orvek::display {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lower(a) == core::ascii_lower(b);
}

// The next word after `pos`, moving `pos` past it; empty when none is left.
std::string_view next_word(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && core::is_ascii_space(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !core::is_ascii_space(line[pos])) ++pos;
  // At the end of the line start equals its size, which substr accepts, giving an empty word.
  return line.substr(start, pos - start);
}

// The value of the first Host header line among the header lines after the
// request line, or nothing when the bytes read carry none.
std::optional<std::string_view> host_header(std::string_view headers) {
  while (!headers.empty()) {
    const std::size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    // A last line without a newline is still examined: the rest becomes empty and the loop ends
    // after it. A Host value cut short by the read is therefore compared as it stands.
    headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the head
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equals_ignoring_case(core::trim_ascii(line.substr(0, colon)), "host")) {
      // The view points into the request bytes and is valid only as long as they are.
      return core::trim_ascii(line.substr(colon + 1));
    }
  }
  return std::nullopt;
}

bool is_own_host(std::string_view host, std::uint16_t port) {
  // The port must be present and equal: for port 8080 "LOCALHOST:8080" matches, while "localhost"
  // alone does not.
  const std::string suffix = ":" + std::to_string(port);
  return equals_ignoring_case(host, "127.0.0.1" + suffix) || equals_ignoring_case(host, "localhost" + suffix);
}

}  // namespace

BridgeRoute route_bridge_request(std::string_view request_bytes, std::uint16_t port) {
  const std::size_t lf = request_bytes.find('\n');
  std::string_view line = request_bytes.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (lf != std::string_view::npos) {
    const auto host = host_header(request_bytes.substr(lf + 1));
    // Checked before the method, so a preflight with a foreign Host is refused too.
    if (host && !is_own_host(*host, port)) return BridgeRoute::refused;
  }

  std::size_t pos = 0;
  const std::string_view method = next_word(line, pos);
  std::string_view target = next_word(line, pos);
  // An empty request has no target and so ends up on the page route.
  if (target.empty()) target = "/";
  // The query is ignored: "/index.html?v=2" routes as "/index.html".
  const std::string_view route = target.substr(0, target.find('?'));

  if (equals_ignoring_case(method, "OPTIONS")) return BridgeRoute::preflight;
  if (route == "/" || route == "/index.html" || route == "/overlay.html") return BridgeRoute::page;
  // Any other path gets the state, whatever the method, since only OPTIONS is told apart.
  return BridgeRoute::state;
}

std::string bridge_preflight_answer() {
  return "HTTP/1.1 204 No Content\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Content-Length: 0\r\n"
         "Connection: close\r\n"
         "\r\n";
}

namespace {

// The two 200 answers differ only in their type and in the order of two
// header lines; both orders are kept byte for byte.
std::string ok_answer(std::string_view type_and_cache_lines, std::string_view body) {
  // The length counts bytes, not characters, and must match the body appended below.
  std::string out = fmt::format("HTTP/1.1 200 OK\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n",
                                type_and_cache_lines, body.size());
  out.append(body);
  return out;
}

}  // namespace

std::string bridge_page_answer(std::string_view page) {
  return ok_answer(
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Access-Control-Allow-Private-Network: true\r\n",
      page);
}

std::string bridge_state_answer(std::string_view body) {
  return ok_answer(
      "Content-Type: application/json\r\n"
      "Access-Control-Allow-Private-Network: true\r\n"
      "Cache-Control: no-store\r\n",
      body);
}

std::string bridge_refused_answer() {
  return "HTTP/1.1 403 Forbidden\r\n"
         "Content-Length: 0\r\n"
         "Connection: close\r\n"
         "\r\n";
}

}  // namespace orvek::display
