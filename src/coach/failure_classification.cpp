/*
 * Sorts a failed web-service call into one AiError. An answer with a bad status goes through
 * classify_http_failure, which reads the body as an error document, then weighs status and error
 * code in a fixed order where the first match returns. A request without an answer goes through
 * map_transport_error, which looks only at the kind of failure and its text. That text stays
 * inside a Network error, and classify_transport_failure later searches it for a finer code.
 * Nothing here keeps state between calls.
 */
#include "coach/failure_classification.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "coach/answer_formats.h"
#include "coach/ai_error_texts.h"
#include "core/text.h"

namespace orvek::coach {
namespace {

using core::Json;

constexpr std::string_view kChallengePageMarker = "Vercel Security Checkpoint";
constexpr std::string_view kChallengeMessage =
    "Sunucunun otomatik koruması isteği geçici olarak engelledi. Birkaç dakika içinde kendiliğinden düzelir.";

// A plain, case-sensitive substring test, so callers lower the text first and write their needles
// in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [text](std::string_view needle) { return text.find(needle) != text.npos; });
}

// Members of `detail` of the wrong type count as absent.
const Json* member(const std::optional<Json>& detail, std::string_view name) {
  // The pointer returned below points into `detail`, so it is good only while that document lives
  // unchanged.
  if (!detail || !detail->is_object()) return nullptr;
  const auto found = detail->find(name);
  return found == detail->end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const std::optional<Json>& detail, std::string_view name) {
  const Json* value = member(detail, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> count_member(const std::optional<Json>& detail, std::string_view name) {
  const Json* value = member(detail, name);
  // A negative or fractional number counts as absent instead of being converted to a wrong count.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

QuotaExceeded quota_error(std::string msg, const std::optional<Json>& detail) {
  return QuotaExceeded{.used = count_member(detail, "used"),
                       .limit = count_member(detail, "limit"),
                       .message = std::move(msg),
                       .resets_at = string_member(detail, "resetsAt"),
                       .reason = string_member(detail, "reason")};
}

bool is_per_address_limit(std::string_view msg, std::string_view err, const std::optional<Json>& detail) {
  // When `kind` is a string it decides alone and the message is not looked at: "Daily" gives
  // false, "burst" gives true.
  if (const auto kind = string_member(detail, "kind")) {
    const std::string lower = core::ascii_lower(*kind);
    return lower != "daily" && lower != "quota";
  }
  // `err` arrives already lowered, so only the message needs it. The space keeps a needle from
  // matching across the join of the two texts.
  const std::string text = core::ascii_lower(msg) + " " + std::string(err);
  return !contains_any(text, {"daily", "quota", "günlük"});
}

}  // namespace

AiError classify_http_failure(std::uint16_t status, std::optional<std::uint64_t> retry_after_secs,
                              std::string_view body) {
  // If the body cannot be read, this stays empty: no code below matches, and the status decides,
  // helped only by the raw-body search for the challenge page.
  ErrorResponse response;
  if (auto parsed = read_error_response_json(body)) response = std::move(*parsed);
  const std::string err = core::ascii_lower(core::trim_ascii(response.error));
  std::string msg(core::trim_ascii(response.message));

  if (status == 401) return AuthExpired{std::move(msg)};
  if (status == 402) return quota_error(std::move(msg), response.detail);
  // Searches the raw body, because the challenge page need not parse as an error document. Without
  // this case such a 403 would end as Unexpected.
  if (status == 403 && body.find(kChallengePageMarker) != body.npos) {
    return Unavailable{std::string(kChallengeMessage), std::string(detail::kChallengeCode)};
  }
  // Must come before the 429 test, so that a used-up quota sent with status 429 is not reported as
  // a passing rate limit.
  if (err == "quota_exceeded") return quota_error(std::move(msg), response.detail);
  if (status == 429) {
    // Worked out before the return, because braced initialisers run left to right and `msg` would
    // already be moved from.
    const bool per_address = is_per_address_limit(msg, err, response.detail);
    return RateLimited{retry_after_secs, std::move(msg), per_address};
  }
  if (err == "ai_timeout" || err == "ai_unavailable" || err == "ai_upstream_error") {
    return Unavailable{std::move(msg), err};
  }
  // Status 429 has returned above, so this serves the same condition sent under another status,
  // such as 503.
  if (err == "ai_rate_limit") return RateLimited{retry_after_secs, std::move(msg), true};
  if (err == "ai_invalid_json" || err == "ai_invalid_shape" || err == "ai_empty_response") {
    return InvalidResponse{std::move(msg), err};
  }

  // An unreadable 502 body gives Unavailable with "http_502", and an unreadable 404 gives
  // Unexpected with "http_404".
  std::string code = err.empty() ? fmt::format("http_{}", status) : err;
  if (status >= 500 && status <= 599) return Unavailable{std::move(msg), std::move(code)};
  if (status == 400 || status == 413 || status == 422) return Rejected{std::move(msg), std::move(code), status};
  return Unexpected{std::move(msg), std::move(code)};
}

AiError map_transport_error(const services::HttpError& error) {
  // The client gives one text per failure; it has no chain of causes.
  const std::string& detail = error.text;
  switch (error.kind) {
    case services::HttpFailureKind::Timeout:
      return Timeout{detail};
    case services::HttpFailureKind::Connect:
      // The connection time limit is reported as a failed connect; it is a
      // time-out all the same.
      if (detail.starts_with("Timeout was reached")) return Timeout{detail};
      return Network{detail};
    case services::HttpFailureKind::Transfer:
      return Network{detail};
    case services::HttpFailureKind::ClientBuild:
    case services::HttpFailureKind::Cancelled:
      break;
  }
  return Unexpected{detail, std::string(kHttpClientFailureCode)};
}

std::string classify_transport_failure(const AiError& error) {
  const auto* network = std::get_if<Network>(&error);
  if (network == nullptr) return ai_error_code_name(error);

  struct NeedleGroup {
    std::initializer_list<std::string_view> needles;
    std::string_view code;
  };
  // Tested in order: the first group with a match decides.
  static const std::array<NeedleGroup, 7> kGroups{{
      {{"dns error"}, "network_dns"},
      {{"certificate", "tls", "ssl", "schannel", "handshake", "sec_e_"}, "network_tls"},
      {{"os error 10061", "actively refused", "connection refused"}, "network_refused"},
      {{"os error 10054", "connection reset", "forcibly closed"}, "network_reset"},
      {{"proxy"}, "network_proxy"},
      {{"tcp connect error"}, "network_connect"},
      {{"failed to read", "decoding response body"}, "network_body"},
  }};
  const std::string text = core::ascii_lower(network->detail);
  // "tcp connect error: connection refused" matches two groups and yields "network_refused",
  // because that group stands before "network_connect".
  for (const NeedleGroup& group : kGroups) {
    if (contains_any(text, group.needles)) return std::string(group.code);
  }
  return "network_other";
}

}  // namespace orvek::coach
