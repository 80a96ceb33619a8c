/*
 * Maintains the shared health counters and hands them over in one take. All accesses here use
 * relaxed order, which is enough because each value stands alone and no other data is published
 * through it. The capture path is taken along with the counters, so it reads as "none" until
 * set_capture_path is called again.
 */
#include "capture/health_counters.h"

namespace orvek::capture {

namespace {

template <typename T>
T take(std::atomic<T>& value) noexcept {
  // One exchange reads and zeroes together; with a separate load and store, a bump in between
  // would be lost.
  return value.exchange(0, std::memory_order_relaxed);
}

}  // namespace

std::string_view capture_path_text(std::uint8_t raw) noexcept {
  switch (raw) {
    case static_cast<std::uint8_t>(CapturePath::wgc):
      return "wgc";
    case static_cast<std::uint8_t>(CapturePath::dxgi):
      return "dxgi";
    case static_cast<std::uint8_t>(CapturePath::gdi):
      return "gdi";
    default:
      return "none";
  }
}

CapturePath capture_path_of(bool last_frame_from_wgc, bool last_frame_from_gdi) noexcept {
  if (last_frame_from_wgc) return CapturePath::wgc;
  if (last_frame_from_gdi) return CapturePath::gdi;
  // With both flags false the answer is dxgi, never none, so this cannot express that no frame has
  // come.
  return CapturePath::dxgi;
}

HealthCounters& HealthCounters::instance() {
  static HealthCounters counters;
  return counters;
}

void HealthCounters::raise_tick_ms_max(std::uint64_t ms) noexcept {
  std::uint64_t seen = tick_ms_max.load(std::memory_order_relaxed);
  // A failed exchange reloads seen. With 40 stored and ms 55, another thread storing 60 first
  // makes seen 60 and ends the loop, so the maximum never drops.
  while (ms > seen && !tick_ms_max.compare_exchange_weak(seen, ms, std::memory_order_relaxed)) {
  }
}

void HealthCounters::set_capture_path(CapturePath path) noexcept {
  capture_path.store(static_cast<std::uint8_t>(path), std::memory_order_relaxed);
}

HealthCounts HealthCounters::take_all() noexcept {
  HealthCounts out;
  // A counter added to the class also needs its line here, or it is neither reported nor zeroed.
  out.ticks = take(ticks);
  out.ocr_ticks = take(ocr_ticks);
  out.pressure_ticks = take(pressure_ticks);
  out.banner_misses = take(banner_misses);
  out.banner_hits = take(banner_hits);
  out.score_promotions = take(score_promotions);
  out.score_changes_other = take(score_changes_other);
  out.score_pair_reads = take(score_pair_reads);
  out.score_pairs_found = take(score_pairs_found);
  out.timer_hits_wide = take(timer_hits_wide);
  out.timer_hits_tight = take(timer_hits_tight);
  out.timer_hits_medium = take(timer_hits_medium);
  out.medium_variant_rescues = take(medium_variant_rescues);
  out.blocked_ticks = take(blocked_ticks);
  out.no_frame_ticks = take(no_frame_ticks);
  out.game_absent_ticks = take(game_absent_ticks);
  out.idle_ticks = take(idle_ticks);
  out.capture_path = take(capture_path);
  out.tick_ms_sum = take(tick_ms_sum);
  out.tick_ms_max = take(tick_ms_max);
  out.tick_ms_count = take(tick_ms_count);
  out.tick_cpu_ms_sum = take(tick_cpu_ms_sum);
  return out;
}

void HealthCounters::reset_for_test() noexcept {
  (void)take_all();
  // take_all leaves the tick number alone, so it is zeroed separately.
  tick_counter.store(0, std::memory_order_relaxed);
}

}  // namespace orvek::capture
