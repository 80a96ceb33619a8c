// The round-end request for a round the death-time request did not cover,
// started at once or queued behind the call in flight, and the tail of every
// in-match tick: late parked answers, the watchdog of the AI call gate and
// the start of the oldest queued round.

#include "app/app_handle.h"
#include "app/app_state.h"
#include "coach/feedback_delivery.h"
#include "core/log.h"
#include "detection/match_context.h"
#include "detection/mode_table.h"
#include "detection/side_flip.h"
#include "services/ai_call_gate.h"
#include "services/telemetry_queue.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/round_queue.h"
#include "watch/round_stages.h"

namespace orvek::watch {

// Freezes a closed round into one snapshot for the AI call and passes waiting snapshots on once
// the gate is free. round_end_request first turns away rounds already handled, modes without
// rounds and deaths already dispatched, then fills the snapshot and either takes the gate or
// pushes it to the round queue. tick_tail later starts the front of that queue. The round book
// carries the last handled round and last dispatched death from tick to tick. The gate must be
// held under the snapshot's dispatch id before spawn_round_dispatch is called.
bool RoundStages::start_now(coach::RoundSnapshot& snapshot) {
  if (!services::AiCallGate::instance().try_take(snapshot.dispatch_id, static_cast<std::int64_t>(unix_now_ms()))) {
    return false;
  }
  (void)ports_.spawn_round_dispatch(std::move(snapshot));
  return true;
}

RoundStep RoundStages::round_end_request(const detection::DetectionTickResult& result,
                                         const capture::CaptureFrame& frame) {
  auto& book = round_book();
  const std::uint32_t r = result.round;
  const std::uint32_t seq = detection::detection_statics().death_seq.load();
  const std::uint32_t handled = book.last_feedback_round.load();

  // The mode is looked up only for a round above the handled mark; storing the round sends later
  // ticks of it to the duplicate branch below.
  if (r > handled) {
    const std::string mode = detection::get_match_mode();
    if (detection::is_roundless_mode_key(mode)) {
      book.last_feedback_round.store(r);
      if (!roundless_mode_logged_) {
        log::info("mode", "round'suz mod '{}' — round-sonu dispatch atlandı (round {}; oturumda tek satır)", mode, r);
        roundless_mode_logged_ = true;
      }
      return RoundStep::Tail;
    }
  }
  const DeathKey dispatched = book.last_dispatch_key.load();
  // Rounds are handled in rising order: with 7 handled, both 7 and 5 stop here and only 8 or more
  // goes on.
  if (r <= handled) {
    log::warn("duplicate", "blocked for round {} (already sent round {}, son dispatch anahtari seq={} r={})", r,
              handled, key_seq(dispatched), key_round(dispatched));
    return RoundStep::Tail;
  }
  // Compares the death's sequence, not the round, so a death dispatched under another round number
  // is still caught: key (seq 3, round 4) blocks round 5 while seq is still 3. Zero means no death
  // or no dispatch, so it must not match.
  if (result.died && seq != 0 && dispatched != 0 && key_seq(dispatched) == seq) {
    log::warn("",
              "[DEDUP][dispatch-dup-blocked] round {} olumu (seq={}, defter r{}) icin AI zaten dispatch edilmisti — ikinci "
              "round-end dispatch ENGELLENDI (canli-test #11 kanit B)",
              r, seq, key_round(dispatched));
    book.last_feedback_round.store(r);
    return RoundStep::EndTick;
  }

  coach::RoundSnapshot snapshot;
  snapshot.report_epoch = report_round_list().epoch();
  snapshot.since_ms = unix_now_ms();
  snapshot.dispatch_id = book.next_dispatch_id();
  snapshot.result = result_text(result.round_won);
  // The buffered combat frames come first; the current frame is only the fallback, and if it is
  // not sendable the snapshot goes without an image.
  if (!frames_.empty()) {
    BestFrame best = pick_best_frame(frames_);
    log::info("snapshot", "picked best of {} combat frames for round {}", frames_.size(), r);
    snapshot.frame = std::move(best.frame);
    snapshot.frame_kind = std::move(best.kind);
  } else {
    log::info("snapshot", "no combat frames buffered — falling back to PostRound frame for round {}", r);
    if (is_sendable(frame)) snapshot.frame = frame;
    snapshot.frame_kind = "unknown";
  }
  const auto titles = detection::check_round_end_reason_latch(r, result.labels.close_source);
  snapshot.match_point_round = titles.match_point;
  snapshot.half_end_round = titles.half_end;
  snapshot.score = result.score_text;
  snapshot.death_timing = result.labels.death_timing;
  snapshot.banner_type = result.labels.close_source;
  snapshot.round = r;
  // The sequence counter keeps its value from earlier deaths, so a survived round gets 0 rather
  // than an old death's number.
  snapshot.death_seq = result.died ? seq : 0;
  snapshot.death_snapshot_gen = static_cast<std::int32_t>(detection::MatchContextStore::instance().context_epoch.load());
  snapshot.won = result.round_won == detection::kRoundWon;
  // `won` is false for a loss and for an unknown result alike; this flag tells the two apart.
  snapshot.result_known = result.round_won != detection::kRoundUnknown;
  snapshot.died = result.died;
  snapshot.combat_report_visible = result.labels.combat_report_seen;
  snapshot.score_changed = result.labels.score_changed;
  log::info("snapshot", "frozen for round {} | id={} score={} result={} died={}", r, snapshot.dispatch_id,
            snapshot.score, snapshot.result, snapshot.died);

  // Stored before the gate is tried, so a round that only gets queued counts as handled and the
  // next tick does not queue it again.
  book.last_feedback_round.store(r);
  if (result.died && seq != 0) book.last_dispatch_key.store(make_death_key(seq, r));

  // A refused gate leaves the snapshot unmoved, so the else branch can still push it.
  if (services::AiCallGate::instance().try_take(snapshot.dispatch_id, static_cast<std::int64_t>(unix_now_ms()))) {
    log::info("queue", "processing round {} immediately", r);
    (void)ports_.spawn_round_dispatch(std::move(snapshot));
  } else if (auto queued = round_queue().push(std::move(snapshot))) {
    // The length includes the round just added. With 8 queued, the oldest is removed and the new
    // one appended: length is 8 again and the log reports 7.
    if (queued->trim.outcome == TrimOutcome::Removed) {
      log::warn("queue", "DROPPED round {} (backlog cap, {} queued)", queued->trim.round, queued->length - 1);
      services::record_error_code("queue_drop");
      // Its request will never go out; the round keeps its placeholder card and row.
      if (queued->removed) coach::DispatchMarks::instance().note_failed_round(coach::failed_round_of(*queued->removed));
    } else if (queued->trim.outcome == TrimOutcome::FrameDropped) {
      log::warn("queue",
                "round {} karesi dusuruldu (backlog kapagi, {} sirada) — round rapora yazilir, AI karti gelmez",
                queued->trim.round, queued->length - 1);
    }
    log::info("queue", "queued round {} (API busy, queue size={})", r, queued->length);
  }
  (void)app_.emit_all("status-update", round_status_payload(r, app::app_state().ui_english.load()));
  return RoundStep::Tail;
}

void RoundStages::tick_tail() {
  coach::deliver_expired_prefetch(ports_.delivery());
  deliver_orphaned_close();
  deliver_closed_unanswered();

  auto& gate = services::AiCallGate::instance();
  // Runs before the held check below, so a gate freed here can go to a queued round in the same
  // tick.
  if (auto abandoned = gate.clear_if_stale(static_cast<std::int64_t>(unix_now_ms()), kWatchdogStaleMs)) {
    // The abandoned dispatch may still end later; the gate no longer names it,
    // so its release cannot free a successor's gate.
    log::warn("watchdog", "⚠️ api_call_in_progress stuck for {}ms — forcibly resetting", abandoned->age_ms);
    log::info("watchdog", "dispatch {} abandoned — its own end will leave the gate alone", abandoned->owner);
  }

  if (gate.is_held()) return;
  (void)round_queue().start_oldest([&](coach::RoundSnapshot& oldest, std::size_t remaining) {
    // Refusing here keeps the snapshot at the front of the queue for a later tick.
    if (!gate.try_take(oldest.dispatch_id, static_cast<std::int64_t>(unix_now_ms()))) return false;
    log::info("queue", "processing queued round {} (remaining={})", oldest.round, remaining);
    (void)ports_.spawn_round_dispatch(std::move(oldest));
    // Accepts even when no thread started: the port has then released the gate and marked the
    // round failed, and the moved-from snapshot must be popped.
    return true;
  });
}

}  // namespace orvek::watch
