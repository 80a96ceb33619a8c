/*
 * Keeps at most one match that was interrupted by the game closing, and later reports or drops it.
 * suspend() fills the slot, rearm() and disarm() switch its return timer, and return_timed_out()
 * reads that timer. Reporting, resolving and discarding all begin with take(), which empties the
 * slot, so one held match is handled by one of them. Resolving happens while the watch goes on, so
 * it also separates the old match's rows from the new one's and resets the shared report state in
 * between.
 */
#include "watch/suspended_match.h"

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

std::uint64_t activity_stamp(std::int64_t monotonic_ms) noexcept {
  // Values below 2, negative ones included, become 1, so the cast to unsigned cannot turn a
  // negative clock into a huge stamp.
  return monotonic_ms < 2 ? 1 : static_cast<std::uint64_t>(monotonic_ms);
}

SuspendedMatch& SuspendedMatch::instance() {
  static SuspendedMatch slot;
  return slot;
}

bool SuspendedMatch::has_pending_match() const {
  return slot_.inspect([](const std::optional<PendingMatch>& held) { return held.has_value(); });
}

SuspendedMatch::Status SuspendedMatch::pending_match_status() const {
  return slot_.inspect([](const std::optional<PendingMatch>& held) {
    return held ? Status{true, held->summary.round_count} : Status{};
  });
}

std::optional<PendingMatch> SuspendedMatch::copy() const { return slot_.read(); }

bool SuspendedMatch::suspend(PendingMatch match) {
  // The false answer tells the caller that the match was not taken into the slot; a sound slot is
  // overwritten, replacing a match it already held.
  if (slot_.is_damaged()) return false;
  slot_.assign(std::move(match));
  return true;
}

bool SuspendedMatch::rearm(std::uint64_t now_ms) {
  return edit(
      [&](std::optional<PendingMatch>& held) {
        if (!held) return false;
        held->timer_armed = true;
        // The return timeout is measured from this stamp, so arming again restarts the full
        // waiting time.
        held->activity_ms = std::max<std::uint64_t>(now_ms, 1);
        return true;
      },
      false);
}

// Stops the timer but keeps the match, which still waits for a decision. The answer is the score
// total at exit, or nothing when no match is held.
std::optional<std::uint32_t> SuspendedMatch::disarm(std::uint64_t now_ms) {
  // A damaged slot is used as if it were sound: the write starts it afresh, empty.
  return slot_.write([&](std::optional<PendingMatch>& held) -> std::optional<std::uint32_t> {
    if (!held) return std::nullopt;
    held->timer_armed = false;
    held->activity_ms = std::max<std::uint64_t>(now_ms, 1);
    return held->score_total_at_exit;
  });
}

bool SuspendedMatch::return_timed_out(std::uint64_t now_ms) const {
  if (slot_.is_damaged()) return false;
  return slot_.inspect([&](const std::optional<PendingMatch>& held) {
    if (!held || !held->timer_armed) return false;
    const std::uint64_t now = std::max<std::uint64_t>(now_ms, 1);
    // Unsigned subtraction would wrap if the stamp lay ahead of the clock: with activity 5000 and
    // now 4000 the time away is 0, not a huge number that would count as timed out. Reaching
    // kReturnTimeoutMs exactly does count.
    const std::uint64_t away = now > held->activity_ms ? now - held->activity_ms : 0;
    return away >= kReturnTimeoutMs;
  });
}

std::optional<PendingMatch> SuspendedMatch::take() {
  if (slot_.is_damaged()) return std::nullopt;
  return slot_.take();
}

void note_game_reopened() {
  const auto total = suspended_match_slot().disarm(activity_stamp(core::monotonic_ms()));
  if (total) {
    log::info("f19", "Valorant geri açıldı — askıdaki maç için karar bekleniyor (çıkıştaki skor toplamı {})", *total);
  }
}

void discard_pending_match(std::string_view reason) {
  // The match is taken out and goes no further than this function, so it is dropped without a
  // report.
  const std::optional<PendingMatch> dropped = suspended_match_slot().take();
  if (dropped) log::info("f19", "askıdaki maç kapandı ({})", reason);
}

namespace {

PendingReport finalize_pending(WatchPorts& ports, app::AppHandle& app, PendingMatch pending, std::string_view reason,
                               bool detached, bool no_ui_events,
                               std::optional<std::vector<coach::RoundFeedback>> rows, std::uint64_t loop_gen = 0) {
  log::info("f19", "askıdaki maç raporlanıyor ({}) — matchComplete hesaplanır, endReason=valorant_exit", reason);
  // Copied before the summary is moved into the request, because the caller gets the count back
  // next to the outcome.
  const std::uint32_t round_count = pending.summary.round_count;
  FinalizeRequest request;
  request.summary = std::move(pending.summary);
  request.rows = std::move(rows);
  request.end_reason = "valorant_exit";
  request.allow_unconfirmed = true;
  request.detached = detached;
  request.no_ui_events = no_ui_events;
  request.loop_gen = loop_gen;
  return {ports.finalize_match(app, std::move(request)), round_count};
}

/// Moves the rows stamped up to `generation` out of the shared list; later rows stay.
std::vector<coach::RoundFeedback> take_rows_up_to(std::uint32_t generation) {
  if (report_round_list().size() == 0) return {};
  return report_round_list().edit([&](std::vector<coach::RoundFeedback>& rows) {
    std::vector<coach::RoundFeedback> taken;
    std::vector<coach::RoundFeedback> kept;
    // With generation 2, rows stamped 1 and 2 are taken and a row stamped 3 is kept. Both lists
    // keep the order of delivery.
    for (auto& row : rows) (row.match_generation <= generation ? taken : kept).push_back(std::move(row));
    rows = std::move(kept);
    return taken;
  });
}

}  // namespace

PendingReport report_pending_match(WatchPorts& ports, app::AppHandle& app, std::string_view reason, bool detached,
                                   bool no_ui_events) {
  std::optional<PendingMatch> pending = suspended_match_slot().take();
  if (!pending) return {};
  return finalize_pending(ports, app, std::move(*pending), reason, detached, no_ui_events, std::nullopt);
}

bool resolve_pending_match(WatchPorts& ports, app::AppHandle& app, std::string_view reason, std::uint64_t loop_gen) {
  // An empty slot ends the call here, before the rows, the latch or the match id are touched.
  std::optional<PendingMatch> pending = suspended_match_slot().take();
  if (!pending) return false;
  // The new match's rows (delivered since the return) must neither go into
  // the old match's report nor be dropped by the reset below.
  std::vector<coach::RoundFeedback> own_rows = take_rows_up_to(pending->rows_generation);
  const PendingReport report =
      finalize_pending(ports, app, std::move(*pending), reason, true, false, std::move(own_rows), loop_gen);
  // Finalizing may overlap with a new start, and the resets below would then wipe the new
  // session's state. The answer is still true because the pending match was consumed. A loop_gen
  // of 0 names no watch and skips the check.
  if (loop_gen != 0 && loop_gen != session_state().watch_gen.load()) {
    log::info("f19", "askıdaki maç çözülürken yeni izleme oturumu başladı (gen={}) — yeni oturuma dokunulmadı",
              loop_gen);
    return true;
  }
  log::info("f19", "askıdaki maç çözüldü ({}) — rapor: {}; izleme SÜRÜYOR (yeni maç kendi UUID'ini alır)", reason,
            finalize_outcome_name(report.outcome.value_or(FinalizeOutcome::NotFinalized)));

  // The old match's rows have already left the list, so what remains belongs to the new match and
  // is set aside across the reset.
  std::vector<coach::RoundFeedback> new_rows = report_round_list().edit([](std::vector<coach::RoundFeedback>& rows) {
    return std::exchange(rows, {});
  });
  ports.reset_between_matches("valorant-exit-resolved");
  if (!new_rows.empty()) {
    report_round_list().edit([&](std::vector<coach::RoundFeedback>& rows) {
      // The saved rows go to the front, so a row delivered during the reset stays behind the
      // earlier ones.
      rows.insert(rows.begin(), std::make_move_iterator(new_rows.begin()), std::make_move_iterator(new_rows.end()));
    });
  }

  MatchReportState::instance().clear_match_id();
  auto& state = session_state();
  // Freed after the old id is cleared, so the continuing match can claim its own report and does
  // not find the old match's id beside a free latch.
  state.report_latch.store(false);
  ports.clear_victory_screen_claim();
  state.report_phase.store(static_cast<std::uint8_t>(ReportPhase::none));
  return true;
}

}  // namespace orvek::watch
