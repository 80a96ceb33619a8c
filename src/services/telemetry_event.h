#pragma once
// One telemetry event as it is queued, uploaded and saved for the next run.
// Its JSON form keeps the keys in a fixed order and leaves out an optional
// field that is absent (a present empty text is written as "").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvek::services {

/// The known event types; nothing else is admitted from the pending file.
enum class EventType : std::uint8_t {
  AppOpen,
  LoginOk,
  WatchStarted,
  WatchHealth,
  WatchStopped,
  RigProfile,
  MatchCompleted,
  ErrorCodeCount,
  AiCallDurationMs,
  OcrFrameBudgetMs,
  RoundEndLatencyMs,
};

/// "app_open", "error_code_count", ...
[[nodiscard]] std::string_view event_type_name(EventType type) noexcept;
[[nodiscard]] std::optional<EventType> parse_event_type(std::string_view name) noexcept;
[[nodiscard]] std::span<const EventType> all_event_types() noexcept;

struct PendingEvent {
  EventType type = EventType::AppOpen;
  std::uint64_t ts = 0;  // ms since the Unix epoch when built; 0 before the epoch
  std::optional<std::uint64_t> value;
  std::optional<std::uint64_t> count;
  std::optional<std::string> code;
  std::optional<std::string> route;
  std::optional<std::uint32_t> round;
  /// Only on events saved to the pending file by another version.
  std::optional<std::string> app_version;
  /// Retryable upload failures so far; never written to JSON.
  std::uint8_t attempts = 0;

  friend bool operator==(const PendingEvent&, const PendingEvent&) = default;
};

/// An event of `type` stamped with the wall clock now, every optional field absent.
[[nodiscard]] PendingEvent make_event(EventType type);

/// {"type","ts","value","count","code","route","round","appVersion"}, in this order.
[[nodiscard]] core::OrderedJson event_json(const PendingEvent& event);

/// One line of the pending file, already trimmed. Errors ("event_unreadable"):
/// not one JSON object, `type` or `ts` missing, a field of the wrong type
/// (`value`, `count`, `ts` unsigned 64-bit, `round` unsigned 32-bit, texts
/// strings; null counts as absent), or an unknown type.
[[nodiscard]] Result<PendingEvent> parse_event_line(std::string_view line);

/// Only printable ASCII (32 to 126) kept, then at most 64 characters.
[[nodiscard]] std::string clean_code_text(std::string_view text);

/// The cap of the values that producers pass with error codes and latencies.
inline constexpr std::uint64_t kMaxEventValue = 600'000;

}  // namespace orvek::services
