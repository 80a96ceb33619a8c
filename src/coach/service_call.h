#pragma once
// What the vision, warm-up and match-report requests share: where the web
// service is, how one attempt is built, and how an answer that is not 2xx is
// read (its Retry-After and its body) before it is classified.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "coach/ai_error.h"
#include "services/http_client.h"

namespace orvek::coach {

inline constexpr std::chrono::milliseconds kServiceConnectTimeout{8'000};
inline constexpr std::chrono::milliseconds kServiceTotalTimeout{75'000};
inline constexpr std::string_view kChallengeText = "Vercel Security Checkpoint";
inline constexpr std::string_view kNoTokenMessage = "No auth token provided";

/// The web service as one call sees it. A fresh `http` per call is the
/// program's rule; tests hand in a recording one.
struct ServiceEndpoint {
  services::HttpClient* http = nullptr;
  std::string base_url;  // empty: not configured, nothing is sent
  std::string user_agent;
};

/// The configured service address and the program's User-Agent over `http`.
[[nodiscard]] ServiceEndpoint program_endpoint(services::HttpClient& http);

/// The error of a call made while the service address is not configured;
/// says so in the log once per process.
[[nodiscard]] AiError service_not_configured();

/// A POST of a JSON body with the Bearer token, the User-Agent and the
/// connect and total time limits.
[[nodiscard]] services::HttpRequest service_post(const ServiceEndpoint& endpoint, std::string_view path,
                                                 std::string body, std::string_view token);

/// A Retry-After value: whole seconds (optionally with "+"), else an HTTP
/// date counted from `now_unix_s` (0 for a date in the past); nullopt for
/// anything else.
[[nodiscard]] std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now_unix_s);

/// The seconds of the answer's Retry-After on the wall clock, read only when
/// the value is printable ASCII or tabs.
[[nodiscard]] std::optional<std::uint64_t> retry_after_of(const services::HttpResponse& response);

/// A send that got no usable answer: an answer over the size cap is an
/// invalid response, everything else goes through map_transport_error.
[[nodiscard]] AiError transport_failure(const services::HttpError& error);

/// A 403 that is the hosting platform's security challenge page.
[[nodiscard]] bool is_challenge(int status, std::string_view body) noexcept;

}  // namespace orvek::coach
