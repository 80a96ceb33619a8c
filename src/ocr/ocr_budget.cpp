/*
 * Books each accounted recognition twice, under the current tick and under the process totals, and
 * turns the length of finished ticks into a pressure state that decides whether an expensive probe
 * may run. Readers claim a thread-local category, the accounting files under it, and the
 * end-of-tick report empties the tick counters. The gate weighs the spending since the mark set by
 * begin_ocr_tick against a fixed budget. Slow and fast ticks are counted from one
 * update_ocr_pressure call to the next, so it must be called exactly once per tick. All of this
 * shares the single OcrBudget instance.
 */
#include "ocr/ocr_budget.h"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/log.h"

namespace orvek::ocr {

namespace {

constexpr std::uint64_t kSlowTickMs = 2000;
constexpr std::uint64_t kVerySlowTickMs = 4000;
// A tick between the fast and the slow limit, say 1700 ms, touches neither counter and leaves the
// pressure as it was, so the state does not flip around one threshold.
constexpr std::uint64_t kFastTickMs = 1500;
constexpr std::uint32_t kSlowTicksForPressure = 2;
constexpr std::uint32_t kFastTicksToRelease = 6;
// Compared with >, so 1'200'000 us is the first spending that counts as over.
constexpr std::uint64_t kTickBudgetUs = 1'199'999;  // spending above this ends the tick's gated probes
constexpr std::uint64_t kSkipLogEveryMs = 10'000;
constexpr std::uint64_t kScoreStripExemptionMs = 60'000;

// Indexed by the OcrProbeCategory value, so the order must follow the enum; the last entry also
// labels values out of range.
constexpr std::array<std::string_view, kOcrCategoryCount> kCategoryLabels{"skor",     "banner",  "konum",
                                                                          "izleyici", "macsonu", "diger"};
constexpr std::array<std::string_view, 3> kProbeNames{"match-end", "combat-team", "side"};

constexpr std::string_view kReasonInterval = "duvar-saati araligi dolmadi";
constexpr std::string_view kReasonCatchUp = "catch-up (onceki tick cok uzun)";
constexpr std::string_view kReasonBudget = "tick butcesi doldu";

thread_local std::uint8_t t_category = kOcrCategoryUnset;

OcrBudget& budget() { return OcrBudget::instance(); }

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

// Stops at the type's maximum, since wrapping to 0 would make a long run look like none. Load and
// store are two steps, so this relies on a single writing thread.
template <typename T>
void saturating_increment(std::atomic<T>& counter) {
  const T value = counter.load(std::memory_order_relaxed);
  if (value != std::numeric_limits<T>::max()) counter.store(value + 1, std::memory_order_relaxed);
}

// Also catches the unset byte 6, which would index one past the end of the six counters.
std::size_t current_category_index() {
  const std::uint8_t c = t_category;
  return c >= kOcrCategoryCount ? static_cast<std::size_t>(OcrProbeCategory::other) : c;
}

}  // namespace

OcrBudget& OcrBudget::instance() {
  static OcrBudget state;
  return state;
}

void OcrBudget::reset_for_test() {
  tick_calls = 0;
  tick_us = 0;
  for (auto& c : tick_category) c.calls = 0, c.micros = 0;
  for (auto& c : total_category) c.calls = 0, c.micros = 0;
  tick_start_us = 0;
  for (auto& t : probe_last_run) t = 0;
  for (auto& t : probe_skip_logged) t = 0;
  score_strip_exempt_until = 0;
  pressure = false;
  catch_up = false;
  slow_ticks = 0;
  fast_ticks = 0;
  t_category = kOcrCategoryUnset;
}

std::string_view category_label(OcrProbeCategory category) {
  const auto index = static_cast<std::size_t>(category);
  return index < kCategoryLabels.size() ? kCategoryLabels[index] : kCategoryLabels.back();
}

std::string_view probe_name(ExpensiveProbe probe) { return kProbeNames[static_cast<std::size_t>(probe)]; }

// Nested example: a banner reader finds 6 and sets 1; a score reader inside it finds 1, changes
// nothing and returns 1. Leaving the inner one writes 1 back, leaving the outer one writes 6, so
// the leaves must run in reverse order of the enters.
std::uint8_t enter_ocr_category(OcrProbeCategory category) {
  const std::uint8_t previous = t_category;
  if (previous == kOcrCategoryUnset) t_category = static_cast<std::uint8_t>(category);
  return previous;
}

void leave_ocr_category(std::uint8_t previous) { t_category = previous; }

void account_ocr_call(OcrStopwatch started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto sub_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds).count();
  // Cuts the fraction of a microsecond: 1.2345678 s gives 1'000'000 + 234'567.
  const std::int64_t micros = seconds.count() * 1'000'000 + sub_ns / 1000;
  // A start later than now counts as a call of 0 us; the cast alone would turn the negative value
  // into a huge one.
  account_ocr_micros(micros > 0 ? static_cast<std::uint64_t>(micros) : 0);
}

void account_ocr_micros(std::uint64_t micros) {
  auto& b = budget();
  b.tick_calls.fetch_add(1, std::memory_order_relaxed);
  b.tick_us.fetch_add(micros, std::memory_order_relaxed);
  const std::size_t c = current_category_index();
  b.tick_category[c].calls.fetch_add(1, std::memory_order_relaxed);
  b.tick_category[c].micros.fetch_add(micros, std::memory_order_relaxed);
  b.total_category[c].calls.fetch_add(1, std::memory_order_relaxed);
  b.total_category[c].micros.fetch_add(micros, std::memory_order_relaxed);
}

OcrTickCounters take_ocr_tick_counters() {
  auto& b = budget();
  OcrTickCounters out;
  // Reading and zeroing are one step per counter, so a recognition accounted meanwhile lands in
  // this report or the next and is not lost.
  out.calls = b.tick_calls.exchange(0);
  out.micros = b.tick_us.exchange(0);
  for (std::size_t i = 0; i < kOcrCategoryCount; ++i) {
    out.categories[i] = {b.tick_category[i].calls.exchange(0), b.tick_category[i].micros.exchange(0)};
  }
  return out;
}

OcrCategoryPairs ocr_total_counters() {
  auto& b = budget();
  OcrCategoryPairs out{};
  for (std::size_t i = 0; i < kOcrCategoryCount; ++i) {
    out[i] = {b.total_category[i].calls.load(), b.total_category[i].micros.load()};
  }
  return out;
}

// Sets a mark and leaves tick_us alone, so the end-of-tick report still gets the full sum.
void begin_ocr_tick() { budget().tick_start_us = budget().tick_us.load(); }

std::uint64_t ocr_tick_spent_us() {
  const std::uint64_t spent = budget().tick_us.load();
  const std::uint64_t start = budget().tick_start_us.load();
  // The counter can lie below the mark once take_ocr_tick_counters has zeroed it and no new tick
  // has begun; the unsigned difference would then wrap and close the gate.
  return spent > start ? spent - start : 0;
}

void reset_ocr_budget() {
  auto& b = budget();
  b.slow_ticks = 0;
  b.fast_ticks = 0;
  b.pressure = false;
  b.catch_up = false;
  // Brings the current spending to 0 without losing counts that have not been reported yet.
  b.tick_start_us = b.tick_us.load();
  for (auto& t : b.probe_last_run) t = 0;
  for (auto& t : b.probe_skip_logged) t = 0;
  b.score_strip_exempt_until = 0;
}

// Pressure starts at the second slow tick (2100 ms, then 2200 ms) or at once with a tick of 4000
// ms. It ends at the sixth fast tick; a slow one in between starts that count again.
void update_ocr_pressure(std::uint64_t last_tick_ms, bool tick_made_recognition) {
  auto& b = budget();
  const bool was = b.pressure.load();
  bool now = was;
  if (last_tick_ms >= kSlowTickMs) {
    saturating_increment(b.slow_ticks);
    b.fast_ticks = 0;
    now = was || last_tick_ms >= kVerySlowTickMs || b.slow_ticks.load() >= kSlowTicksForPressure;
  } else if (last_tick_ms <= kFastTickMs && tick_made_recognition) {
    // Only ticks that recognised something get here: a short tick without recognition says nothing
    // about how fast the engine is.
    saturating_increment(b.fast_ticks);
    b.slow_ticks = 0;
    now = was && b.fast_ticks.load() < kFastTicksToRelease;
  }
  b.pressure = now;
  // Set anew by every call, so it holds for just the one tick after a very long one, while
  // pressure lasts longer.
  b.catch_up = last_tick_ms >= kVerySlowTickMs;

  if (!was && now) {
    log::warn("ocr-budget",
              "BASINC ACILDI — son tick {} ms (esik {} ms, {} ardisik yavas): pahali problar (match-end / "
              "combat-team / side) duvar-saati araligina alindi, skor serit denemeleri kisaldi",
              last_tick_ms, kSlowTickMs, b.slow_ticks.load());
  } else if (was && !now) {
    log::info("ocr-budget", "basinc kapandi — son tick {} ms ({} ardisik hizli): tum problar bugunku kadansa dondu",
              last_tick_ms, b.fast_ticks.load());
  }
}

bool ocr_pressure() { return budget().pressure.load(); }
bool ocr_catch_up() { return budget().catch_up.load(); }

std::uint64_t score_strip_exempt_until() { return budget().score_strip_exempt_until.load(); }

// A repeated call restarts the 60 s from now; the times do not add up.
void open_score_strip_exemption() { budget().score_strip_exempt_until = now_ms() + kScoreStripExemptionMs; }

// With always_enforce_interval the interval holds even without pressure; otherwise a probe without
// pressure runs on every call. Catch-up and budget stop a probe only under pressure, in both
// modes.
bool gate_expensive_probe(ExpensiveProbe probe, std::uint64_t min_interval_ms, bool always_enforce_interval) {
  auto& b = budget();
  const auto index = static_cast<std::size_t>(probe);
  const std::uint64_t now = now_ms();
  const std::uint64_t last = b.probe_last_run[index].load();
  const std::uint64_t elapsed = now > last ? now - last : 0;
  // True means the interval is still running and the probe is not due. With 5000 ms and a last run
  // at 10'000, a call at 12'000 is held back and one at 15'000 passes. A last run of 0 means never
  // run, which passes at once.
  const bool interval_open = last != 0 && elapsed < min_interval_ms;
  const bool pressure = b.pressure.load();
  const bool catch_up = b.catch_up.load();
  const bool over_budget = ocr_tick_spent_us() > kTickBudgetUs;

  std::string_view skip;
  if (always_enforce_interval) {
    if (interval_open) skip = kReasonInterval;
    else if (pressure && catch_up) skip = kReasonCatchUp;
    else if (pressure && over_budget) skip = kReasonBudget;
  } else if (pressure) {
    // One reason is enough to skip; the order here only decides which one the log names.
    if (catch_up) skip = kReasonCatchUp;
    else if (over_budget) skip = kReasonBudget;
    else if (interval_open) skip = kReasonInterval;
  }
  if (!skip.empty()) {
    log_probe_skip(probe, skip);
    return false;
  }
  // Stamped only when the probe may run, so skipped attempts do not push its next run further
  // away.
  b.probe_last_run[index] = now;
  return true;
}

void log_probe_skip(ExpensiveProbe probe, std::string_view reason) {
  auto& logged = budget().probe_skip_logged[static_cast<std::size_t>(probe)];
  const std::uint64_t now = now_ms();
  const std::uint64_t last = logged.load();
  // The 10 s count from the last line written for this probe, whatever its reason: a skip for
  // another reason within that time stays silent.
  if (last != 0 && now - last < kSkipLogEveryMs) return;
  logged = now;
  log::info("ocr-budget", "prob '{}' atlandi — {} (tick harcamasi {} ms)", probe_name(probe), reason,
            ocr_tick_spent_us() / 1000);
}

std::array<std::string, kOcrCategoryCount> format_kind_pairs_ocr(const OcrCategoryPairs& pairs) {
  std::array<std::string, kOcrCategoryCount> out;
  for (std::size_t i = 0; i < kOcrCategoryCount; ++i) {
    // Whole milliseconds, cut and not rounded: 412'900 us prints as 412ms.
    out[i] = fmt::format("{}:{}/{}ms", kCategoryLabels[i], pairs[i].calls, pairs[i].micros / 1000);
  }
  return out;
}

std::string format_ocr_class_label(const OcrCategoryPairs& pairs) {
  return fmt::format(" ocr_sinif={}", fmt::join(format_kind_pairs_ocr(pairs), ","));
}

}  // namespace orvek::ocr
