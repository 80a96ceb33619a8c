#pragma once
// Who may talk to the command transport. The transport listens on loopback,
// where any local program and any web page the user opens can reach it, so
// every request must come to our exact address (no DNS-rebound names), from
// our own origin (no other page), and carry the per-launch secret.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::shell {

/// What the checks read from one request. Absent headers are nullopt.
struct RequestFacts {
  std::string_view method;
  std::string_view path;
  /// The "signin" query parameter, when the request has one.
  std::optional<std::string_view> sign_in;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  /// Sec-Fetch-Site: the browser's word on where a request without an
  /// Origin header comes from.
  std::optional<std::string_view> fetch_site;
  /// Every Cookie header's value.
  std::vector<std::string_view> cookies;
};

enum class Decision {
  allow,
  /// The one-time sign-in link was used: hand out the session cookie.
  sign_in,
  refuse,
};

struct Verdict {
  Decision decision = Decision::refuse;
  /// Why a request was refused, for the log: "host", "origin", "fetch_site",
  /// "sign_in_code" or "secret". Never the secret itself.
  std::string_view reason;
};

class AccessPolicy {
 public:
  /// `sign_in_code` is given only when the shell runs without windows.
  AccessPolicy(std::uint16_t port, std::string secret, std::optional<std::string> sign_in_code);
  AccessPolicy(const AccessPolicy&) = delete;
  AccessPolicy& operator=(const AccessPolicy&) = delete;

  /// "http://127.0.0.1:PORT"
  [[nodiscard]] const std::string& origin() const { return origin_; }
  /// Cookies are shared by all ports of a host, so the name carries ours.
  [[nodiscard]] const std::string& cookie_name() const { return cookie_name_; }
  [[nodiscard]] const std::string& secret() const { return secret_; }
  /// The Set-Cookie value that hands the secret to a signed-in browser.
  [[nodiscard]] std::string session_cookie() const;

  /// Decides one request; any thread. A right sign-in code is spent by the
  /// call that sees it, so exactly one request ever gets Decision::sign_in.
  [[nodiscard]] Verdict check(const RequestFacts& request);

  [[nodiscard]] bool sign_in_spent() const;

 private:
  [[nodiscard]] bool has_secret(const std::vector<std::string_view>& cookie_headers) const;
  [[nodiscard]] bool spend_sign_in(std::string_view code);

  const std::string origin_;
  const std::string host_;
  const std::string cookie_name_;
  const std::string secret_;
  mutable std::mutex code_mutex_;
  std::optional<std::string> sign_in_code_;
};

/// The value of cookie `name` in one Cookie header ("a=1; b=2"), if present.
[[nodiscard]] std::optional<std::string_view> find_cookie(std::string_view header, std::string_view name);

inline constexpr std::size_t kMaxHeaderCount = 64;
inline constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct RequestSize {
  std::size_t header_count = 0;
  /// Names and values together.
  std::size_t header_bytes = 0;
  std::optional<std::uint64_t> content_length;
  /// A Transfer-Encoding on a request: its body has no length to check up front.
  bool has_transfer_encoding = false;
};

/// 0 when the request may be read, else the HTTP status that refuses it:
/// 431 (headers), 413 (body), 411 (a body without a length).
[[nodiscard]] int size_refusal_status(const RequestSize& size);

}  // namespace orvek::shell
