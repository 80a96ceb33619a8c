/*
 * Builds the POST an AI call sends and turns a failed one into an AiError. A caller takes the
 * endpoint first, answers an empty address with service_not_configured, and otherwise sends what
 * service_post returns. A send without a usable answer goes through transport_failure; for a
 * refusal, retry_after_of reads the wait and is_challenge inspects the body. The once-flag behind
 * the log warning is the only state kept between calls.
 */
#include "coach/service_call.h"

#include <charconv>
#include <limits>
#include <mutex>

#include "coach/answer_formats.h"
#include "coach/failure_classification.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "services/settings.h"
#include "services/user_agent.h"

namespace orvek::coach {

ServiceEndpoint program_endpoint(services::HttpClient& http) {
  // An unset address becomes an empty base_url, which callers must test before sending. The
  // endpoint does not own `http`, so the client has to outlive it.
  return {&http, services::service_base_url().value_or(""), services::user_agent_text()};
}

AiError service_not_configured() {
  static std::once_flag said;
  // Concurrent calls may arrive here together; call_once lets one of them log, while each still
  // gets the error.
  std::call_once(said, [] {
    log::warn("orvek", "the web service address (ORVEK_SERVICE_URL) is not configured — no AI request is sent");
  });
  return Unexpected{"The web service address is not configured", "service_not_configured"};
}

services::HttpRequest service_post(const ServiceEndpoint& endpoint, std::string_view path, std::string body,
                                   std::string_view token) {
  services::HttpRequest request;
  request.method = "POST";
  // Trailing slashes go so that "host//" and "/x" join as "host/x". The path is appended as it is
  // and must bring its own leading slash.
  std::string_view base = endpoint.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  request.url = std::string(base) + std::string(path);
  request.body = std::move(body);
  request.content_type = "application/json";
  request.bearer_token = std::string(token);
  request.user_agent = endpoint.user_agent;
  request.connect_timeout = kServiceConnectTimeout;
  request.total_timeout = kServiceTotalTimeout;
  // The readers refuse a longer answer anyway; stopping the download there
  // keeps a runaway answer from filling memory first.
  request.max_response_bytes = kMaxAnswerBytes + 1;
  return request;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now_unix_s) {
  const std::string_view text = core::trim_ascii(value);
  if (text.empty()) return std::nullopt;
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  // A sign other than one leading "+", a fraction or a lone "+" fails this test and is tried as a
  // date instead.
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error == std::errc{} && end == digits.data() + digits.size()) return seconds;
    // Too large for 64 bits: it may still read as a date below (it will not).
  }
  const auto date = services::parse_http_date(text);
  if (!date) return std::nullopt;
  // Handled before the subtraction, whose negative result would turn into a huge unsigned wait.
  if (*date <= now_unix_s) return 0;
  return static_cast<std::uint64_t>(*date - now_unix_s);
}

std::optional<std::uint64_t> retry_after_of(const services::HttpResponse& response) {
  const auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  return parse_retry_after(*value, core::wall_clock_ms() / 1000);
}

AiError transport_failure(const services::HttpError& error) {
  if (error.kind == services::HttpFailureKind::ClientBuild) {
    return Unexpected{"HTTP client build failed: " + error.text, "client_build_failed"};
  }
  if (services::is_answer_too_large(error)) {
    return InvalidResponse{"Backend answer too large: " + error.text, "ai_response_too_large"};
  }
  return map_transport_error(error);
}

bool is_challenge(int status, std::string_view body) noexcept {
  // Both parts are needed: a 403 without the marker text is an ordinary refusal. The search is
  // case-sensitive.
  return status == 403 && body.find(kChallengeText) != std::string_view::npos;
}

}  // namespace orvek::coach
