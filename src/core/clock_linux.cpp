// Linux readings for the program clock.
#include <time.h>

#include <cstdint>

namespace orvek::core::detail {

namespace {
std::int64_t read_ns(clockid_t id) noexcept {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

std::int64_t os_steady_ns() noexcept { return read_ns(CLOCK_MONOTONIC); }

// CLOCK_MONOTONIC stops during suspend; token lifetimes must not.
std::int64_t os_boot_ns() noexcept { return read_ns(CLOCK_BOOTTIME); }

}  // namespace orvek::core::detail
