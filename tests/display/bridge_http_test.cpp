/*
 * Checks, on plain strings with no socket, how a request's text is turned into a route and what
 * bytes each answer is made of. The routing tests pass the request and the bridge's own port to
 * route_bridge_request and compare the returned BridgeRoute. The answer tests compare whole
 * responses, so a header that is added, dropped or moved fails them.
 */
#include "display/bridge_http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek::display {
namespace {

// The request texts spell this port out in their Host lines, so change both together.
constexpr std::uint16_t kPort = 17893;

TEST(BridgeHttpTest, RoutesByFirstLineAndOwnHost) {
  struct Case {
    const char* name;
    std::string request;
    BridgeRoute expected;
  };
  // Begins with the CRLF that ends the request line and closes with the blank line that ends the
  // head.
  const std::string host = "\r\nHost: 127.0.0.1:17893\r\n\r\n";
  // A foreign Host outranks method and path: even OPTIONS and "/" are refused. A missing Host is
  // accepted, and one after the blank line is body and ignored. Paths match by exact case once the
  // query is cut, so /INDEX.HTML falls through to state, as unknown paths do.
  const std::vector<Case> cases = {
      {"options for state", "OPTIONS /state HTTP/1.1" + host, BridgeRoute::preflight},
      {"lower-case options", "options / HTTP/1.1" + host, BridgeRoute::preflight},
      {"options-like longer method", "OPTIONSX / HTTP/1.1" + host, BridgeRoute::page},
      {"root", "GET / HTTP/1.1" + host, BridgeRoute::page},
      {"index with query", "GET /index.html?mode=widget HTTP/1.1" + host, BridgeRoute::page},
      {"post overlay", "POST /overlay.html HTTP/1.1" + host, BridgeRoute::page},
      {"head root", "HEAD / HTTP/1.1" + host, BridgeRoute::page},
      {"method only", "GET", BridgeRoute::page},
      {"nothing read", "", BridgeRoute::page},
      {"white space only", " \t \r\n", BridgeRoute::page},
      {"upper-case index", "GET /INDEX.HTML HTTP/1.1" + host, BridgeRoute::state},
      {"trailing slash", "GET /overlay.html/ HTTP/1.1" + host, BridgeRoute::state},
      {"state with query", "GET /state?t=1 HTTP/1.1" + host, BridgeRoute::state},
      {"bare LF head", "GET /state HTTP/1.1\nHost: localhost:17893\n\n", BridgeRoute::state},
      {"localhost any case", "GET /state HTTP/1.1\r\nhost:  LocalHost:17893 \r\n\r\n", BridgeRoute::state},
      {"no host line", "GET /state HTTP/1.1\r\nAccept: */*\r\n\r\n", BridgeRoute::state},
      {"foreign host", "GET /state HTTP/1.1\r\nHost: evil.example:17893\r\n\r\n", BridgeRoute::refused},
      {"foreign host preflight", "OPTIONS /state HTTP/1.1\r\nHost: evil.example\r\n\r\n", BridgeRoute::refused},
      {"foreign host page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", BridgeRoute::refused},
      {"wrong port", "GET /state HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", BridgeRoute::refused},
      {"host only in body", "GET /state HTTP/1.1\r\n\r\nHost: evil.example\r\n", BridgeRoute::state},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(route_bridge_request(c.request, kPort), c.expected);
  }
}

TEST(BridgeHttpTest, HostFollowsTheBoundPort) {
  EXPECT_EQ(route_bridge_request("GET /state HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n\r\n", 4000), BridgeRoute::state);
  // The Host that passes for kPort is refused here, because the port compared is the argument,
  // 4000.
  EXPECT_EQ(route_bridge_request("GET /state HTTP/1.1\r\nHost: 127.0.0.1:17893\r\n\r\n", 4000),
            BridgeRoute::refused);
}

TEST(BridgeHttpTest, AnswersCarryTheirHeadersInOrder) {
  const std::string preflight = bridge_preflight_answer();
  EXPECT_EQ(preflight.size(), 185u);
  EXPECT_EQ(preflight,
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, "
            "OPTIONS\r\nAccess-Control-Allow-Private-Network: true\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  // The body is 10 characters but 11 bytes, as "é" takes two in UTF-8.
  EXPECT_EQ(bridge_page_answer("<p>é</p>\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Access-Control-Allow-Private-Network: true\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
            "<p>é</p>\r\n");

  // Content-Length counts UTF-8 bytes: "ş" is two.
  EXPECT_EQ(bridge_state_answer("{\"a\":\"ş\"}"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Private-Network: true\r\n"
            "Cache-Control: no-store\r\nContent-Length: 10\r\nConnection: close\r\n\r\n{\"a\":\"ş\"}");

  // Without this header a browser keeps the refusal unreadable to scripts of another origin.
  EXPECT_EQ(bridge_refused_answer().find("Access-Control-Allow-Origin"), std::string::npos);
}

}  // namespace
}  // namespace orvek::display
