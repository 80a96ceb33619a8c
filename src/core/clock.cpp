/*
 * Supplies the program's time readings and waits. The readings and sleep_for first look for an
 * installed source and turn to the system only when there is none. The sliced waits are built on
 * sleep_for, so an installed source governs them too. The steady and boot clocks each get their
 * own origin at their first reading, so their values must not be compared with each other.
 */
#include "core/clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace orvek::core {

namespace detail {
// Per-OS readings, in clock_<os>.cpp.
std::int64_t os_steady_ns() noexcept;
std::int64_t os_boot_ns() noexcept;
}  // namespace detail

namespace {

// Not owned: an installed source must stay alive until it is replaced.
std::atomic<ClockSource*> g_override{nullptr};

std::int64_t since_first_use_ms(std::int64_t now_ns, std::atomic<std::int64_t>& origin) noexcept {
  // Zero marks an origin not yet set, so the exchange succeeds only for the first reader.
  std::int64_t expected = 0;
  // The first reader fixes the origin; later readers see it.
  origin.compare_exchange_strong(expected, now_ns, std::memory_order_acq_rel);
  const std::int64_t start = origin.load(std::memory_order_acquire);
  // An origin of 5,000,000,000 ns and a reading of 5,250,000,000 ns give 250. The first reading
  // gives 0 and is raised to 1, as is a negative difference when another thread set a slightly
  // later origin.
  return std::max<std::int64_t>(1, (now_ns - start) / 1'000'000);
}

std::atomic<std::int64_t> g_steady_origin{0};
std::atomic<std::int64_t> g_boot_origin{0};

}  // namespace

std::int64_t monotonic_ms() noexcept {
  if (ClockSource* source = g_override.load(std::memory_order_acquire)) return source->monotonic_ms();
  return since_first_use_ms(detail::os_steady_ns(), g_steady_origin);
}

std::int64_t wall_clock_ms() noexcept {
  if (ClockSource* source = g_override.load(std::memory_order_acquire)) return source->wall_clock_ms();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::int64_t boot_time_ms() noexcept {
  if (ClockSource* source = g_override.load(std::memory_order_acquire)) return source->boot_time_ms();
  return since_first_use_ms(detail::os_boot_ns(), g_boot_origin);
}

void install_clock_source(ClockSource* source) noexcept { g_override.store(source, std::memory_order_release); }

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  if (ClockSource* source = g_override.load(std::memory_order_acquire)) return source->sleep_for(duration, stop);
  // Checked before the duration, so a requested stop gives false even for a zero wait.
  if (stop.stop_requested()) return false;
  if (duration <= std::chrono::milliseconds::zero()) return true;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // With a stop token the wait ends the moment a stop is requested.
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

bool sliced_sleep(std::chrono::milliseconds total, const std::function<bool()>& keep_going, std::stop_token stop,
                  std::chrono::milliseconds slice) {
  // A slice of zero would never shrink `remaining`, and the loop would not end.
  slice = std::max(slice, std::chrono::milliseconds{1});
  auto remaining = total;
  while (remaining > std::chrono::milliseconds::zero()) {
    if (stop.stop_requested() || !keep_going()) return false;
    // A total of 250 ms with a slice of 100 ms sleeps 100, 100 and then 50.
    const auto step = std::min(slice, remaining);
    if (!sleep_for(step, stop)) return false;
    remaining -= step;
  }
  // The flag may have been cleared during the last step; this also decides the result when `total`
  // is zero or negative.
  return !stop.stop_requested() && keep_going();
}

bool sliced_sleep_while(std::chrono::milliseconds total, const std::atomic<bool>& flag, std::stop_token stop,
                        std::chrono::milliseconds slice) {
  return sliced_sleep(total, [&flag] { return flag.load(std::memory_order_acquire); }, std::move(stop), slice);
}

}  // namespace orvek::core
