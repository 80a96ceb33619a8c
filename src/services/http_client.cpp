/*
 * Decides whether a request may be sent at all, and turns addresses and status codes into text.
 * check_http_request runs the address, method, time limits and header texts through their tests
 * and returns at the first failure, which refuse builds as a ClientBuild error. Its address
 * message goes through url_for_log, so a refused address shows no user information or query. The
 * functions hold no state of their own.
 */
#include "services/http_client.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"
#include "services/settings.h"

namespace orvek::services {

namespace {

// Compared byte for byte, so "get" is refused.
constexpr std::array<std::string_view, 7> kMethods{"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

// Header names are RFC 9110 tokens; values are visible ASCII, UTF-8 bytes,
// spaces and tabs. CR and LF would end the header early and start another.
bool is_token_char(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

// An empty value passes, which is how an unset token or content type gets through.
bool is_header_value(std::string_view value) noexcept {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // fail the >= 0x20 test.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

tl::unexpected<HttpError> refuse(std::string text) {
  return tl::unexpected(HttpError{HttpFailureKind::ClientBuild, false, std::move(text)});
}

}  // namespace

tl::expected<void, HttpError> check_http_request(const HttpRequest& request) {
  if (!is_allowed_address(request.url)) {
    return refuse("address refused (https:// only, plain http only to the loopback): " + url_for_log(request.url));
  }
  if (std::find(kMethods.begin(), kMethods.end(), request.method) == kMethods.end()) {
    return refuse("unsupported method " + request.method);
  }
  // Zero is refused as well as a negative: libcurl reads a zero total limit as no limit.
  if (request.connect_timeout.count() <= 0 || request.total_timeout.count() <= 0) {
    return refuse("time limits must be positive");
  }
  if (!is_header_value(request.bearer_token) || !is_header_value(request.user_agent) ||
      !is_header_value(request.content_type)) {
    return refuse("a header value holds control characters");
  }
  for (const HttpHeader& header : request.headers) {
    // The empty test is needed because all_of is true for an empty range.
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) {
      // Only the length is reported, since the rejected name may itself hold line breaks that
      // would reach the log.
      return refuse("invalid header name of " + std::to_string(header.name.size()) + " bytes");
    }
    if (!is_header_value(header.value)) return refuse("a header value holds control characters");
  }
  return {};
}

std::string url_for_log(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "<not an address>";
  const std::string_view scheme = url.substr(0, scheme_end + 3);
  std::string_view rest = url.substr(scheme_end + 3);
  // The query goes first, so that a slash inside it is not taken for the start of the path.
  // find_first_of gives npos, the largest size, when nothing is found, and min turns that into the
  // full length.
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  const std::size_t path_start = std::min(rest.find('/'), rest.size());
  std::string_view authority = rest.substr(0, path_start);
  // Searched from the right and in the authority alone: with u:p@q@host/a@b the user part ends at
  // the second @, leaving host/a@b.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out(scheme);
  out += authority;
  out += rest.substr(path_start);
  return out;
}

// Both names are lowered for the comparison, and the value is returned as a copy. A header present
// with an empty value gives an empty string, not nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = core::ascii_lower(name);
  for (const HttpHeader& entry : headers) {
    if (core::ascii_lower(entry.name) == wanted) return entry.value;
  }
  return std::nullopt;
}

std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string out = std::to_string(status) + " ";
  // A linear search over the table; a code it lacks, such as 299, gives "299 <unknown status
  // code>".
  const auto* found = std::find_if(std::begin(kPhrases), std::end(kPhrases),
                                   [status](const auto& entry) { return entry.first == status; });
  out += found != std::end(kPhrases) ? found->second : std::string_view("<unknown status code>");
  return out;
}

}  // namespace orvek::services
