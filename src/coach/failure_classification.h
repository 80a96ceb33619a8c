#pragma once
// How a refused answer or a failed send of a web-service call becomes an
// AiError, and the detailed code logs and telemetry use for it. Pure; any
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coach/ai_error.h"
#include "services/http_client.h"

namespace orvek::coach {

/// Carried by an HTTP-client failure that fits no other kind.
inline constexpr std::string_view kHttpClientFailureCode = "http_client_failed";

/// An answer whose status is not 2xx. `retry_after_secs` is the parsed
/// Retry-After header. A body that is not an error document classifies by
/// status alone.
[[nodiscard]] AiError classify_http_failure(std::uint16_t status, std::optional<std::uint64_t> retry_after_secs,
                                            std::string_view body);

/// A request that got no HTTP answer at all.
[[nodiscard]] AiError map_transport_error(const services::HttpError& error);

/// "network_dns", "network_tls", ... for a Network error, else the code name.
[[nodiscard]] std::string classify_transport_failure(const AiError& error);

}  // namespace orvek::coach
