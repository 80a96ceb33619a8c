#include "ocr/round_timer.h"

#include <string_view>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/region_recognizer.h"
#include "ocr/score_strip_reader.h"
#include "ocr/screen_regions.h"
#include "ocr/strip_parse.h"

namespace orvek::ocr {

namespace {

constexpr std::uint32_t kTimerUpscale = 3;
// A strip timer older than this is not extrapolated: the round may have
// stopped (spike, round end) without the strip being read again.
constexpr std::uint64_t kEstimateWindowMs = 10'000;

// Two strip texts in a row (the strip's crops of one frame) showing the same
// lone clock: one read alone can lose a score that stands beside it.
constexpr std::uint32_t kClockAloneReads = 2;

constexpr ScreenRegion kTimerRegion = *screen_region("round_timer");

bool valid_seconds(std::uint32_t s) { return s >= kMinTimerSeconds && s <= kMaxTimerSeconds; }

// The region holds the timer alone, and the engine often loses its colon,
// two small dots between large figures ("853" for "8:53"): three figures and
// nothing else are a minute and its seconds. The strip, where the scores
// stand beside the timer, never reads so.
std::optional<std::uint32_t> colonless_timer_seconds(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  if (first == std::string_view::npos || last - first != 2) return std::nullopt;
  const std::string_view figures = text.substr(first, 3);
  for (const char c : figures) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto value = [&](std::size_t i) { return static_cast<std::uint32_t>(figures[i] - '0'); };
  const std::uint32_t seconds = value(1) * 10 + value(2);
  if (seconds > 59) return std::nullopt;
  return value(0) * 60 + seconds;
}

}  // namespace

RoundTimerReading read_round_timer(const capture::CaptureFrame& frame) {
  RoundTimerReading reading;
  if (!frame.is_consistent()) return reading;
  const ScopedRegionFamily family(platform::OcrRegionFamily::timer);
  reading.raw_text =
      ocr_region_text(frame, kTimerRegion.x, kTimerRegion.y, kTimerRegion.w, kTimerRegion.h, kTimerUpscale);
  if (!reading.raw_text) return reading;
  auto seconds = parse_timer_seconds(*reading.raw_text);
  if (!seconds) seconds = colonless_timer_seconds(*reading.raw_text);
  if (seconds && valid_seconds(*seconds)) {
    log::info("ocr-timer", "Round timer (bölge, katı): {}s", *seconds);
    reading.found = true;
    reading.seconds = *seconds;
  }
  return reading;
}

RoundTimerEstimate round_timer_estimate(bool timer_not_live) {
  const auto now = static_cast<std::uint64_t>(core::monotonic_ms());
  auto& record = ScoreStripState::instance().strip_timer;
  if (record.is_damaged()) return {};
  return record.inspect([&](const StripTimerRecord& r) {
    RoundTimerEstimate out;
    out.strip_text_age_ms = r.text_ms != 0 && r.text_ms <= now ? now - r.text_ms : 0;
    if (!timer_not_live && r.timer_ms != 0 && r.timer_ms <= now && valid_seconds(r.timer_seconds)) {
      const std::uint64_t elapsed = now - r.timer_ms;
      const std::uint64_t passed_s = elapsed / 1000;
      if (elapsed <= kEstimateWindowMs && passed_s < r.timer_seconds) {
        out.running = true;
        out.seconds = r.timer_seconds - static_cast<std::uint32_t>(passed_s);
        out.clock_alone = r.clock_alone_reads >= kClockAloneReads;
      }
    }
    out.strip_text = r.text;
    out.clock_disputed = r.clock_disputed;
    return out;
  });
}

std::optional<StripTimerSnapshot> round_timer_snapshot() {
  const auto now = static_cast<std::uint64_t>(core::monotonic_ms());
  auto& record = ScoreStripState::instance().strip_timer;
  if (record.is_damaged()) return std::nullopt;
  return record.inspect([&](const StripTimerRecord& r) -> std::optional<StripTimerSnapshot> {
    if (r.timer_ms == 0 || r.timer_readings == 0) return std::nullopt;
    return StripTimerSnapshot{r.timer_readings, r.timer_seconds, now > r.timer_ms ? now - r.timer_ms : 0};
  });
}

}  // namespace orvek::ocr
