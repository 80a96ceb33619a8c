// The round close: what the coaching side owes a round that just ended. A
// survived round gets its rows and no request; a round the player died in
// gets the answer parked for it, or leaves its closing facts for the answer
// still on its way. Also the coach card's display timer.

#include <algorithm>
#include <utility>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "coach/answer_formats.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/clock.h"
#include "core/log.h"
#include "detection/death_signal_state.h"
#include "detection/match_context.h"
#include "detection/round_ledger.h"
#include "display/bridge_slots.h"
#include "services/ai_call_gate.h"
#include "services/switches.h"
#include "watch/report_rounds.h"
#include "watch/retro_rows.h"
#include "watch/round_book.h"
#include "watch/round_stages.h"

namespace orvek::watch {

namespace {

using detection::GameState;

/// Close class 0: the round closed on its banner.
bool closed_by_banner(std::string_view close_source) {
  // With the switch off each close counts as a banner close, whatever its source says.
  if (!services::switch_on(services::SwitchId::K18CloseLabel)) return true;
  constexpr std::string_view kBannerWords[] = {"won", "ace", "lost", "clutch", "thrifty", "flawless"};
  // The whole word has to match: "won" is a banner close, "retroactive_sync" is not.
  return std::find(std::begin(kBannerWords), std::end(kBannerWords), close_source) != std::end(kBannerWords);
}

// Shared by the survived and the suspected-death close. It writes the round record, builds the
// report row, tells the main window and hands the row to the delivery; suspect changes the death
// fields and the record's result label. The row's result text comes back for the caller's log
// line.
std::string record_round_without_answer(std::uint32_t round, const std::string& score, std::uint8_t code,
                                        const coach::UiMatchContext& ui, coach::DeliveryPorts& delivery,
                                        bool suspect) {
  detection::RoundRecordInput input;
  input.round_index = round;
  input.died = suspect;
  input.won = code == detection::kRoundWon;
  // Keeps an unknown result apart from a loss: both give won = false, but only the unknown one
  // gives result_known = false.
  input.result_known = code != detection::kRoundUnknown;
  (void)detection::upsert_round_record(std::move(input));
  if (suspect) detection::set_round_result(round, "suspect");

  coach::RoundFeedback row = new_report_round(round, score, code);
  if (suspect) {
    row.died = true;
    // The switch governs only the evidence tag; the row counts as a death with or without it.
    if (services::switch_on(services::SwitchId::DeathEvidence)) row.death_evidence = "suspect";
  }
  row.side = resolve_side(ui);
  // Copied now because the row is moved away below.
  std::string result = row.result;
  // The main window follows the match from these events alone: without one
  // for a round that got no card, its round history and score stop at the
  // last death while the report goes on counting. Only the main window hears
  // of it; there is no card for the overlay or the bridge.
  if (const auto payload = core::parse_json(coach::serialize_round_feedback(row))) {
    // Sent only when the serialised row parses back as JSON. If it does not, the event is skipped
    // and the row is still recorded.
    delivery.emit_to("main", "round-feedback", *payload);
  }
  delivery.push_round_record(std::move(row));
  return result;
}

}  // namespace

// A clock set before 1970 gives a negative value, which would wrap to a huge unsigned time; it
// becomes 0 instead.
std::uint64_t unix_now_ms() {
  const std::int64_t now = core::wall_clock_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// Any code other than lost and unknown reads as a win.
std::string result_text(std::uint8_t code) {
  if (code == detection::kRoundLost) return "loss";
  if (code == detection::kRoundUnknown) return "unknown";
  return "win";
}

// The side from the UI context wins; the detected one fills in when that is empty.
std::string resolve_side(const coach::UiMatchContext& ui) {
  return ui.side.empty() ? detection::get_match_side() : ui.side;
}

core::Json round_status_payload(std::uint32_t round, bool english) {
  std::string message = english ? fmt::format("Round {} end detected! Analyzing...", round)
                                : fmt::format("Round {} sonu tespit edildi! Analiz ediliyor...", round);
  return {{"analyzingRound", round}, {"message", std::move(message)}, {"status", "watching"}};
}

std::string record_survived_round(std::uint32_t round, const std::string& score, std::uint8_t code,
                                  const coach::UiMatchContext& ui, coach::DeliveryPorts& delivery) {
  return record_round_without_answer(round, score, code, ui, delivery, false);
}

std::string record_suspect_death_round(std::uint32_t round, const std::string& score, std::uint8_t code,
                                       const coach::UiMatchContext& ui, coach::DeliveryPorts& delivery) {
  return record_round_without_answer(round, score, code, ui, delivery, true);
}

RoundStages::RoundStages(app::AppHandle& app, RoundPorts& ports, std::function<coach::UiMatchContext()> ui_context)
    : app_(app), ports_(ports), ui_context_(std::move(ui_context)) {}

// The handled-round mark has to go back to 0, because round_end treats a survived round as new
// only when its number is higher. Left at 18 from the previous session, it would keep survived
// rounds 1 to 18 from being recorded. The death keys in the round book are not touched here.
void RoundStages::start_session() {
  auto& marks = coach::DeliveryMarks::instance();
  marks.last_delivered_round.store(0);
  marks.card_hide_at_ms.store(0);
  round_book().last_feedback_round.store(0);
  frames_.clear();
  roundless_mode_logged_ = false;
  frameless_death_noted_ = 0;
}

// Takes the card off both the overlay and the bridge, then zeroes the marks. With those at 0, the
// timer check and before_match find no card and do not hide it a second time.
void RoundStages::hide_card(std::string_view reason_line) {
  (void)app_.emit_to("overlay", "hide-overlay-feedback", core::Json::object());
  display::set_bridge_slot(display::BridgeSlotKey::feedback, std::nullopt);
  log::info("overlay", "{}", reason_line);
  auto& marks = coach::DeliveryMarks::instance();
  marks.last_delivered_round.store(0);
  marks.card_hide_at_ms.store(0);
}

void RoundStages::hide_card_when_timer_over() {
  const auto& marks = coach::DeliveryMarks::instance();
  const std::int32_t card_round = marks.last_delivered_round.load();
  const std::int64_t hide_at = marks.card_hide_at_ms.load();
  // Zero in either mark means there is no card or no timer running, so both must be positive.
  if (card_round <= 0 || hide_at <= 0) return;
  // The card goes at the deadline itself: with hide_at = 10000 it stays at 9999 and is hidden at
  // 10000.
  if (static_cast<std::int64_t>(unix_now_ms()) < hide_at) return;
  hide_card(fmt::format("hidden — display timer ({}ms) expired (round {})", kCardDisplayMs, card_round));
}

// Can run on each tick before a match is confirmed, since it does nothing once the card round is
// back at 0.
void RoundStages::before_match(const detection::DetectionTickResult& /*result*/) {
  const std::int32_t card_round = coach::DeliveryMarks::instance().last_delivered_round.load();
  if (card_round <= 0) return;
  hide_card(fmt::format("hidden — match unconfirmed (was showing round {})", card_round));
}

// Runs one tick in a fixed order: late corrections to earlier rounds first, then the frame and the
// death step, then the round end. Gives false when the round end closed the tick, and tick_tail is
// skipped in that case.
bool RoundStages::in_match(const detection::DetectionTickResult& result,
                           std::shared_ptr<const capture::CaptureFrame> frame) {
  hide_card_when_timer_over();
  apply_retro_death_rows();
  // Raised to at least 1, so the receiver is not handed a time of 0.
  ports_.apply_score_retro_results(static_cast<std::uint64_t>(std::max<std::int64_t>(1, core::monotonic_ms())));
  keep_recent_frame(result, frame);
  // Stands in when the tick has no frame, so the steps below can take a reference; static, so it
  // is built once.
  static const capture::CaptureFrame kNoFrame;
  const capture::CaptureFrame& current = frame ? *frame : kNoFrame;
  death_step(result, current);
  if (result.round_ended && round_end(result, current) == RoundStep::EndTick) return false;
  tick_tail();
  return true;
}

// Picks the way a round closes. A survived round is only recorded; a death tries its own answer
// first, then the fallback card, and moves on to a round-end request when both let it continue.
RoundStep RoundStages::round_end(const detection::DetectionTickResult& result, const capture::CaptureFrame& frame) {
  // A round end is accepted only in the two phases that follow a round; from any other phase the
  // event is logged and dropped.
  if (result.phase != GameState::PostRound && result.phase != GameState::MatchEnded) {
    log::warn("bug", "round_end_event from {} — BLOCKED", detection::game_state_name(result.phase));
    return RoundStep::EndTick;
  }
  // With round 7 handled last, a survived round 8 is recorded here. A second event for round 8 no
  // longer passes the test and falls through to round_end_request. Deaths are not filtered by this
  // mark here.
  if (result.round > round_book().last_feedback_round.load() && !result.died) {
    survived_close(result);
    return RoundStep::EndTick;
  }
  if (result.died) {
    RoundStep step = death_close(result);
    if (step == RoundStep::Continue) step = fallback_card(result);
    if (step != RoundStep::Continue) return step;
  }
  return round_end_request(result, frame);
}

// Forgets a death-time request whose death turned out not to count. The callers pass the book's
// last prefetch key, which is why last_prefetch_dispatch names the matching gate holder. revive
// changes only the log line.
void RoundStages::clear_stale_prefetch(DeathKey key, std::uint32_t round, bool revive) {
  auto& book = round_book();
  book.retro_kept_key.store(0);
  coach::FeedbackSlots::instance().clear();
  // The stale request's failure, under whatever round it was labelled, owes no card either.
  (void)coach::DispatchMarks::instance().take_failed_round(
      [&](const coach::FailedRound& failed) { return failed.key == key; });
  // Only the stale request's own gate: a newer request may hold it by now.
  (void)services::AiCallGate::instance().release(book.last_prefetch_dispatch.load());
  if (revive) {
    log::info("skip-dispatch",
              "RETRO'nun canlı round için koruduğu prefetch (seq={}, defter r{}) — canlı round {} ÖLÜMSÜZ kapandı "
              "(revive): cleared stale early-prefetch + freed API gate (DT4)",
              key_seq(key), key_round(key), round);
  } else {
    log::info("skip-dispatch", "cleared stale early-prefetch + freed API gate (survived round {})", round);
  }
}

// Closes a round without a death: first decides whether a pending death-time request is stale or
// belongs to the live round, then records the row, as a suspected death if that flag is up.
void RoundStages::survived_close(const detection::DetectionTickResult& result) {
  auto& book = round_book();
  const std::uint32_t r = result.round;
  // Marked as handled before anything else, so a repeated event for this round does not add a
  // second row.
  book.last_feedback_round.store(r);
  const DeathKey key = book.last_prefetch_key.load();
  // A death-time request may carry this round's number or the next one. When round 7 closes, a
  // request labelled 7 or 8 is considered here and one labelled 5 is not.
  const bool for_this_or_next = key_round(key) == r || key_round(key) == r + 1;
  const auto& statics = detection::detection_statics();
  const bool latched = statics.died_this_round.load();
  const std::uint32_t seq = statics.death_seq.load();

  if (result.labels.close_source == "retroactive_sync") {
    if (for_this_or_next) {
      // A retroactive close ends an earlier round while the next is already being played. If the
      // player is dead right now and the live death sequence equals the request's, say 4 and 4,
      // the request belongs to the live round: its key is kept and neither slot nor gate is freed.
      // Otherwise it is stale and cleared.
      if (latched && seq != 0 && seq == key_seq(key)) {
        book.retro_kept_key.store(key);
        log::warn("skip-dispatch",
                  "RETRO round {} ölümsüz yazıldı ama bekleyen prefetch (seq={}, defter r{}) CANLI round'un ölümüne "
                  "ait — slot + API kapısı KORUNDU, canlı round'un kapanışı teslim eder (DT4)",
                  r, seq, key_round(key));
      } else {
        clear_stale_prefetch(key, r, false);
      }
    }
  } else {
    const DeathKey kept = book.retro_kept_key.load();
    // The live round that the request was kept for has ended without a death, so the request is
    // cleared whatever round it is labelled with. Comparing with the current key leaves a newer
    // request out of this branch.
    if (kept != 0 && kept == key) {
      clear_stale_prefetch(key, r, true);
    } else if (for_this_or_next) {
      clear_stale_prefetch(key, r, false);
    }
  }

  // A death-time call for a round the player survived after all owes it no card.
  coach::DispatchMarks::instance().drop_failed_rounds_of(r);
  const coach::UiMatchContext ui = ui_context_();
  auto& delivery = ports_.delivery();
  // Read and cleared in one step, so one suspicion marks one round.
  if (detection::death_signal_state().suspect_death_flag.exchange(false)) {
    // The stored number is the detection side's current round count, which need not equal r.
    detection::death_signal_state().suspect_death_round.store(statics.round_count.load());
    const std::string row_result = record_suspect_death_round(r, result.score_text, result.round_won, ui, delivery);
    log::warn("", "{}", kRuleLine);
    log::warn("skip-dispatch",
              "round {} OLASI ÖLÜM (kanıt=suspect: canlı HP örneğinden sonra HP-None serisi + COMBAT-RPT; izleyici "
              "şeridi okunamadı) — rapora died=true yazıldı (result={}, score={}), kart/AI YOK (K06-B)",
              r, row_result, result.score_text);
    log::warn("", "{}", kRuleLine);
    return;
  }
  const std::string row_result = record_survived_round(r, result.score_text, result.round_won, ui, delivery);
  log::info("", "{}", kRuleLine);
  log::info("skip-dispatch", "round {} SURVIVED — rapora kaydedildi (result={}, score={}), no feedback", r, row_result,
            result.score_text);
  log::info("", "{}", kRuleLine);
}

// Closes a round the player died in, in one of three ways. An answer already parked for this death
// is delivered now; a request still running gets the closing facts stored for when it returns;
// with neither, the result is Continue and the caller tries the fallback card and then a new
// request.
RoundStep RoundStages::death_close(const detection::DetectionTickResult& result) {
  auto& book = round_book();
  const std::uint32_t r = result.round;
  const std::uint8_t code = result.round_won;
  const std::string result_label = result_text(code);
  // The confirmation takes just won or lost, so an unknown result is not confirmed.
  if (code != detection::kRoundUnknown) (void)detection::confirm_round_outcome(r, code == detection::kRoundWon);

  const std::uint32_t seq = detection::detection_statics().death_seq.load();
  // Taken out of the book in the same step, so a later close cannot use the same kept death again.
  const DeathKey kept = book.retro_kept_key.exchange(0);
  bool moved = false;
  // The death was filed under an earlier round but belongs to this one. With a kept key of
  // sequence 4 and round 7, closing round 8 while the live sequence is 4 moves the history entry
  // from 7 to 8. An equal round number needs no move.
  if (kept != 0 && seq != 0 && seq == key_seq(kept) && key_round(kept) < r) {
    const bool history_moved = detection::move_protected_death(key_round(kept), r, code);
    log::warn("prefetch",
              "RETRO'nun koruduğu ölüm (seq={}, defter r{}) canlı round r{}'de kapandı — kart/rapor satırı r{} "
              "etiketiyle; round geçmişi taşındı={} (DT5)",
              seq, key_round(kept), r, r, history_moved);
    moved = true;
  }

  const bool by_banner = closed_by_banner(result.labels.close_source);
  // The close waits only for this round's own death-time call: a call of
  // another round (the last round's round-end request) answers for that
  // round, and this one goes on to its own request.
  std::uint32_t label = r;
  // The running request still carries the round it was started with, 7 in that example, so the
  // held close has to be stored under 7 for the two to match. Without a kept death the label is
  // simply r.
  if (kept != 0 && seq != 0 && kept == book.last_prefetch_key.load() && key_seq(kept) == seq) label = key_round(kept);
  const std::uint64_t running = services::AiCallGate::instance().owner();
  // The gate must be held, by the last death-time request, for this very death and label, and the
  // round must not have been handled yet. An owner of 0 means no call is running.
  const bool own_call_in_flight = running != 0 && running == book.last_prefetch_dispatch.load() &&
                                  key_matches(book.last_prefetch_key.load(), seq, label) &&
                                  book.last_feedback_round.load() < r;
  std::optional<coach::HeldRoundClose> close;
  if (own_call_in_flight) {
    if (label != r) {
      log::warn("prefetch",
                "banner r{} — yoldaki yanıt RETRO'nun koruduğu aynı ölümün prefetch'i (seq={}, etiket r{}); banner "
                "bilgisi r{} etiketiyle saklandı (DT4)",
                r, seq, label, label);
      if (moved && key_round(kept) == label) {
        // Leaves a note that this death now belongs to r, since the answer on its way still
        // carries the old round number.
        coach::DispatchMarks::instance().retro_marker.store(make_death_key(seq, r));
      }
    }
    close.emplace();
    close->result = result_label;
    close->score = result.score_text;
    close->round = static_cast<std::int32_t>(label);
    // 1 only for a win. Loss and unknown both give 0, and the result text above tells them apart.
    close->flags = code == detection::kRoundWon ? 1 : 0;
    close->by_banner = by_banner;
  }
  // Take the parked answer or hold the close in one step: an answer parked
  // in between is taken here, one parked later finds the held close.
  auto settled = coach::FeedbackSlots::instance().settle_round_close(
      [&](const coach::ParkedAnswer& parked) {
        // The death's sequence number identifies the answer even when its round number has
        // shifted: a parked answer for sequence 4, round 7 is accepted by the close of round 8
        // with sequence 4. Sequence 0 means no identity, so such an answer can match by round
        // only.
        const bool same = parked.death_seq != 0 && parked.death_seq == seq;
        return same || parked.round == r;
      },
      std::move(close), coach::HeldCloseWait{running, r, seq, false});
  if (auto& answer = settled.answer) {
    const bool same = answer->death_seq != 0 && answer->death_seq == seq;
    if (same && answer->round != r) {
      log::warn("prefetch",
                "round-numarasi kaymis (ai=r{} banner=r{}) ama olum kimligi ayni (seq={}) — ayni olumun feedback'i "
                "teslim ediliyor (canli-test #11 kanit B)",
                answer->round, r, seq);
    }
    // The result and score are known only now that the round has closed, so they are put on the
    // parked answer before it is delivered.
    coach::set_feedback_labels(answer->feedback, result_label, result.score_text);
    // The card takes the new number only if the death was moved out of exactly the round the
    // answer names; otherwise it keeps its own.
    if (same && moved && key_round(kept) == answer->round) answer->feedback.round = r;
    log::info("", "{}", kRuleLine);
    if (by_banner) {
      log::info("", "[PREFETCH:{}] ★ Banner confirmed — delivering held AI response (round={} result={})",
                answer->dispatch_id, r, result_label);
    } else {
      log::info("",
                "[PREFETCH:{}] ★ Round banner'sız kapandı (kapanış={}) — delivering held AI response (round={} "
                "result={}) yol=prefetch_ttl (D4d)",
                answer->dispatch_id, result.labels.close_source, r, result_label);
    }
    log::info("", "{}", kRuleLine);
    coach::deliver_round_feedback(std::move(answer->feedback), answer->dispatch_id, ports_.delivery(),
                                  answer->since_ms, by_banner ? "banner" : "prefetch_ttl");
    book.last_feedback_round.store(r);
    return RoundStep::EndTick;
  }
  // Neither an answer nor a request of its own exists. The round is deliberately not marked as
  // handled yet, so the steps after this one still see it as open.
  if (!own_call_in_flight) return RoundStep::Continue;

  if (!by_banner) {
    log::info("prefetch",
              "★ Round banner'sız kapandı (kapanış={}) while AI still in flight (round={}) — will deliver on AI "
              "return, yol=prefetch_ttl (D4d)",
              result.labels.close_source, r);
  }
  // The held close now covers this round, so it is marked as handled although its card is still to
  // come. A repeated event then fails the handled-round test above and does not store a second
  // close.
  book.last_feedback_round.store(r);
  log::info("", "{}", kRuleLine);
  if (by_banner) log::info("prefetch", "★ Banner landed while AI still in flight (round={}) — will deliver on AI return", r);
  log::info("", "{}", kRuleLine);
  (void)app_.emit_all("status-update", round_status_payload(r, app::app_state().ui_english.load()));
  return RoundStep::EndTick;
}

}  // namespace orvek::watch
