/*
 * Carries the round stages' calls to the application's objects and brings back their answers.
 * Dispatch calls mostly go through when_open, which holds the shared lock for the whole call and,
 * after close(), gives an inert answer such as false, an empty text or nullopt. For late results,
 * the peers drain the detection queue and lend the held card and the report rows to an edit
 * function as short-lived views. The round ports pass on snapshots, frames and recognition counts,
 * and measure the tick's CPU time against a stored baseline.
 */
#include "watch/program_round_ports.h"

#include <mutex>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/debug_log.h"
#include "capture/ocr_class_stats.h"
#include "capture/tick_timing.h"
#include "capture/window_sensor.h"
#include "coach/service_call.h"
#include "core/clock.h"
#include "detection/handover_queues.h"
#include "watch/ai_notices.h"
#include "watch/fallback_card.h"
#include "watch/program_login.h"
#include "watch/report_rounds.h"
#include "watch/round_stages.h"
#include "watch/session_state.h"

namespace orvek::watch {

void ProgramDispatchPorts::close() {
  // The exclusive lock is granted only when no call holds the shared one. Calling close() from
  // inside a port call would make the thread wait for itself.
  std::unique_lock lock(open_mutex_);
  open_ = false;
}

void ProgramDispatchPorts::emit_to(std::string_view window, std::string_view event, const core::Json& payload) {
  when_open([&] {
    (void)parts_.app.emit_to(window, event, payload);
  });
}

void ProgramDispatchPorts::show_overlay_when_painted() {
  when_open([&] {
    // Checked inside the open section, so a call after close() does not log the note either.
    if (!parts_.show_overlay_when_painted) {
      overlay_show_note_.warn("overlay", "overlay show not available in this build");
      return;
    }
    parts_.show_overlay_when_painted();
  });
}

void ProgramDispatchPorts::push_round_record(coach::RoundFeedback feedback) {
  // After close() the record is dropped, not kept for later.
  when_open([&] {
    report_round_list().push_round_record(std::move(feedback));
  });
}

// Works without the lock and answers after close() too; it reads the round list and touches none
// of the parts.
std::uint32_t ProgramDispatchPorts::current_report_epoch() { return report_round_list().epoch(); }

void ProgramDispatchPorts::count_card_in_watch_health() {
  when_open([&] {
    parts_.window.count_card_delivery();
  });
}

std::optional<std::string> ProgramDispatchPorts::describe_card_window_state() {
  // The lambda names its return type because its two returns, nullopt and the function's answer,
  // would otherwise deduce different types. The caller gets nullopt both when closed and when no
  // function is set.
  return when_open(std::nullopt, [&]() -> std::optional<std::string> {
    if (!parts_.describe_card_window_state) return std::nullopt;
    return parts_.describe_card_window_state();
  });
}

bool ProgramDispatchPorts::watching() {
  return when_open(false, [&] {
    return session_state().watching.load();
  });
}

std::string ProgramDispatchPorts::access_token() {
  return when_open({}, [&] {
    return parts_.auth.token();
  });
}

std::string ProgramDispatchPorts::pattern_context() {
  return when_open({}, [&] {
    return parts_.pattern_context ? parts_.pattern_context() : std::string();
  });
}

coach::UiMatchContext ProgramDispatchPorts::ui_match_context() {
  return when_open({}, [&] {
    return parts_.ui_match_context ? parts_.ui_match_context() : coach::UiMatchContext{};
  });
}

std::string ProgramDispatchPorts::current_match_id() {
  return when_open({}, [&] {
    return MatchReportState::instance().match_id();
  });
}

bool ProgramDispatchPorts::feedback_english() {
  return when_open(false, [&] {
    return app::app_state().feedback_english.load();
  });
}

void ProgramDispatchPorts::request_auth_refresh(std::int64_t lead_s, std::int64_t min_interval_ms,
                                                std::string_view reason) {
  when_open([&] {
    app::request_auth_refresh(parts_.auth, parts_.app, parts_.display, lead_s, min_interval_ms, reason);
  });
}

bool ProgramDispatchPorts::token_expired(std::string_view token) {
  // Once closed the answer is false, which reads as "not expired"; a caller cannot tell the two
  // cases apart.
  return when_open(false, [&] { return token_expired_now(token); });
}

bool ProgramDispatchPorts::login_expiry_known() {
  return when_open(false, [&] { return stored_expiry_known(parts_.auth); });
}

std::optional<std::int64_t> ProgramDispatchPorts::token_seconds_left() {
  return when_open(std::nullopt, [&] { return monotonic_seconds_left(parts_.auth); });
}

void ProgramDispatchPorts::notify_ai_error(const coach::AiError& error) {
  when_open([&] {
    watch::notify_ai_error(error, parts_.app, parts_.neighbours);
  });
}

bool ProgramDispatchPorts::is_stale_token_401(const coach::AiError& error, std::string_view request_token) {
  return when_open(false, [&] {
    // Qualified to reach the free function; the bare name would find this method again.
    return watch::is_stale_token_401(error, request_token);
  });
}

void ProgramDispatchPorts::write_debug_log_line(std::string_view line) {
  when_open([&] {
    parts_.debug_log.write_line(line);
  });
}

coach::LocationAges ProgramDispatchPorts::location_ages_for_round(bool died, std::int32_t death_snapshot_gen,
                                                                  std::string_view death_location,
                                                                  const detection::DeathSnapshot& snapshot) {
  return when_open({}, [&] {
    // The cast keeps the bits, so a generation of -1 arrives as 4294967295 and not as 0.
    return watch::location_ages_for_round(died, static_cast<std::uint32_t>(death_snapshot_gen), death_location,
                                          snapshot);
  });
}

coach::ServiceEndpoint ProgramDispatchPorts::service_endpoint() {
  // Locks by hand because the closed answer is built from parts_.http, which has to be non-null in
  // the open case. The lock ends with this call, but the endpoint is used afterwards; parts_.http
  // keeps the client alive for as long as these ports exist.
  std::shared_lock open_lock(open_mutex_);
  if (!open_) {
    coach::ServiceEndpoint closed;  // no address, so nothing is sent
    closed.http = parts_.http.get();
    return closed;
  }
  return coach::program_endpoint(*parts_.http);
}

std::vector<capture::PendingRoundResult> ProgramLateResultPeers::take_pending_rows() {
  std::vector<capture::PendingRoundResult> rows;
  for (detection::ScoreConfirmedResult& taken : detection::take_pending_rows()) {
    // The score text is moved, since the taken rows are discarded after the loop.
    rows.push_back({.round = taken.round, .won = taken.won, .score_text = std::move(taken.score_text)});
  }
  return rows;
}

// Lends the held card to the edit function, which gets null when there is no hold or its round is
// negative. The negative check must come before the cast below, where -1 would turn into round
// 4294967295.
bool ProgramLateResultPeers::edit_held_card(const std::function<void(capture::WaitingCardView*)>& edit) {
  return coach::FeedbackSlots::instance().edit_held_close([&](coach::HeldRoundClose* held) {
    if (held == nullptr || held->round < 0) {
      edit(nullptr);
      return;
    }
    // The hold keeps its won flag as the low bit of its flags.
    bool won = (held->flags & 1u) != 0;
    capture::WaitingCardView view{.round = static_cast<std::uint32_t>(held->round),
                                  .result_text = held->result,
                                  .won = won,
                                  .score_text = held->score};
    edit(&view);
    // Puts the edited flag back into bit 0 and leaves the other bits alone: flags 5 (binary 101)
    // with won turned false become 4 (100).
    held->flags = static_cast<std::uint8_t>((held->flags & ~1u) | (won ? 1u : 0u));
  });
}

bool ProgramLateResultPeers::edit_round_rows(const std::function<void(std::span<capture::RoundRowView>)>& edit) {
  auto& list = report_round_list();
  // A damaged list is refused before the edit function runs, so false means that no row was looked
  // at.
  if (list.is_damaged()) return false;
  // Views are built in row order, one for each row, and passed as a span, so the edit can change
  // rows but not add or remove them. Nothing is written back afterwards: a change has to go
  // through the view itself. The views must not be kept, as they end with this call.
  list.edit([&](std::vector<coach::RoundFeedback>& rows) {
    std::vector<capture::RoundRowView> views;
    views.reserve(rows.size());
    for (coach::RoundFeedback& row : rows) views.push_back({.round = row.round, .result_text = row.result});
    edit(views);
  });
  return true;
}

bool ProgramRoundPorts::spawn_round_dispatch(coach::RoundSnapshot snapshot) {
  return coach::spawn_round_dispatch(std::move(snapshot), parts_.dispatch);
}

void ProgramRoundPorts::locate_death_by_ring_walk(std::span<const detection::RingFrame> ring) {
  // A configured walk replaces the built-in one entirely; the location that either returns is
  // ignored here.
  if (parts_.ring_walk) {
    (void)parts_.ring_walk(ring);
    return;
  }
  (void)detection::locate_death_by_ring_walk(ring);
}

void ProgramRoundPorts::accumulate_ocr_classes(const capture::OcrClassStats& tick) {
  parts_.ocr_totals.accumulate_health_stats(tick);
}

std::uint64_t ProgramRoundPorts::process_cpu_ms_in_tick() {
  const std::uint64_t now = capture::current_process_cpu_time(parts_.sensors);
  // A reading of 0 is answered with 0 at once, so it is never compared with the baseline.
  if (now == 0) return 0;
  return capture::cpu_ms_since(capture::tick_cpu_baseline().process_cpu, now);
}

}  // namespace orvek::watch
