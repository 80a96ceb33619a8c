#pragma once
// The program's HTTPS client towards its outside services. One request, one
// fresh connection, nothing kept between calls. The rules every request
// obeys live here rather than in each caller:
//  - only https:// addresses (plain http only to the loopback stubs of tests),
//    with the peer's certificate and host name checked;
//  - redirects are never followed, so the Authorization header can only ever
//    reach the address the caller named (a 3xx comes back as an answer);
//  - a connection time limit and a total time limit;
//  - header values and the bearer token never reach a log line, only lengths.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace orvek::services {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "POST";  // "GET", "POST", ...
  std::string url;
  std::string body;
  std::string content_type;  // empty: no Content-Type header
  std::string bearer_token;  // empty: no Authorization header
  std::string user_agent;
  std::vector<HttpHeader> headers;  // further headers, sent as given
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds total_timeout{10'000};
  std::size_t max_response_bytes = 16u << 20;
  /// A stop request abandons the request at once.
  std::stop_token stop;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  /// The answer's headers in arrival order, names as the server spelled them.
  std::vector<HttpHeader> headers{};

  /// The value of the first header of that name (case-insensitive), if any.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailureKind : std::uint8_t {
  ClientBuild,  // the request could not be set up; nothing left the program
  Connect,      // name lookup, TCP, TLS or the connection time limit: the request was never sent
  Timeout,      // the total time limit passed after the request was sent
  Transfer,     // the connection broke, or the answer was malformed or too large, after sending
  Cancelled,    // the caller's stop token fired
};

struct HttpError {
  HttpFailureKind kind = HttpFailureKind::Transfer;
  /// Whether the request went out on an open connection, so the service may
  /// have acted on it. False for ClientBuild and Connect, either for Cancelled.
  bool request_sent = false;
  /// Readable cause for logs; holds no header value.
  std::string text;
};

using HttpResult = tl::expected<HttpResponse, HttpError>;

/// The text of a Transfer failure for an answer over max_response_bytes.
inline constexpr std::string_view kAnswerTooLargeText = "answer larger than ";

[[nodiscard]] inline bool is_answer_too_large(const HttpError& error) noexcept {
  return error.kind == HttpFailureKind::Transfer && std::string_view(error.text).starts_with(kAnswerTooLargeText);
}

class HttpClient {
 public:
  HttpClient() = default;
  virtual ~HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends one request on a new connection and waits for the whole answer.
  /// Any thread, several at once. An answer of any status is a value; only
  /// the failures above come back as errors.
  [[nodiscard]] virtual HttpResult send(const HttpRequest& request) = 0;
};

/// libcurl with TLS.
[[nodiscard]] std::unique_ptr<HttpClient> make_curl_http_client();

/// The checks every implementation makes before anything is sent: an
/// allowed address, a known method, positive time limits, and header texts
/// (token included) free of control characters, which could otherwise
/// smuggle further headers in. The error is of kind ClientBuild.
[[nodiscard]] tl::expected<void, HttpError> check_http_request(const HttpRequest& request);

/// The scheme, host and path of `url` for a log line: user information and
/// the query are left out, since either may carry a secret.
[[nodiscard]] std::string url_for_log(std::string_view url);

/// Seconds since the Unix epoch of an HTTP date (IMF-fixdate, the RFC 850
/// form or the asctime form), or nullopt when the text is none of them.
[[nodiscard]] std::optional<std::int64_t> parse_http_date(std::string_view text);

/// "503 Service Unavailable": the status, a space and its standard reason
/// phrase, or "<unknown status code>" for a status without one.
[[nodiscard]] std::string status_text(int status);

}  // namespace orvek::services
