/*
 * Carries a round's advice from its parking slot to the player's windows, the bridge, the round
 * list and telemetry. park_death_answer asks FeedbackSlots for one decision and then acts on it:
 * drop a stale answer, deliver at once with the labels of a waiting close, or leave it parked and
 * deliver the one it pushed out. The take functions remove an entry under the record's lock and
 * hand it to the caller, so delivery itself runs after the lock is released. Every delivery ends
 * in deliver_round_feedback, which also updates the marks in DeliveryMarks.
 */
#include "coach/feedback_delivery.h"

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "display/bridge_slots.h"
#include "services/telemetry_queue.h"

namespace orvek::coach {

namespace {

constexpr std::size_t kMaxRouteBytes = 64;

// The telemetry route: printable ASCII only, at most 64 characters.
std::string route_of(std::string_view label) {
  std::string route;
  for (const char c : label) {
    // Other bytes are left out, not replaced, so a label with accented letters comes out shorter.
    // The limit counts the bytes kept, not those read.
    if (c >= 0x20 && c <= 0x7e && route.size() < kMaxRouteBytes) route.push_back(c);
  }
  return route;
}

void deliver_taken(const ParkedAnswer& entry, DeliveryPorts& ports, std::string_view label) {
  deliver_round_feedback(entry.feedback, entry.dispatch_id, ports, entry.since_ms, label);
}

// A parked answer pushed out by a newer death keeps the result it was parked with.
void deliver_displaced(const ParkedAnswer& entry, std::uint64_t new_id, DeliveryPorts& ports) {
  log::warn(fmt::format("prefetch:{}", entry.dispatch_id),
            "⚠ slot doluydu (round={}) — yeni ölüm (sid={}) yazılmadan ÖNCE teslim ediliyor (banner hiç gelmedi, sonuç "
            "'unknown' kalır)",
            entry.round, new_id);
  deliver_taken(entry, ports, "displaced");
}

}  // namespace

FeedbackSlots& FeedbackSlots::instance() {
  static FeedbackSlots slots;
  return slots;
}

void FeedbackSlots::hold_round_close(HeldRoundClose close) {
  record_.write([&](Record& record) {
    record.held = std::move(close);
    // The empty wait names dispatch 0, which give_up_close ignores, so a close held this way stays
    // until it is used, taken, replaced or cleared.
    record.held_wait = {};
  });
}

std::optional<ParkedAnswer> FeedbackSlots::take_parked() {
  if (record_.is_damaged()) return std::nullopt;
  // Reading and emptying happen in one hold of the lock, so two callers cannot both deliver the
  // same answer.
  return record_.write([](Record& record) { return std::exchange(record.parked, std::nullopt); });
}

std::optional<ParkedAnswer> FeedbackSlots::take_parked_unless(std::uint64_t dispatch_id) {
  if (record_.is_damaged()) return std::nullopt;
  return record_.write([&](Record& record) -> std::optional<ParkedAnswer> {
    if (!record.parked || record.parked->dispatch_id == dispatch_id) return std::nullopt;
    return std::exchange(record.parked, std::nullopt);
  });
}

std::optional<ParkedAnswer> FeedbackSlots::take_parked_if_expired(std::uint64_t now_ms, std::uint32_t round_count) {
  if (record_.is_damaged()) return std::nullopt;
  return record_.write([&](Record& record) -> std::optional<ParkedAnswer> {
    if (!record.parked) return std::nullopt;
    // If the clock was set back, `since_ms` can lie ahead of now; the age is then 0 instead of a
    // huge unsigned number.
    const std::uint64_t age = now_ms > record.parked->since_ms ? now_ms - record.parked->since_ms : 0;
    // Both conditions must hold. An answer for round 5 is taken at an age of 90001 ms once the
    // counter is 6, but stays at any age while the counter is still 5.
    if (age < static_cast<std::uint64_t>(kParkedAnswerTtlMs) || round_count <= record.parked->round) {
      return std::nullopt;
    }
    return std::exchange(record.parked, std::nullopt);
  });
}

bool FeedbackSlots::has_parked() const {
  return record_.inspect([](const Record& record) { return record.parked.has_value(); });
}

std::optional<FeedbackSlots::ParkedDeath> FeedbackSlots::parked_death() const {
  return record_.inspect([](const Record& record) -> std::optional<ParkedDeath> {
    if (!record.parked) return std::nullopt;
    return ParkedDeath{record.parked->death_seq, record.parked->round};
  });
}

std::optional<HeldRoundClose> FeedbackSlots::held_close() const {
  return record_.inspect([](const Record& record) { return record.held; });
}

void FeedbackSlots::give_up_close(std::uint64_t dispatch_id) {
  if (record_.is_damaged() || dispatch_id == 0) return;
  record_.write([&](Record& record) {
    // Recorded even when no close is held: settle_round_close may hold one for this dispatch a
    // moment later, and compares against this id to mark it given up at once.
    record.last_ended_dispatch = dispatch_id;
    if (!record.held || record.held_wait.awaited_dispatch != dispatch_id) return;
    // An answer it parked (for another round) still gets its own delivery.
    if (record.parked && record.parked->dispatch_id == dispatch_id) return;
    // Only marks the close; it stays in the record until take_orphaned_close or another taker
    // removes it.
    record.held_wait.given_up = true;
  });
}

std::optional<OrphanedClose> FeedbackSlots::take_orphaned_close() {
  if (record_.is_damaged()) return std::nullopt;
  return record_.write([&](Record& record) -> std::optional<OrphanedClose> {
    if (!record.held || !record.held_wait.given_up) return std::nullopt;
    OrphanedClose orphan{std::move(*record.held), record.held_wait};
    // Moving out of the optional's value leaves the optional engaged, so without this reset an
    // emptied close would still count as held.
    record.held.reset();
    record.held_wait = {};
    return orphan;
  });
}

std::optional<OrphanedClose> FeedbackSlots::take_held_close() {
  if (record_.is_damaged()) return std::nullopt;
  // Unlike take_orphaned_close this does not ask for `given_up`; the returned wait still carries
  // the flag, so the caller can tell the two cases apart.
  return record_.write([&](Record& record) -> std::optional<OrphanedClose> {
    if (!record.held) return std::nullopt;
    OrphanedClose close{std::move(*record.held), record.held_wait};
    record.held.reset();
    record.held_wait = {};
    return close;
  });
}

std::optional<HeldCloseWait> FeedbackSlots::held_close_wait() const {
  return record_.inspect([](const Record& record) -> std::optional<HeldCloseWait> {
    if (!record.held) return std::nullopt;
    return record.held_wait;
  });
}

// Replaces the whole record, so the id of the last ended dispatch goes back to 0 too; the two
// narrower clears below keep it.
void FeedbackSlots::clear() { record_.assign({}); }

void FeedbackSlots::clear_parked() {
  if (record_.is_damaged()) return;
  record_.write([](Record& record) { record.parked.reset(); });
}

void FeedbackSlots::clear_held_close() {
  if (record_.is_damaged()) return;
  record_.write([](Record& record) {
    record.held.reset();
    record.held_wait = {};
  });
}

DeliveryMarks& DeliveryMarks::instance() {
  static DeliveryMarks marks;
  return marks;
}

void DeliveryMarks::reset_for_test() {
  last_delivered_round = -1;
  card_hide_at_ms = 0;
}

void set_feedback_labels(RoundFeedback& feedback, std::string_view result, std::string_view score) {
  feedback.result = std::string(result);
  feedback.score = std::string(score);
  // Set whatever the answer itself said, since the labels go onto an answer about a death.
  feedback.died = true;
}

void deliver_round_feedback(RoundFeedback feedback, std::uint64_t dispatch_id, DeliveryPorts& ports,
                            std::uint64_t since_ms, std::string_view label) {
  const std::string_view phase = detection::game_state_name(detection::detection_statics().phase());
  const std::int64_t now = core::wall_clock_ms();
  std::optional<std::uint64_t> latency;
  // No latency is measured when the start is unknown or lies after now; the subtraction below
  // would otherwise wrap.
  if (since_ms != 0 && now > 0 && since_ms <= static_cast<std::uint64_t>(now)) {
    latency = static_cast<std::uint64_t>(now) - since_ms;
    services::PendingEvent event;
    event.type = services::EventType::RoundEndLatencyMs;
    // Only the telemetry value is capped: a wait of 700000 ms is sent as 600000, while the log
    // line below shows 700000.
    event.value = std::min(*latency, kMaxLatencySentMs);
    event.round = feedback.round;
    event.route = route_of(label);
    event.ts = static_cast<std::uint64_t>(now);
    services::push_telemetry_event(std::move(event));
  }

  ports.push_round_record(feedback);
  // The JSON text is written once and goes to both windows and the bridge.
  const std::string text = serialize_round_feedback(feedback);
  // Parsed back from the text just written, so the windows get the same content as the bridge. If
  // parsing fails, both window events are skipped and the other steps still run.
  const auto payload = core::parse_json(text);
  if (payload) ports.emit_to("main", "round-feedback", *payload);
  ports.show_overlay_when_painted();
  if (payload) ports.emit_to("overlay", "show-overlay-feedback", *payload);
  if (!text.empty()) display::set_bridge_slot(display::BridgeSlotKey::feedback, text);
  DeliveryMarks::instance().card_hide_at_ms = 0;

  const std::string latency_text = latency ? std::to_string(*latency) + " ms" : "-";
  log::info("delivery",
            "shown for round {} at state={} yol={} gecikme={} — pencere zamanlayıcısı kapalı; kart overlay JS'inde 25 "
            "sn sonra gizlenir (CARD_AUTO_HIDE_MS)",
            feedback.round, phase, label, latency_text);
  ports.count_card_in_watch_health();
  if (const auto state = ports.describe_card_window_state()) log::info("overlay", "{}", *state);
  // Stored after the calls to the surfaces, so a watch loop that reads this round here knows those
  // calls were already made.
  DeliveryMarks::instance().last_delivered_round = static_cast<std::int32_t>(feedback.round);
  log::info("overlay", "round={} score={} result={} died={} (from snapshot {})", feedback.round, feedback.score,
            feedback.result, feedback.died, dispatch_id);
  log::info(fmt::format("snapshot:{}", dispatch_id), "★ Feedback delivered — round={} score={} result={} died={}",
            feedback.round, feedback.score, feedback.result, feedback.died);
}

void deliver_displaced_prefetch(DeliveryPorts& ports, std::uint64_t dispatch_id) {
  // Leaves this dispatch's own answer in place and takes out only one parked by another dispatch.
  auto entry = FeedbackSlots::instance().take_parked_unless(dispatch_id);
  if (entry) deliver_displaced(*entry, dispatch_id, ports);
}

void deliver_expired_prefetch(DeliveryPorts& ports) {
  const std::int64_t wall = core::wall_clock_ms();
  // A clock at or below zero becomes 0, which makes every age 0, so nothing expires on that tick.
  const std::uint64_t now = wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
  const std::uint32_t counter = detection::detection_statics().round_count.load();
  auto entry = FeedbackSlots::instance().take_parked_if_expired(now, counter);
  if (!entry) return;
  const std::uint64_t age = now > entry->since_ms ? now - entry->since_ms : 0;
  log::warn(fmt::format("prefetch:{}", entry->dispatch_id),
            "⚠ TTL doldu (round={} yaş={} sn, sayaç round {}'a geçti) — banner'sız teslim (sonuç 'unknown')",
            entry->round, age / 1000, counter);
  deliver_taken(*entry, ports, "prefetch_ttl");
}

void note_stale_answer(std::uint64_t dispatch_id, std::uint32_t round, std::uint32_t epoch) {
  log::info(fmt::format("snapshot:{}", dispatch_id),
            "önceki maçın yanıtı (round={}, epoch {}) — maç-arası sıfırlamadan sonra geldi, gösterilmedi", round, epoch);
}

void park_death_answer(ParkedAnswer answer, DeliveryPorts& ports) {
  const std::uint64_t id = answer.dispatch_id;
  const std::uint32_t round = answer.round;
  const std::uint64_t since = answer.since_ms;
  // This copy is what gets delivered when a close is already waiting, because `answer` is moved
  // into the call below and cannot be read afterwards.
  RoundFeedback feedback = answer.feedback;
  const std::uint32_t epoch = feedback.report_epoch;
  auto decision =
      FeedbackSlots::instance().park_or_release(std::move(answer), [&ports] { return ports.current_report_epoch(); });
  const std::string tag = fmt::format("prefetch:{}", id);

  if (decision.stale) {
    note_stale_answer(id, round, epoch);
    return;
  }

  if (const auto& close = decision.close_of_this_round) {
    // Has to come before delivery, which serialises the record and adds it to the round list with
    // whatever labels it has then.
    set_feedback_labels(feedback, close->result, close->score);
    // The flag chooses only the log text and the route label; the card and its labels are the same
    // either way.
    if (close->by_banner) {
      log::info(tag, "★ Banner already fired — delivering enriched feedback (round={})", round);
      deliver_round_feedback(std::move(feedback), id, ports, since, "banner_early");
    } else {
      log::info(tag, "★ Round banner'sız kapanmıştı — delivering enriched feedback (round={}) yol=prefetch_ttl (D4d)",
                round);
      deliver_round_feedback(std::move(feedback), id, ports, since, "prefetch_ttl");
    }
    return;
  }
  // Only a log entry. With a close held for round 6 and an answer for round 7, the answer is
  // parked and the close goes on waiting.
  if (decision.mismatched_close) {
    log::warn(tag, "⚠ banner/round mismatch (ai=r{} banner=r{}) — holding anyway", round,
              decision.mismatched_close->round);
  }
  // The new answer is already in the slot at this point, so the older one is delivered from the
  // decision's own copy and cannot overwrite it.
  if (decision.displaced) deliver_displaced(*decision.displaced, id, ports);
  // Tested instead of assumed: on a damaged record the decision comes back with nothing set, and
  // no parking is logged.
  if (decision.parked) log::info(tag, "★ AI done, waiting for banner (round={})", round);
}

}  // namespace orvek::coach
