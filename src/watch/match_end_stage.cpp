/*
 * Closes a match when detection says it is over, then takes the watch loop down. The run settles
 * the last cards first: the waiting AI call, queued rounds, owed placeholders, the parked answer
 * and the final round's own card, all before finalisation so that the report holds them. Both the
 * AI wait and finalisation can outlast the session, so the generation is checked after each one.
 * The loop's exit then uses the returned ending to clear the display at once or to hold the final
 * card until its deadline.
 */
#include "watch/match_end_stage.h"

#include <algorithm>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/watch_warnings.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "detection/round_ledger.h"
#include "display/bridge_slots.h"
#include "services/ai_call_gate.h"
#include "services/switches.h"
#include "watch/between_match_reset.h"
#include "watch/fallback_card.h"
#include "watch/finalize_match.h"
#include "watch/round_book.h"
#include "watch/round_ports.h"
#include "watch/round_queue.h"
#include "watch/round_stages.h"
#include "watch/session_state.h"
#include "watch/suspended_match.h"
#include "watch/watch_ports.h"
#include "watch/watch_session.h"

namespace orvek::watch {

namespace {

constexpr std::string_view kMatchEndedStatus = "Maç bitti — analiz raporu hazırlanıyor";
constexpr std::string_view kMatchEndedStatusEn = "Match over — preparing match report";

bool page_in_english() { return app::app_state().ui_english.load(); }

// Generation 0 never matches, so a stage without a session can't claim the shared records.
bool is_current(std::uint64_t watch_gen) { return watch_gen != 0 && watch_gen == session_state().watch_gen.load(); }

void hide_card_on_overlay(app::AppHandle& app) {
  // A missing overlay window refuses the event; nothing else to do then.
  (void)app.emit_to("overlay", "hide-overlay-feedback", core::Json::object());
}

void emit_watch_stopped_status(app::AppHandle& app) {
  core::Json payload = {{"status", "waiting"}, {"message", page_in_english() ? kWatchStoppedStatusEn : kWatchStoppedStatus}};
  (void)app.emit_all("status-update", payload);
}

/// Where the RETRO-protected death's card and row move at the match end.
struct Relabel {
  // The rounds below mean something only when this is true.
  bool set = false;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// Takes the protected mark, so it is used at most once, and moves that death to the round it
// really belongs to. Two cases move it: the final round closed with a death beyond the marked
// round, or the match was ended while the death's round was still open. Anything else, such as a
// mark from another death, leaves the labels alone.
Relabel relabel_protected_death(const detection::DetectionTickResult& result, std::uint8_t end_verdict,
                                std::uint32_t seq) {
  const DeathKey mark = round_book().retro_kept_key.exchange(0);
  const std::uint32_t r = result.round;
  if (mark == 0 || seq == 0 || key_seq(mark) != seq) return {};
  const std::uint32_t marked = key_round(mark);
  auto& retro_marker = coach::DispatchMarks::instance().retro_marker;
  // Sampled while the call may still be running. Its answer would arrive with the old round
  // number, so the marker gives it the new one: the death sequence in the upper 32 bits, the round
  // in the lower.
  const bool in_flight = services::AiCallGate::instance().is_held();

  // With the mark at round 11 and the match closing on round 12, the death moves from 11 to 12 and
  // takes the end verdict.
  if (result.died && r > marked) {
    const bool moved = detection::move_protected_death(marked, r, end_verdict);
    if (in_flight) retro_marker.store((std::uint64_t{seq} << 32) | r);
    log::warn("prefetch",
              "RETRO'nun koruduğu ölüm (seq={}, defter r{}) maç-sonu kapanışında (son round r{}) — kart/rapor satırı "
              "r{} etiketiyle; round geçmişi taşındı={} (DT6)",
              seq, marked, r, r, core::bool_text(moved));
    return {true, marked, r};
  }
  // The round counter has not moved since the mark, yet the player is dead in the round being
  // played. That live round is one past the counter: 11 becomes 12.
  if (r != marked || !detection::detection_statics().died_this_round.load()) return {};
  // With the switch off the move is only logged and the old label stays.
  if (!services::sw::retro_kept_end_relabel()) {
    log::info("prefetch",
              "(gözlem) RETRO'nun koruduğu ölüm (seq={}) elle maç sonunda r{} etiketiyle kalır — açık olsa r{} "
              "(ORVEK_RETRO_KEPT_END_RELABEL KAPALI) (DT7)",
              seq, r, r + 1);
    return {};
  }
  // The round was cut short, so its result is recorded as unknown.
  const bool moved = detection::move_protected_death(r, r + 1, detection::kRoundUnknown);
  if (in_flight) retro_marker.store((std::uint64_t{seq} << 32) | (r + 1));
  log::warn("prefetch",
            "RETRO'nun koruduğu ölüm (seq={}, defter r{}) elle maç sonunda — canlı (son) round r{} etiketiyle; sonuç "
            "bilinmiyor; round geçmişi taşındı={} (DT7)",
            seq, r, r + 1, core::bool_text(moved));
  return {true, r, r + 1};
}

}  // namespace

// Order of precedence: a manual end hides any verdict, and a verdict hides the lobby sign.
std::string_view match_end_reason(bool manual_end, std::uint8_t end_verdict, bool lobby) noexcept {
  if (manual_end) return "manual";
  if (end_verdict != detection::kRoundUnknown) return "end_screen";
  return lobby ? "lobby" : "progression";
}

bool MatchEndStage::generation_current() const { return is_current(watch_gen_); }

// Runs once per ended match on the watch thread. An empty ending is returned when a newer session
// took over, which tells the loop's exit that no card was kept.
LoopEnding MatchEndStage::run(const detection::DetectionTickResult& result) {
  auto& state = session_state();
  // Only read here; the marker is cleared near the end, where it picks the stop reason.
  const bool manual_end = state.forced_end_marker.load();
  std::uint8_t end_verdict = detection::kRoundUnknown;
  // A manual end leaves the verdict unknown, even if this tick carries a round result.
  if (!manual_end && result.round_won != detection::kRoundUnknown) {
    VictoryScreenClaim::instance().store(result.round_won == detection::kRoundWon ? EndScreenClaim::victory
                                                                                 : EndScreenClaim::defeat);
    end_verdict = result.round_won;
  }
  // Taken and cleared in one step, so the sign can't colour the next match's end reason.
  const bool lobby = detection::detection_statics().lobby_end.exchange(false);
  const std::string_view end_reason = match_end_reason(manual_end, end_verdict, lobby);
  discard_pending_match("MatchEnded");

  const std::uint32_t seq = detection::detection_statics().death_seq.load();
  // Must come before the wait below: it checks whether an AI call is in flight, and afterwards
  // that call would be finished and its answer left with the old round.
  const Relabel relabel = relabel_protected_death(result, end_verdict, seq);

  services::wait_ai_call_idle("MATCHEND", stop_);
  // The wait may have outlived this session: a newer one owns every shared record now.
  if (!generation_current()) {
    log::info("watch", "MatchEnded beklemesi sırasında yeni izleme oturumu başladı (gen={}) — maç kapanışı atlandı",
              watch_gen_);
    return {};
  }

  const std::uint32_t r = result.round;
  // A death counts for the final round only if this tick also closed that round.
  const bool final_died = result.round_ended && result.died;
  flush_round_queue();
  // Nothing comes after this tick: every earlier round still owed a card
  // gets its placeholder now, so the report has each round once; the final
  // round's own card comes last and is the one that stays on screen.
  if (rounds_) {
    (void)deliver_unanswered_rounds(rounds_->delivery(), ports_.clone_ui_match_context(),
                                    final_died ? std::optional<std::uint32_t>(r) : std::nullopt);
  }
  std::uint32_t held_round =
      relabel.set ? deliver_parked(relabel.from, relabel.to, seq) : deliver_parked(0, 0, seq);
  // When the parked answer already covered this round, the fallback declines and the held round
  // stays as it was.
  if (final_died && deliver_final_fallback(result, end_verdict)) held_round = r;
  const bool held_delivered = held_round != 0;
  coach::FeedbackSlots::instance().clear();
  const bool card_kept = settle_card(held_round, held_delivered);

  auto& book = round_book();
  // A survived final round gets a report row but no held card. The comparison avoids a second row
  // for a round that was already answered.
  if (rounds_ && result.round_ended && !result.died && r > book.last_feedback_round.load()) {
    const std::string text =
        record_survived_round(r, result.score_text, end_verdict, ports_.clone_ui_match_context(), rounds_->delivery());
    log::info("matchend", "son round {} SURVIVED — rapora kaydedildi (result={}, score={})", r, text,
              result.score_text);
  }

  FinalizeOutcome outcome = FinalizeOutcome::NotFinalized;
  if (generation_current()) {
    FinalizeRequest request;
    request.final_round = r;
    request.final_round_died = result.died;
    // Left absent when no round closed, because the previous phase then says nothing about the
    // ending.
    if (result.round_ended) request.ended_from_live = result.previous_phase == detection::GameState::LiveRound;
    request.end_reason = std::string(end_reason);
    request.stop = stop_;
    outcome = ports_.finalize_match(app_, std::move(request));
  }
  // Finalisation waits too; a session started meanwhile is not this loop's to stop.
  if (!generation_current()) {
    log::info("watch", "MatchEnded sonlandırması sırasında yeni izleme oturumu başladı (gen={}) — yeni oturuma "
                       "dokunulmadı",
              watch_gen_);
    return {};
  }
  WatchSessionControl session;
  app::publish_watch_finished(app_, session, page_in_english() ? kMatchEndedStatusEn : kMatchEndedStatus,
                              report_on_its_way(outcome));
  log::info("watch", "MatchEnded — auto-stopping watch loop");
  teardown_capture_if_current(watch_gen_, "MatchEnded", ports_);
  const bool forced = state.forced_end_marker.exchange(false);
  (void)stop_watch_with_reason(forced ? StopReason::match_end_forced : StopReason::match_end);
  (void)spawn_match_end_telemetry_flush(ports_);
  // A kept card still needs its slots; hold_final_card clears them when its time is up.
  if (!card_kept) ports_.clear_bridge_slots();
  return {card_kept, held_round, false};
}

// Hands over the answer that was parked for the round's end and returns the round it was delivered
// under, or 0 when there was none. The relabel applies only if the answer belongs to the same
// death and still carries the old round.
std::uint32_t MatchEndStage::deliver_parked(std::uint32_t relabel_from, std::uint32_t relabel_to, std::uint32_t seq) {
  // Without the delivery the answer stays parked for finalisation to flush.
  if (!rounds_) return 0;
  std::optional<coach::ParkedAnswer> parked = coach::FeedbackSlots::instance().take_parked();
  if (!parked) return 0;
  coach::RoundFeedback& feedback = parked->feedback;
  // The answer may have been made before any score was read; the committed score fills the gap.
  if (feedback.score.empty() || feedback.score == "?-?") feedback.score = detection::format_committed_score();
  if (relabel_to != 0 && parked->death_seq != 0 && parked->death_seq == seq && feedback.round == relabel_from) {
    feedback.round = relabel_to;
  }
  log::info("", "{}", kRuleLine);
  log::info("prefetch", "[PREFETCH:{}] ☑ MatchEnded — delivering held feedback for final round {}",
            parked->dispatch_id, feedback.round);
  log::info("", "{}", kRuleLine);
  const std::uint32_t held_round = feedback.round;
  coach::deliver_round_feedback(std::move(feedback), parked->dispatch_id, rounds_->delivery(), parked->since_ms,
                                "matchended_held");
  auto& last = round_book().last_feedback_round;
  // The maximum keeps the mark from moving back when the held answer is for an earlier round.
  last.store(std::max(last.load(), held_round));
  return held_round;
}

// Gives the final round a placeholder card when no answer reached it. Returns false if there is no
// delivery, no round, or a card for this round or a later one already came.
bool MatchEndStage::deliver_final_fallback(const detection::DetectionTickResult& result, std::uint8_t end_verdict) {
  auto& marks = coach::DispatchMarks::instance();
  const std::uint32_t r = result.round;
  if (!rounds_ || r == 0 || r <= round_book().last_feedback_round.load()) {
    marks.drop_failed_rounds_of(r);  // its card came already
    return false;
  }
  // The final round closes with the match: its death-time call ended
  // without an answer, or it never had one.
  FallbackFacts facts{r, result.score_text, result_text(end_verdict), {}, {}, 0, true};
  // A failed call may have left the killer, the place and the time behind; without such a note the
  // card goes out with those facts empty.
  if (auto note = marks.take_failed_round([&](const coach::FailedRound& failed) { return failed.round() == r; })) {
    facts.killer = std::move(note->killer);
    facts.location = std::move(note->location);
    facts.since_ms = note->since_ms;
  }
  // Further notes for this round must go, or they could ask for a second card.
  marks.drop_failed_rounds_of(r);
  deliver_fallback_card(std::move(facts), ports_.clone_ui_match_context(), rounds_->delivery());
  return true;
}

void MatchEndStage::flush_round_queue() {
  if (!rounds_) return;
  auto& gate = services::AiCallGate::instance();
  // A started request holds the gate until its thread ends, so normally only
  // the oldest snapshot starts; the rest wait for the next between-match reset.
  while (round_queue().start_oldest([&](coach::RoundSnapshot& oldest, std::size_t remaining) {
    // While another call holds the gate this refuses, and the flush ends.
    if (!gate.try_take(oldest.dispatch_id, static_cast<std::int64_t>(unix_now_ms()))) return false;
    log::info("queue", "flushing round {} on MatchEnded (remaining={})", oldest.round, remaining);
    (void)rounds_->spawn_round_dispatch(std::move(oldest));
    return true;
  })) {
  }
}

// Decides whether the card on screen survives the match end. It stays only if it is the one just
// delivered for the held round, and then gets a hide deadline; an older card is hidden and its
// marks are zeroed. True means the caller must leave the display alone.
bool MatchEndStage::settle_card(std::uint32_t held_round, bool held_delivered) {
  auto& marks = coach::DeliveryMarks::instance();
  const std::int32_t card = marks.last_delivered_round.load();
  if (card <= 0) return false;
  if (held_delivered && static_cast<std::uint32_t>(card) == held_round) {
    marks.card_hide_at_ms.store(static_cast<std::int64_t>(unix_now_ms()) + kFinalCardHoldMs);
    log::info("overlay", "MatchEnded — son round {} kartı {} ms görünür kalıyor (sonra otomatik gizlenir)", card,
              kFinalCardHoldMs);
    return true;
  }
  hide_card_on_overlay(app_);
  display::set_bridge_slot(display::BridgeSlotKey::feedback, std::nullopt);
  log::info("overlay", "hidden — MatchEnded (was showing round {})", card);
  marks.last_delivered_round.store(0);
  marks.card_hide_at_ms.store(0);
  return false;
}

namespace {

// Blocks the leaving watch thread until the deadline, then clears the display. Shared marks and
// slots are touched only if the session is still the current one.
void hold_final_card(app::AppHandle& app, WatchPorts& ports, std::uint64_t watch_gen, std::uint32_t held_round) {
  auto& marks = coach::DeliveryMarks::instance();
  const std::int64_t deadline = marks.card_hide_at_ms.load();
  // WATCHING is already false here: the hold ends on its deadline, a newer
  // session or the program's exit.
  (void)core::sliced_sleep(std::chrono::milliseconds(std::max<std::int64_t>(deadline - unix_now_ms(), 0) + 1),
                           [&] {
                             return is_current(watch_gen) &&
                                    static_cast<std::int64_t>(unix_now_ms()) < deadline &&
                                    !app::app_state().shutdown.load();
                           });
  const bool still = is_current(watch_gen);
  const std::int32_t card = marks.last_delivered_round.load();
  // After a takeover the card is hidden only if it is still the held one or none is recorded: with
  // round 24 held and the new session showing round 3, that card is left in place.
  if (still || card <= 0 || static_cast<std::uint32_t>(card) == held_round) hide_card_on_overlay(app);
  if (!still) {
    log::info("overlay",
              "son round {} kartı beklemesi yeni oturumla kesildi — yeni oturumun overlay'ine dokunulmadı",
              held_round);
    return;
  }
  log::info("overlay", "hidden — MatchEnded son round {} kartının süresi doldu ({} ms)", held_round, kFinalCardHoldMs);
  marks.last_delivered_round.store(0);
  marks.card_hide_at_ms.store(0);
  display::clear_bridge_slots();
  ports.withdraw_overlay();
}

}  // namespace

// The last step of every watch loop, whether it ended by itself or was replaced. A replaced loop
// may at most hide its own leftover card, since detection, capture and status now serve the newer
// session.
void leave_watch_loop(app::AppHandle& app, WatchPorts& ports, std::uint64_t watch_gen, const LoopEnding& ending) {
  auto& state = session_state();
  if (!is_current(watch_gen)) {
    log::info("watch", "eski oturum (gen={}) çıktı — yeni oturum aktif (gen={}), teardown atlandı", watch_gen,
              state.watch_gen.load());
    const std::int32_t card = coach::DeliveryMarks::instance().last_delivered_round.load();
    if (ending.card_kept && (card <= 0 || static_cast<std::uint32_t>(card) == ending.held_round)) {
      hide_card_on_overlay(app);
    }
    return;
  }
  // The final snapshot, then the priority back: both only for the current generation.
  ports.finish_watch_loop(watch_gen);
  detection::reset_detection();
  drop_forced_match_end();
  ports.reset_loop_statics();
  teardown_capture_if_current(watch_gen, "post-loop", ports);
  // Stays quiet when the loop left on a game-absent tick, or when the recorded stop generation is
  // this loop's own.
  const bool show_stopped = !ending.via_game_absent && state.stop_gen.load() != watch_gen;
  if (ending.card_kept) {
    // Sent before the hold, which would otherwise delay the status until the card expires.
    if (show_stopped) emit_watch_stopped_status(app);
    hold_final_card(app, ports, watch_gen, ending.held_round);
    return;
  }
  // With no card to hold, the overlay goes at once.
  ports.withdraw_overlay();
  if (show_stopped) emit_watch_stopped_status(app);
}

}  // namespace orvek::watch
