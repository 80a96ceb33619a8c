/*
 * Closes a tick's recognition accounting: the counters are taken once, logged if there were calls,
 * and returned with the tick's length. The clock is read after the logging, so tick_ms includes
 * that time, and the pressure switch is updated on ticks without calls too.
 */
#include "ocr/frame_budget.h"

#include "core/clock.h"
#include "core/log.h"

namespace orvek::ocr {

namespace {

constexpr std::uint64_t kExpensiveTickUs = 501'000;
constexpr std::uint64_t kInfoEveryTicks = 5;

}  // namespace

FrameBudgetFlush flush_frame_budget_stats(std::int64_t tick_start_ms, std::uint64_t tick_number,
                                          std::string_view times_text) {
  FrameBudgetFlush out;
  out.counters = take_ocr_tick_counters();
  const std::uint32_t calls = out.counters.calls;
  const std::uint64_t micros = out.counters.micros;
  if (calls != 0) {
    const std::uint64_t total_ms = micros / 1000;
    // Both divisions truncate: 5 calls in 12,400 us give avg=2ms.
    const std::uint64_t average_ms = micros / calls / 1000;
    if (micros >= kExpensiveTickUs || tick_number % kInfoEveryTicks == 0) {
      log::info("ocr-budget", "frame_calls={} total={}ms avg={}ms tick={}{}{}", calls, total_ms, average_ms,
                tick_number, times_text, format_ocr_class_label(out.counters.categories));
    } else {
      log::debug("ocr-budget", "frame_calls={} total={}ms avg={}ms", calls, total_ms, average_ms);
    }
  }
  const std::int64_t elapsed = core::monotonic_ms() - tick_start_ms;
  // A negative difference cast directly would become a huge tick length.
  out.tick_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  update_ocr_pressure(out.tick_ms, calls > 0);
  return out;
}

}  // namespace orvek::ocr
