/*
 * Holds unsent events in memory and passes them between the producers, the uploads and the saves.
 * Each record function fills in one event and ends in the same push, so the queue's limit applies
 * to all of them. A consumer takes events out, which makes it their only holder, and then either
 * finishes with them or hands them back through requeue_events_front. The free functions work on
 * three static records, while the classes themselves keep no global state.
 */
#include "services/telemetry_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "services/token_claims.h"

namespace orvek::services {

void TelemetryQueue::push(PendingEvent event) {
  events_.write([&](std::deque<PendingEvent>& events) {
    // Room is made before the append, so a push cannot take the deque past the cap: at 5000 events
    // one is discarded and the new one brings the size back to 5000. The caller is not told about
    // the loss.
    if (events.size() >= kTelemetryQueueCap) events.pop_front();
    events.push_back(std::move(event));
  });
}

std::vector<PendingEvent> TelemetryQueue::take_oldest(std::size_t n) {
  return events_.write([&](std::deque<PendingEvent>& events) {
    // Clamping keeps the iterator inside the deque: asking for 50 of 30 takes 30, and an empty
    // queue gives an empty vector. The moves leave hollow events behind, so the erase has to
    // follow under the same lock, before another thread can read them.
    const auto end = events.begin() + static_cast<std::ptrdiff_t>(std::min(n, events.size()));
    std::vector<PendingEvent> taken(std::make_move_iterator(events.begin()), std::make_move_iterator(end));
    events.erase(events.begin(), end);
    return taken;
  });
}

std::vector<PendingEvent> TelemetryQueue::take_all() {
  std::deque<PendingEvent> all = events_.take();
  return {std::make_move_iterator(all.begin()), std::make_move_iterator(all.end())};
}

void TelemetryQueue::requeue_front(std::vector<PendingEvent> events) {
  if (events.empty()) return;
  events_.write([&](std::deque<PendingEvent>& queued) {
    // The returning events left the queue before anything queued since, so
    // they go first; the cap then trims the oldest of them.
    const std::size_t total = events.size() + queued.size();
    const std::size_t surplus = total > kTelemetryQueueCap ? total - kTelemetryQueueCap : 0;
    // With 50 events returning to 4980 queued, the total is 5030 and the surplus 30: the first 30
    // returning events are skipped, the last 20 go in, and the queue holds exactly 5000.
    const std::size_t from_events = std::min(surplus, events.size());
    queued.insert(queued.begin(), std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(from_events)),
                  std::make_move_iterator(events.end()));
    // Above zero only if the queue alone already exceeded the cap. Push and this method both keep
    // it within the cap, so the erase normally covers an empty range.
    const std::size_t from_queue = surplus - from_events;
    queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(from_queue));
  });
}

std::size_t TelemetryQueue::size() const {
  return events_.inspect([](const std::deque<PendingEvent>& events) { return events.size(); });
}

// Copies the events and leaves them queued. Other threads may change the queue as soon as the lock
// is released, so the copy shows one past moment.
std::vector<PendingEvent> TelemetryQueue::snapshot() const {
  return events_.inspect(
      [](const std::deque<PendingEvent>& events) { return std::vector<PendingEvent>(events.begin(), events.end()); });
}

void TelemetryUser::set_hash(std::string hash) {
  if (hash.empty() || hash == kAnonUserHash) return;
  hash_.write([&](std::string& stored) {
    if (stored != hash) stored = std::move(hash);
  });
}

void DeliveryHook::register_hook(std::string code, Action action) {
  registration_.assign(Registration{std::move(code), std::move(action)});
}

void DeliveryHook::run(const std::vector<PendingEvent>& events) {
  // The match and the removal happen under one lock, so of two flushes that deliver the code at
  // once only one receives the action. The action runs after the lock is released, which lets it
  // register a new hook without blocking on itself. No registration or no match yields an empty
  // Action, which the last test skips.
  Action action = registration_.write([&](std::optional<Registration>& registration) -> Action {
    if (!registration) return {};
    const bool delivered = std::any_of(events.begin(), events.end(), [&](const PendingEvent& event) {
      return event.type == EventType::ErrorCodeCount && event.code && *event.code == registration->code;
    });
    if (!delivered) return {};
    Action taken = std::move(registration->action);
    registration.reset();
    return taken;
  });
  if (action) action();
}

TelemetryQueue& telemetry_queue() {
  // A function-local static is built on first use, and the language makes that thread-safe, so
  // callers need no setup step.
  static TelemetryQueue instance;
  return instance;
}

TelemetryUser& telemetry_user() {
  static TelemetryUser instance;
  return instance;
}

DeliveryHook& delivery_hook() {
  static DeliveryHook instance;
  return instance;
}

void reset_telemetry_for_test() {
  telemetry_queue().reset_for_test();
  telemetry_user().reset_for_test();
  delivery_hook().reset_for_test();
}

void push_telemetry_event(PendingEvent event) { telemetry_queue().push(std::move(event)); }

void record_error_code(std::string_view code) {
  PendingEvent event = make_event(EventType::ErrorCodeCount);
  event.count = 1;
  event.code = std::string(code);
  push_telemetry_event(std::move(event));
}

void record_error_code_value(std::string_view code, std::uint64_t value) {
  PendingEvent event = make_event(EventType::ErrorCodeCount);
  event.count = 1;
  event.code = clean_code_text(code);
  event.value = std::min(value, kMaxEventValue);
  push_telemetry_event(std::move(event));
}

void record_login_ok() {
  PendingEvent event = make_event(EventType::LoginOk);
  event.count = 1;
  push_telemetry_event(std::move(event));
}

void record_watch_health(std::uint32_t ocr_ticks, std::uint32_t other_ticks, std::uint32_t round,
                         std::string_view summary) {
  PendingEvent event = make_event(EventType::WatchHealth);
  event.value = ocr_ticks;
  event.count = other_ticks;
  event.round = round;
  event.code = std::string(summary);
  push_telemetry_event(std::move(event));
}

void record_watch_stopped(std::string_view reason, std::uint32_t round) {
  PendingEvent event = make_event(EventType::WatchStopped);
  event.code = clean_code_text(reason);
  event.count = 1;
  event.round = round;
  push_telemetry_event(std::move(event));
}

void record_ai_call_duration(std::uint64_t duration_ms, std::string_view route) {
  PendingEvent event = make_event(EventType::AiCallDurationMs);
  event.value = duration_ms;
  event.route = std::string(route);
  push_telemetry_event(std::move(event));
}

void set_telemetry_user(std::string_view token) {
  if (token.empty()) return;
  // No check on the hash is needed here: set_hash drops the values that name no account, so such a
  // token leaves the earlier hash in place.
  telemetry_user().set_hash(user_hash_from_token(token));
}

void register_delivery_hook(std::string code, DeliveryHook::Action action) {
  delivery_hook().register_hook(std::move(code), std::move(action));
}

void run_delivery_hook(const std::vector<PendingEvent>& events) { delivery_hook().run(events); }

std::vector<PendingEvent> take_oldest_events(std::size_t n) { return telemetry_queue().take_oldest(n); }

std::vector<PendingEvent> take_all_events() { return telemetry_queue().take_all(); }

void requeue_events_front(std::vector<PendingEvent> events) { telemetry_queue().requeue_front(std::move(events)); }

}  // namespace orvek::services
