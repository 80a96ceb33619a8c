#pragma once
// The texts of one health snapshot. The summary also travels as telemetry,
// so it is fitted to 64 characters: the essentials first (piece A), then the
// tick-outcome (B) and timer-variant (C) pieces as far as they fit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/health_counters.h"
#include "core/result.h"
#include "platform/system_sensors.h"

namespace orvek::capture {

inline constexpr std::size_t kSummaryLimit = 64;
/// A final summary leaves room for its " partial" mark.
inline constexpr std::size_t kFinalSummaryLimit = 56;

/// A, then B and C, or C alone, or B alone, whichever fits the limit; then cut
/// to the limit's number of whole characters when still too long; then
/// " partial" when final.
[[nodiscard]] std::string fit_health_summary(std::string_view a, std::string_view b, std::string_view c,
                                             bool is_final);

/// The summary of `counts` with the capture path, OCR class and score tail
/// (whose spaces are removed here).
[[nodiscard]] std::string build_health_summary(const HealthCounts& counts, std::string_view ocr_class,
                                               std::string_view tail, bool is_final);

/// The first `count` UTF-8 characters of `text` (a stray byte counts as one).
[[nodiscard]] std::string_view first_characters(std::string_view text, std::size_t count) noexcept;

/// " ws=<W>MB peak=<P>MB priv=<V>MB", whole MiB; " ws=? peak=? priv=?" when unread.
[[nodiscard]] std::string format_memory_text(const Result<platform::ProcessMemory>& memory);

/// " wgc_age_ms=<last>/<max> n=<n>", or " wgc_age_ms=-" without frames.
[[nodiscard]] std::string format_capture_latency_text(std::uint64_t frames, std::uint64_t last_ms,
                                                      std::uint64_t max_ms);

/// " tick_ms=<average>/<max> n=<n>", or " tick_ms=-" without ticks.
[[nodiscard]] std::string format_tick_time_text(std::uint64_t sum_ms, std::uint64_t max_ms, std::uint32_t count);

}  // namespace orvek::capture
