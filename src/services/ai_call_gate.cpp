/*
 * Guards a single slot with one mutex: the held flag, owner id and start time are set and cleared
 * together, while the generation counter is left alone by taking and releasing. A dispatch enters
 * a generation, keeps the number and passes it to clear_ai_call_in_flight at its end; code that
 * would rather find the slot empty calls wait_ai_call_idle. Both work on the shared instance and
 * lock afresh for each gate call, so an answer such as is_held can be out of date by the next one.
 */
#include "services/ai_call_gate.h"

#include <chrono>

#include "core/clock.h"
#include "core/log.h"
#include "core/program_exit.h"

namespace orvek::services {

AiCallGate& AiCallGate::instance() {
  static AiCallGate gate;
  return gate;
}

bool AiCallGate::try_take(std::uint64_t owner, std::int64_t started_ms) {
  std::lock_guard lock(mutex_);
  if (held_) return false;
  held_ = true;
  owner_ = owner;
  started_ms_ = started_ms;
  return true;
}

bool AiCallGate::release(std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  // A second release by the same owner also ends here, because the first one already cleared the
  // flag.
  if (!held_ || owner_ != owner) return false;
  held_ = false;
  owner_ = 0;
  started_ms_ = 0;
  return true;
}

bool AiCallGate::force_clear() {
  std::lock_guard lock(mutex_);
  const bool was_held = held_;
  held_ = false;
  owner_ = 0;
  started_ms_ = 0;
  return was_held;
}

std::optional<AbandonedGate> AiCallGate::clear_if_stale(std::int64_t now_ms, std::int64_t min_age_ms) {
  std::lock_guard lock(mutex_);
  // A start time of 0 means an unknown age, so such a gate never goes stale. With a start of 1000
  // and a minimum of 78000, now = 79000 gives an age of exactly 78000 and clears the gate, while
  // now = 78999 leaves it.
  if (!held_ || started_ms_ <= 0) return std::nullopt;
  const std::int64_t age = now_ms - started_ms_;
  if (age < min_age_ms) return std::nullopt;
  AbandonedGate abandoned{owner_, age};
  held_ = false;
  owner_ = 0;
  started_ms_ = 0;
  return abandoned;
}

bool AiCallGate::is_held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::uint64_t AiCallGate::owner() const {
  std::lock_guard lock(mutex_);
  return held_ ? owner_ : 0;
}

std::int64_t AiCallGate::started_ms() const {
  std::lock_guard lock(mutex_);
  return started_ms_;
}

std::uint64_t AiCallGate::enter_generation() {
  std::lock_guard lock(mutex_);
  // Incrementing first makes the first generation 1, which leaves 0 free to mean "no check" in
  // clear_ai_call_in_flight.
  return ++generation_;
}

std::uint64_t AiCallGate::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void AiCallGate::reset_for_test() {
  std::lock_guard lock(mutex_);
  held_ = false;
  owner_ = 0;
  started_ms_ = 0;
  generation_ = 0;
}

bool clear_ai_call_in_flight(std::uint64_t dispatch_id, std::uint64_t held_generation) {
  auto& gate = AiCallGate::instance();
  const std::uint64_t current = gate.generation();
  if (held_generation != 0 && held_generation != current) {
    log::warn("WATCHDOG-OVERLAP",
              "dispatch {} biterken kapi kusagi {} → {} ilerlemis — bu is surerken BASKA bir dispatch "
              "tek-ucus kapisini aldi (70 sn watchdog acmis olabilir)",
              dispatch_id, held_generation, current);
  }
  // Read before the release, which would clear the flag; when the release is refused, this is what
  // the caller gets back.
  const bool was_held = gate.is_held();
  if (gate.release(dispatch_id)) return true;
  // The gate was taken away from this dispatch (watchdog, reset) and may now
  // belong to a newer one, which must keep it.
  if (was_held) {
    log::warn("WATCHDOG-OVERLAP", "dispatch {} ended but the gate belongs to dispatch {} — left in place",
              dispatch_id, gate.owner());
  }
  return was_held;
}

void wait_ai_call_idle(std::string_view label, std::stop_token caller_stop) {
  // The exit ends the wait whoever waits: a stop or a finalisation that
  // waited here for the service kept the program alive for over a minute.
  const core::StopOrExit stop_or_exit(std::move(caller_stop));
  const std::stop_token stop = stop_or_exit.token();
  auto& gate = AiCallGate::instance();
  const std::int64_t begin = core::monotonic_ms();
  while (gate.is_held() && !stop.stop_requested()) {
    // Giving up here leaves the gate with its owner; only the stale check below takes it away.
    if (core::monotonic_ms() - begin >= kIdleWaitLimitMs) break;
    // The stored start is Unix time, so the age needs the wall clock; the waiting time uses the
    // monotonic one, which clock changes do not disturb.
    if (auto stale = gate.clear_if_stale(core::wall_clock_ms(), kIdleWaitLimitMs)) {
      log::warn(label, "kapı {} ms'dir bayat (dispatch ölmüş olabilir) — zorla temizlendi", stale->age_ms);
      break;
    }
    (void)core::sleep_for(std::chrono::milliseconds(kIdleWaitSliceMs), stop);
  }
  const std::int64_t waited = core::monotonic_ms() - begin;
  if (gate.is_held()) {
    log::warn(label, "in-flight final-round AI still running after {}ms — proceeding without it", waited);
  } else if (waited >= kIdleWaitSliceMs) {
    log::info(label, "waited {}ms for in-flight final-round AI", waited);
  }
}

}  // namespace orvek::services
