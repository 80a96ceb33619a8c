/*
 * Closes a tick by turning its recognition counters and its duration into health totals, log lines
 * and the wait before the next tick. Both endings first take the counters and pass the per-class
 * figures to the rounds. The in-match ending then feeds the frame-budget average, the pressure
 * switch and the hang and backlog warnings, while the pre-match ending leaves those alone. The
 * budget sums live in a process-wide record, so one averaging window can span several watch
 * sessions.
 */
#include "watch/tick_end.h"

#include <algorithm>

#include "capture/health_counters.h"
#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "ocr/ocr_budget.h"
#include "services/telemetry_event.h"
#include "services/telemetry_queue.h"
#include "watch/round_queue.h"
#include "watch/round_stages.h"
#include "watch/watch_loop.h"

namespace orvek::watch {

namespace {

/// The tick's recognition counters, handed to the health totals.
ocr::OcrTickCounters take_tick_counters(RoundPorts& rounds) {
  const ocr::OcrTickCounters counters = ocr::take_ocr_tick_counters();
  capture::OcrClassStats classes{};
  for (std::size_t i = 0; i < classes.size() && i < counters.categories.size(); ++i) {
    // Call counts beyond 32 bits are capped at the maximum instead of wrapping to a small number.
    classes[i].count = static_cast<std::uint32_t>(std::min<std::uint64_t>(counters.categories[i].calls, UINT32_MAX));
    classes[i].micros = counters.categories[i].micros;
  }
  rounds.accumulate_ocr_classes(classes);
  return counters;
}

// Costly ticks and every fifth one are logged at info level: 501,000 µs at tick 7 qualifies,
// 500,999 µs at tick 7 does not, and tick 10 does at any cost.
bool is_info_tick(std::uint64_t micros, std::uint64_t tick_no) {
  return micros >= kExpensiveTickOcrUs || tick_no % 5 == 0;
}

void count_frame_budget(std::uint64_t total_ms) {
  auto& stats = FrameBudgetStats::instance();
  stats.budget_ms_sum.fetch_add(total_ms);
  const std::uint32_t before = stats.budget_ticks.fetch_add(1);
  const std::int64_t now = static_cast<std::int64_t>(unix_now_ms());
  const std::int64_t last = stats.budget_last_flush_ms.load();
  // The first measured tick only opens the window; its time and count stay in the sums and enter
  // the first average.
  if (last == 0) {
    stats.budget_last_flush_ms.store(now);
    return;
  }
  if (now - last < kBudgetFlushMs) return;
  const std::uint64_t sum = stats.budget_ms_sum.exchange(0);
  stats.budget_ticks.store(0);
  stats.budget_last_flush_ms.store(now);
  services::PendingEvent event;
  event.type = services::EventType::OcrFrameBudgetMs;
  event.ts = static_cast<std::uint64_t>(now);
  // The earlier count excludes this tick, hence the +1: ticks of 100, 200 and 300 ms give a sum of
  // 600, a count of 2 and a value of 200.
  event.value = sum / (static_cast<std::uint64_t>(before) + 1);
  services::push_telemetry_event(std::move(event));
}

}  // namespace

FrameBudgetStats& FrameBudgetStats::instance() {
  static FrameBudgetStats stats;
  return stats;
}

void FrameBudgetStats::reset_for_test() {
  budget_ms_sum.store(0);
  budget_ticks.store(0);
  budget_last_flush_ms.store(0);
  prematch_ticks_without_ocr.store(0);
}

std::chrono::milliseconds flush_frame_budget_stats(WatchPorts& watch, RoundPorts& rounds,
                                                   std::int64_t tick_started_ms, std::uint64_t tick_no) {
  const ocr::OcrTickCounters counters = take_tick_counters(rounds);
  const std::uint64_t n = counters.calls;
  const std::uint64_t u = counters.micros;
  if (n != 0) {
    const std::uint64_t total = u / 1000;
    // Both figures round down: 4 calls in 10,500 µs log as a total of 10 ms and an average of 2
    // ms.
    const std::uint64_t average = u / n / 1000;
    if (is_info_tick(u, tick_no)) {
      log::info("ocr-budget", "frame_calls={} total={}ms avg={}ms tick={}{}{}", n, total, average, tick_no,
                watch.thread_and_process_times(), ocr::format_ocr_class_label(counters.categories));
    } else {
      log::debug("ocr-budget", "frame_calls={} total={}ms avg={}ms", n, total, average);
    }
    count_frame_budget(total);
  }

  auto& health = capture::HealthCounters::instance();
  const std::int64_t elapsed = core::monotonic_ms() - tick_started_ms;
  // A negative difference becomes 0 here, since the unsigned cast would turn it into a huge
  // duration.
  const std::uint64_t duration = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  health.tick_ms_sum.fetch_add(duration);
  health.raise_tick_ms_max(duration);
  capture::HealthCounters::bump(health.tick_ms_count);
  health.tick_cpu_ms_sum.fetch_add(rounds.process_cpu_ms_in_tick());
  // Fed with this tick's duration before the pressure is read for the counter below.
  ocr::update_ocr_pressure(duration, n > 0);
  if (n != 0) capture::HealthCounters::bump(health.ocr_ticks);
  if (ocr::ocr_pressure()) capture::HealthCounters::bump(health.pressure_ticks);

  if (duration > kHangTickMs) {
    log::warn("watch-hang",
              "tick {} isi {} ms surdu (uyku HARIC, esik {} ms) — istikrar kapilari ve banner ornekleme bu tempoda "
              "kacar",
              tick_no, duration, kHangTickMs);
  }
  const std::size_t backlog = round_queue().length();
  if (backlog > kQueueBacklogWarn) {
    log::warn("queue", "backlog {} snapshot (esik {}) — API tek-ucus kapisi geride kaliyor", backlog,
              kQueueBacklogWarn);
  }
  // The tick's own duration is not subtracted: a 400 ms tick in a confirmed match is still
  // followed by the full 1 s.
  return detection::detection_statics().match_confirmed.load() ? kConfirmedPacing : kUnconfirmedPacing;
}

std::chrono::milliseconds prematch_tick_tail(WatchPorts& watch, RoundPorts& rounds, std::uint64_t tick_no) {
  const ocr::OcrTickCounters counters = take_tick_counters(rounds);
  if (counters.calls != 0) {
    capture::HealthCounters::bump(capture::HealthCounters::instance().ocr_ticks);
    if (is_info_tick(counters.micros, tick_no)) {
      log::info("ocr-budget", "prematch frame_calls={} total={}ms tick={}{}{}", counters.calls,
                counters.micros / 1000, tick_no, watch.thread_and_process_times(),
                ocr::format_ocr_class_label(counters.categories));
    }
  } else {
    FrameBudgetStats::instance().prematch_ticks_without_ocr.fetch_add(1);
  }
  return watch.is_idle() ? kIdlePreMatchWait : std::chrono::milliseconds{0};
}

}  // namespace orvek::watch
