#pragma once
// The process-wide telemetry queue and the entry points every subsystem
// calls. Producers never wait on the network or the disk: pushing is one
// short locked append; uploads and saves take events out under the lock and
// work on them without it.
//
// Three records, each behind its own lock, none taken while another is held:
// the queue (oldest first, at most 5000 events), the account hash under
// which unsent events are saved, and the delivery hook (one error code whose
// delivery or save runs an action once, after its lock is released).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "services/telemetry_event.h"

namespace orvek::services {

inline constexpr std::size_t kTelemetryQueueCap = 5'000;

class TelemetryQueue {
 public:
  /// Appends; when full, the oldest event makes room.
  void push(PendingEvent event);
  /// Removes and returns the first min(n, size) events.
  [[nodiscard]] std::vector<PendingEvent> take_oldest(std::size_t n);
  [[nodiscard]] std::vector<PendingEvent> take_all();
  /// Puts `events`, in their order, before everything queued; then trims the
  /// oldest until at most 5000 remain.
  void requeue_front(std::vector<PendingEvent> events);

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::vector<PendingEvent> snapshot() const;
  void reset_for_test() { events_.reset_for_test(); }
  void poison_for_test() { events_.poison_for_test(); }

 private:
  core::Guarded<std::deque<PendingEvent>> events_;
};

/// The account hash of the signed-in account; empty until a token with a
/// subject is seen, then kept (also across sign-out).
class TelemetryUser {
 public:
  /// Ignores the empty hash and "anon".
  void set_hash(std::string hash);
  [[nodiscard]] std::string hash() const { return hash_.read(); }
  void reset_for_test() { hash_.reset_for_test(); }
  void poison_for_test() { hash_.poison_for_test(); }

 private:
  core::Guarded<std::string> hash_;
};

class DeliveryHook {
 public:
  using Action = std::function<void()>;

  /// Replaces any earlier registration.
  void register_hook(std::string code, Action action);
  /// When `events` holds an "error_code_count" event whose code equals the
  /// registered one byte for byte, clears the registration and runs its
  /// action (after the lock is released). At most once per registration.
  void run(const std::vector<PendingEvent>& events);
  void reset_for_test() { registration_.reset_for_test(); }

 private:
  struct Registration {
    std::string code;
    Action action;
  };
  core::Guarded<std::optional<Registration>> registration_;
};

/// The process-wide records.
[[nodiscard]] TelemetryQueue& telemetry_queue();
[[nodiscard]] TelemetryUser& telemetry_user();
[[nodiscard]] DeliveryHook& delivery_hook();
/// Empties all three. Only for tests.
void reset_telemetry_for_test();

// Producers: any thread, never blocking on I/O, never failing.
void push_telemetry_event(PendingEvent event);
/// "error_code_count" with count 1 and the code as given (no cleaning, no limit).
void record_error_code(std::string_view code);
/// "error_code_count" with count 1, the cleaned code and min(value, 600000).
void record_error_code_value(std::string_view code, std::uint64_t value);
void record_login_ok();
/// "watch_health": value = ticks that did OCR work, count = the other ticks,
/// round, code = the summary text unchanged.
void record_watch_health(std::uint32_t ocr_ticks, std::uint32_t other_ticks, std::uint32_t round,
                         std::string_view summary);
/// "watch_stopped" with the cleaned reason, count 1 and the round.
void record_watch_stopped(std::string_view reason, std::uint32_t round);
/// "ai_call_duration_ms" with the milliseconds and the route unchanged.
void record_ai_call_duration(std::uint64_t duration_ms, std::string_view route);

// Account and delivery.
/// Stores the account hash of `token`; an empty token or one without a
/// subject changes nothing. Callers of flush_telemetry call it first.
void set_telemetry_user(std::string_view token);
void register_delivery_hook(std::string code, DeliveryHook::Action action);
void run_delivery_hook(const std::vector<PendingEvent>& events);

// Queue operations of the upload and the pending file.
[[nodiscard]] std::vector<PendingEvent> take_oldest_events(std::size_t n);
[[nodiscard]] std::vector<PendingEvent> take_all_events();
void requeue_events_front(std::vector<PendingEvent> events);

}  // namespace orvek::services
