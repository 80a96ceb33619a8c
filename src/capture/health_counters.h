#pragma once
// The cheap counters of the watch's health: bumped on the hot paths of the
// watch loop, the detection step, the rules and the readers (all on the watch
// thread), and taken about once a minute by the health snapshot. Each is its
// own atomic so no bump ever waits; a snapshot is therefore not one
// consistent cut, and a bump that lands between two takes counts next time.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace orvek::capture {

/// Which capture back end produced the last frame, as the snapshot reports it.
enum class CapturePath : std::uint8_t { none = 0, wgc = 1, dxgi = 2, gdi = 3 };

/// "wgc", "dxgi", "gdi"; "none" for 0 and for any value outside the enum.
[[nodiscard]] std::string_view capture_path_text(std::uint8_t raw) noexcept;

/// From the capture chain's flags: graphics capture first, then the GDI grab,
/// otherwise desktop duplication.
[[nodiscard]] CapturePath capture_path_of(bool last_frame_from_wgc, bool last_frame_from_gdi) noexcept;

/// The values of one take (every counter read and zeroed).
struct HealthCounts {
  std::uint32_t ticks = 0;
  std::uint32_t ocr_ticks = 0;
  std::uint32_t pressure_ticks = 0;
  std::uint32_t banner_misses = 0;
  std::uint32_t banner_hits = 0;
  std::uint32_t score_promotions = 0;
  std::uint32_t score_changes_other = 0;
  std::uint32_t score_pair_reads = 0;
  std::uint32_t score_pairs_found = 0;
  std::uint32_t timer_hits_wide = 0;
  std::uint32_t timer_hits_tight = 0;
  std::uint32_t timer_hits_medium = 0;
  std::uint32_t medium_variant_rescues = 0;
  std::uint32_t blocked_ticks = 0;
  std::uint32_t no_frame_ticks = 0;
  std::uint32_t game_absent_ticks = 0;
  std::uint32_t idle_ticks = 0;
  std::uint64_t tick_ms_sum = 0;
  std::uint64_t tick_ms_max = 0;
  std::uint32_t tick_ms_count = 0;
  std::uint64_t tick_cpu_ms_sum = 0;
  std::uint8_t capture_path = 0;

  friend bool operator==(const HealthCounts&, const HealthCounts&) = default;
};

/// The process-wide counters. Bumps wrap; sums are plain atomic adds.
class HealthCounters {
 public:
  static HealthCounters& instance();

  using Counter = std::atomic<std::uint32_t>;

  Counter ticks{0};
  Counter ocr_ticks{0};
  Counter pressure_ticks{0};
  Counter banner_misses{0};
  Counter banner_hits{0};
  Counter score_promotions{0};
  Counter score_changes_other{0};
  Counter score_pair_reads{0};
  Counter score_pairs_found{0};
  Counter timer_hits_wide{0};
  Counter timer_hits_tight{0};
  Counter timer_hits_medium{0};
  Counter medium_variant_rescues{0};
  Counter blocked_ticks{0};
  Counter no_frame_ticks{0};
  Counter game_absent_ticks{0};
  Counter idle_ticks{0};
  std::atomic<std::uint64_t> tick_ms_sum{0};
  std::atomic<std::uint64_t> tick_ms_max{0};
  Counter tick_ms_count{0};
  std::atomic<std::uint64_t> tick_cpu_ms_sum{0};
  std::atomic<std::uint8_t> capture_path{0};
  /// The watch loop's tick number; counts up for the whole process, never zeroed.
  std::atomic<std::uint64_t> tick_counter{0};

  static void bump(Counter& counter) noexcept { counter.fetch_add(1, std::memory_order_relaxed); }
  void raise_tick_ms_max(std::uint64_t ms) noexcept;
  void set_capture_path(CapturePath path) noexcept;

  /// Reads and zeroes every counter and the capture path (not the tick number).
  [[nodiscard]] HealthCounts take_all() noexcept;

  /// Zeroes everything, the tick number included.
  void reset_for_test() noexcept;

 private:
  HealthCounters() = default;
};

}  // namespace orvek::capture
