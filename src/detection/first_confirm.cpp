/*
 * Keeps the first-confirmation values in one process-wide object and turns a delay into a
 * telemetry count. A deferred delay waits in pending_first_confirm_ms until log_first_confirm_age
 * takes it out, logs it and passes it on to be counted by bucket.
 */
#include "detection/first_confirm.h"

#include <fmt/format.h>

#include "core/log.h"
#include "services/telemetry_queue.h"

namespace orvek::detection {

FirstConfirmState& FirstConfirmState::instance() {
  static FirstConfirmState state;
  return state;
}

void FirstConfirmState::reset_for_test() {
  match_confirmed_at_ms.store(0);
  watch_started_ms.store(0);
  first_confirm_done.store(false);
  pending_first_confirm_ms.store(0);
  map_reapplied.store(false);
  loading_title_misses.store(0);
}

// Each bucket includes its lower bound: 9,999 ms gives "lt10s" and 10,000 ms "10to30s", while
// exactly 180,000 ms already gives "gt180s".
std::string_view first_confirm_bucket(std::uint64_t delay_ms) noexcept {
  if (delay_ms <= 9'999) return "lt10s";
  if (delay_ms <= 29'999) return "10to30s";
  if (delay_ms <= 59'999) return "30to60s";
  if (delay_ms < 180'000) return "60to180s";
  return "gt180s";
}

void log_first_confirm_bucket(std::uint64_t delay_ms) {
  services::record_error_code_value(fmt::format("match_confirm_delay:{}", first_confirm_bucket(delay_ms)), delay_ms);
}

void log_first_confirm_age(std::string_view reason) {
  // A swap, so the exit path and the watch thread never both record it.
  const std::uint64_t delay = FirstConfirmState::instance().pending_first_confirm_ms.exchange(0);
  if (delay == 0) return;
  log::info("match", "(D4c) onay geri alınmadan sona erdi ({}) — bekleyen ilk-onay telemetrisi yazıldı (kova {}, {} ms)",
            reason, first_confirm_bucket(delay), delay);
  log_first_confirm_bucket(delay);
}

}  // namespace orvek::detection
