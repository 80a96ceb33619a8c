/*
 * Decides whether a request may reach the command transport. AccessPolicy::check compares the
 * address and origin headers first, then either spends the one-time sign-in code or looks for the
 * session secret among the cookies. The code is the only state that changes, and a mutex guards
 * it; the other members are const and are read without a lock. size_refusal_status is a separate
 * check on sizes alone.
 */
#include "shell/access_policy.h"

#include "shell/secret.h"

namespace orvek::shell {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Returns the first match as a view into `header`; has_secret relies on that to find where to
// resume. The pair is split at its first "=", so "b=x=y" has the value "x=y".
std::optional<std::string_view> find_cookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    const std::string_view pair = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
  }
  return std::nullopt;
}

AccessPolicy::AccessPolicy(std::uint16_t port, std::string secret, std::optional<std::string> sign_in_code)
    : origin_("http://127.0.0.1:" + std::to_string(port)),
      host_("127.0.0.1:" + std::to_string(port)),
      cookie_name_("orvek_session_" + std::to_string(port)),
      secret_(std::move(secret)),
      sign_in_code_(std::move(sign_in_code)) {}

std::string AccessPolicy::session_cookie() const {
  return cookie_name_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

bool AccessPolicy::sign_in_spent() const {
  std::lock_guard lock(code_mutex_);
  // Also true when no code was given at all.
  return !sign_in_code_.has_value();
}

bool AccessPolicy::spend_sign_in(std::string_view code) {
  std::lock_guard lock(code_mutex_);
  // Comparing and resetting under one lock lets only one of two simultaneous requests with the
  // right code succeed.
  if (!sign_in_code_ || !tokens_equal(*sign_in_code_, code)) return false;
  sign_in_code_.reset();
  return true;
}

bool AccessPolicy::has_secret(const std::vector<std::string_view>& cookie_headers) const {
  for (std::string_view header : cookie_headers) {
    // Every cookie of our name counts: a browser may hold a stale one too.
    std::string_view rest = header;
    while (const auto value = find_cookie(rest, cookie_name_)) {
      if (tokens_equal(*value, secret_)) return true;
      // Continues right after the value just tried, so each round moves forward and the loop ends.
      rest = rest.substr(static_cast<std::size_t>(value->data() + value->size() - rest.data()));
    }
  }
  return false;
}

// The order matters: the header checks come before the sign-in code, so a request from a foreign
// page cannot use the code up.
Verdict AccessPolicy::check(const RequestFacts& request) {
  if (!request.host || *request.host != host_) return {Decision::refuse, "host"};
  // A browser states the origin of every request that could change something;
  // "null" (sandboxed frames, files) is nobody we know.
  if (request.origin && *request.origin != origin_) return {Decision::refuse, "origin"};
  // "none" is what a browser sends when the user opens the address directly, as with a typed link.
  if (request.fetch_site && *request.fetch_site != "same-origin" && *request.fetch_site != "none") {
    return {Decision::refuse, "fetch_site"};
  }
  if (request.sign_in) {
    // Method and path are tested first, so a request of another kind leaves the code unspent. A
    // wrong code is refused even when the cookie is right.
    if (request.method == "GET" && request.path == "/" && spend_sign_in(*request.sign_in)) {
      return {Decision::sign_in, {}};
    }
    return {Decision::refuse, "sign_in_code"};
  }
  if (!has_secret(request.cookies)) return {Decision::refuse, "secret"};
  return {Decision::allow, {}};
}

int size_refusal_status(const RequestSize& size) {
  // The limits themselves are still accepted: 64 headers pass, 65 give 431.
  if (size.header_count > kMaxHeaderCount || size.header_bytes > kMaxHeaderBytes) return 431;
  if (size.has_transfer_encoding) return 411;
  if (size.content_length && *size.content_length > kMaxBodyBytes) return 413;
  return 0;
}

}  // namespace orvek::shell
