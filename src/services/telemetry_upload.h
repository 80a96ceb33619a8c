#pragma once
// Sends the queued telemetry to the web service in batches of at most 50,
// at most 10 batches per call, with the account's token. Each failure is
// sorted into "worth sending again" (the service was unreachable, or said
// to come back: 401, 403, 408, 429, 5xx) or "drop" (any other answer, or a
// failure after the request went out, which the service may have acted on).
// No event is sent more than three times by one process.
//
// The queue lock is held only to take a batch or put it back, so several
// flushes may run at once without sending an event twice, and producers
// keep pushing meanwhile.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/http_client.h"
#include "services/telemetry_event.h"

namespace orvek::services {

/// One plain line (no line feed) for standard error, which the runtime log
/// captures. Telemetry's own lines go there rather than through the log facade.
using PlainLineWriter = std::function<void(std::string_view line)>;

/// Writes the line and a line feed to the process's standard error.
[[nodiscard]] PlainLineWriter stderr_line_writer();

inline constexpr std::size_t kTelemetryBatchSize = 50;
inline constexpr int kTelemetryMaxBatches = 10;
inline constexpr std::uint8_t kTelemetryMaxAttempts = 3;

struct TelemetryUploadConfig {
  /// The web service's base address; nullopt: not configured, nothing is sent.
  std::function<std::optional<std::string>()> base_url;
  std::function<std::string()> app_version;
  std::function<std::string()> user_agent;
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds total_timeout{10'000};

  /// The program's settings, version and User-Agent.
  [[nodiscard]] static TelemetryUploadConfig from_settings();
};

/// The body of one batch: {"events":[...],"appVersion":"..."}.
[[nodiscard]] std::string telemetry_batch_body(const std::vector<PendingEvent>& batch, std::string_view app_version);

/// The warning text for a success answer that lists rejected events, or
/// nullopt when it lists none or does not parse: "rejected {n}/{batch}:
/// {reason}→{count} [{types}]; ..." with at most 5 groups of at most 5 types.
[[nodiscard]] std::optional<std::string> rejection_summary(std::string_view answer_body,
                                                           const std::vector<PendingEvent>& batch);

class TelemetryUploader {
 public:
  TelemetryUploader(HttpClient& http, PlainLineWriter write_line, TelemetryUploadConfig config);
  TelemetryUploader(const TelemetryUploader&) = delete;
  TelemetryUploader& operator=(const TelemetryUploader&) = delete;

  /// Events in batches the service answered with 2xx (listed rejections
  /// included). An empty token, or no configured address, sends nothing and
  /// leaves the queue as it is. Blocks its caller for at most 10 requests;
  /// `stop` abandons the request in flight. Any thread.
  std::uint64_t flush_telemetry(std::string_view token, std::stop_token stop = {});

 private:
  enum class BatchOutcome { Delivered, Stop };

  BatchOutcome send_batch(const std::string& url, std::string_view token, std::vector<PendingEvent> batch,
                          std::stop_token stop);
  void on_success(const HttpResponse& response, const std::vector<PendingEvent>& batch);
  void on_failure(const std::string& failure, bool retryable, std::vector<PendingEvent> batch);

  HttpClient& http_;
  PlainLineWriter write_line_;
  TelemetryUploadConfig config_;
};

}  // namespace orvek::services
