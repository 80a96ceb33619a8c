// When the AI could not answer for a death, the round still shows a card: the
// facts read on screen, flagged so the overlay hides the coaching blocks it
// has nothing for.

#include "watch/fallback_card.h"

#include <algorithm>
#include <set>

#include "app/app_state.h"
#include "core/log.h"
#include "detection/match_context.h"
#include "watch/ai_notices.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/round_queue.h"
#include "watch/round_stages.h"

namespace orvek::watch {

namespace {

bool of_this_match(std::uint32_t epoch, coach::DeliveryPorts& delivery) {
  return coach::is_current_epoch(epoch, delivery.current_report_epoch());
}

// Takes the matching note out of the marks, so one failed call cannot give two cards. The epoch
// test keeps a note of another match from answering for the same round number here.
std::optional<coach::FailedRound> take_note(coach::DeliveryPorts& delivery, std::uint32_t seq, std::uint32_t round) {
  return coach::DispatchMarks::instance().take_failed_round([&](const coach::FailedRound& failed) {
    return of_this_match(failed.report_epoch, delivery) && key_matches(failed.key, seq, round);
  });
}

}  // namespace

void notify_ai_error(const coach::AiError& error, app::AppHandle& app, app::Neighbours& neighbours) {
  const bool english = app::app_state().ui_english.load();
  report_ai_error(error, app, neighbours, coach::ai_error_message(error, english));
}

// An empty result becomes "unknown", so the card has a result text even when the call failed
// before the outcome was known.
FallbackFacts fallback_facts_of(const coach::FailedRound& failed) {
  return {failed.round(), failed.score, failed.result.empty() ? "unknown" : failed.result, failed.killer,
          failed.location, failed.since_ms};
}

namespace {

// Moves the texts out of `facts`, so callers must read what they still need beforehand. The live
// detector fills a missing location or killer only while the round is closing; later it may
// already hold another death's data.
coach::RoundFeedback placeholder_card(FallbackFacts& facts, const coach::UiMatchContext& ui) {
  coach::RoundFeedback card;
  card.round = facts.round;
  card.score = std::move(facts.score);
  card.result = std::move(facts.result);
  card.died = true;
  card.death_location = facts.location.empty() && facts.closing_now ? detection::get_death_location()
                                                                     : std::move(facts.location);
  card.killer_info = facts.killer.empty() && facts.closing_now ? detection::get_killer_text() : std::move(facts.killer);
  card.side = resolve_side(ui);
  card.ai_failed = true;
  return card;
}

// The mark only rises here: a late card for round 4 leaves a mark of 6 alone, so rounds 5 and 6 do
// not count as unhandled again.
void raise_round_mark(std::uint32_t round) {
  auto& last = round_book().last_feedback_round;
  last.store(std::max(last.load(), round));
}

/// Every round the match still owes a placeholder, oldest first: the held
/// close, the queued requests that will never start, the noted unanswered
/// rounds (but `keep_round`'s) and, where nobody waits for them, the died
/// rounds whose call is still in flight.
std::vector<FallbackFacts> owed_rounds(std::uint32_t epoch, std::optional<std::uint32_t> keep_round,
                                       bool claim_calls_in_flight) {
  const auto of_match = [epoch](std::uint32_t of) { return coach::is_current_epoch(of, epoch); };
  std::vector<FallbackFacts> owed;
  std::set<std::uint32_t> rounds;
  // Round 0 is no round, and the first source to name a round wins. The order of the blocks below
  // is therefore a ranking: if round 7 has a held close and a queued request, the score and result
  // of the close are used.
  const auto owe = [&](FallbackFacts facts) {
    if (facts.round == 0 || !rounds.insert(facts.round).second) return;
    owed.push_back(std::move(facts));
  };
  const auto note_of = [&](std::uint32_t seq, std::uint32_t round) {
    return coach::DispatchMarks::instance().take_failed_round([&](const coach::FailedRound& failed) {
      return of_match(failed.report_epoch) && key_matches(failed.key, seq, round);
    });
  };

  // A close still waiting for its death-time call: the call had its time.
  if (auto held = coach::FeedbackSlots::instance().take_held_close()) {
    // The card takes the closed round's number when one was set, but the note is looked up by the
    // round of the close itself, and the two may differ.
    const std::uint32_t round =
        held->wait.closed_round != 0 ? held->wait.closed_round : static_cast<std::uint32_t>(held->close.round);
    FallbackFacts facts{round, std::move(held->close.score), std::move(held->close.result), {}, {}, 0};
    if (auto note = note_of(held->wait.death_seq, static_cast<std::uint32_t>(held->close.round))) {
      facts.killer = std::move(note->killer);
      facts.location = std::move(note->location);
      facts.since_ms = note->since_ms;
    }
    owe(std::move(facts));
  }
  // Rounds whose request never got the gate: nothing will start them now.
  for (coach::RoundSnapshot& queued : round_queue().take_all()) {
    // take_all has already emptied the queue, so a request of another match is dropped here for
    // good.
    if (!of_match(queued.report_epoch)) continue;
    log::warn("queue", "round {} isteği maç sonunda hâlâ sırada — yer tutucu kart ve rapor satırı", queued.round);
    owe({queued.round, std::move(queued.score), std::move(queued.result), {}, {}, queued.since_ms});
  }
  auto& marks = coach::DispatchMarks::instance();
  // Each pass removes one note, which ends the loop. With `keep_round` 8, the notes of rounds 6
  // and 7 are taken and that of 8 stays for its own close. Notes of another match are removed too,
  // but owe nothing.
  while (auto note = marks.take_failed_round([&](const coach::FailedRound& failed) {
           return !keep_round || failed.round() != *keep_round;
         })) {
    if (of_match(note->report_epoch)) owe(fallback_facts_of(*note));
  }
  if (claim_calls_in_flight) {
    for (const coach::FailedRound& call : marks.claim_in_flight()) {
      // The placeholder states a death, so a call for a round the player survived gets none.
      if (!call.died || !of_match(call.report_epoch)) continue;
      log::warn("fallback", "round {} çağrısı (dispatch {}) hâlâ sürüyor — beklenmiyor, yanıtsız sayılıyor",
                call.round(), call.dispatch_id);
      owe(fallback_facts_of(call));
    }
  }

  // The entries were gathered source by source: a held round 9 comes before a queued round 7 until
  // this sort puts 7 first.
  std::sort(owed.begin(), owed.end(), [](const FallbackFacts& a, const FallbackFacts& b) { return a.round < b.round; });
  return owed;
}

}  // namespace

// Gives the card a dispatch id of its own, since the call it stands for has ended or will not be
// waited for. The round and start time are read before the facts are used up, and the mark is
// raised after the delivery.
void deliver_fallback_card(FallbackFacts facts, const coach::UiMatchContext& ui, coach::DeliveryPorts& delivery) {
  const std::uint64_t dispatch_id = round_book().next_dispatch_id();
  const std::uint32_t round = facts.round;
  const std::uint64_t since_ms = facts.since_ms;
  coach::RoundFeedback card = placeholder_card(facts, ui);

  log::info("", "{}", kRuleLine);
  log::info("", "[FALLBACK:{}] ★ AI failed for round {} — delivering OCR-only placeholder card", dispatch_id, round);
  log::info("", "{}", kRuleLine);
  coach::deliver_round_feedback(std::move(card), dispatch_id, delivery, since_ms, "fallback");
  raise_round_mark(round);
}

// Leaves calls in flight alone, as their answers may still come. Moving the facts out does not
// shrink the list, so its size is still the number of cards delivered.
std::size_t deliver_unanswered_rounds(coach::DeliveryPorts& delivery, const coach::UiMatchContext& ui,
                                      std::optional<std::uint32_t> keep_round) {
  std::vector<FallbackFacts> owed = owed_rounds(delivery.current_report_epoch(), keep_round, false);
  for (FallbackFacts& facts : owed) deliver_fallback_card(std::move(facts), ui, delivery);
  return owed.size();
}

// Also claims the calls in flight, because nobody will wait for them. With null delivery no card
// is shown and only the report row is written.
std::size_t settle_unanswered_rounds_for_queue(coach::DeliveryPorts* delivery, const coach::UiMatchContext& ui) {
  auto& rows = report_round_list();
  // Claimed before the rows are read, so an answer that got its row up to then is seen below and
  // not doubled.
  std::vector<FallbackFacts> owed = owed_rounds(rows.epoch(), std::nullopt, true);
  std::set<std::uint32_t> in_report;
  for (const coach::RoundFeedback& row : rows.copy()) in_report.insert(row.round);
  // Counts only the rounds given something here: with 5, 6 and 7 owed and a row for 6 present, the
  // result is 2.
  std::size_t given = 0;
  for (FallbackFacts& facts : owed) {
    // A row already there is the round's one row, whatever its call does now.
    if (in_report.contains(facts.round)) continue;
    ++given;
    if (delivery != nullptr) {
      deliver_fallback_card(std::move(facts), ui, *delivery);
      continue;
    }
    log::info("fallback", "round {} yanıtsız kaldı — kart gösterilmeden yalnızca rapor satırı yazılıyor",
              facts.round);
    const std::uint32_t round = facts.round;
    rows.push_round_record(placeholder_card(facts, ui));
    raise_round_mark(round);
  }
  return given;
}

// ---- the round stages' own fallbacks ----

RoundStep RoundStages::fallback_card(const detection::DetectionTickResult& result) {
  // At a close the tick's number is the closed round itself, so it is used without the added one
  // of death_step.
  const std::uint32_t r = result.round;
  const std::uint32_t seq = detection::detection_statics().death_seq.load();
  if (r == 0) return RoundStep::Continue;
  auto failed = take_note(ports_.delivery(), seq, r);
  if (!failed) return RoundStep::Continue;

  FallbackFacts facts = fallback_facts_of(*failed);
  facts.round = r;
  // The note dates from the request, which for a death came before the round was decided; the
  // closing tick knows the score and the winner, so its values replace the noted ones.
  facts.score = result.score_text;
  facts.result = result_text(result.round_won);
  facts.closing_now = true;
  deliver_fallback_card(std::move(facts), ui_context_(), ports_.delivery());
  // Sets the mark to exactly this round, where the raise inside the delivery keeps a higher value.
  round_book().last_feedback_round.store(r);
  return RoundStep::EndTick;
}

// Settles a held close whose awaited call ended without an answer. The note is optional: without
// one the killer and location stay empty, and the card reads them from the detector because the
// facts are flagged as closing.
void RoundStages::deliver_orphaned_close() {
  auto orphan = coach::FeedbackSlots::instance().take_orphaned_close();
  if (!orphan) return;
  const coach::HeldCloseWait& wait = orphan->wait;
  FallbackFacts facts{wait.closed_round, std::move(orphan->close.score), std::move(orphan->close.result), {}, {}, 0,
                      true};
  if (auto failed = take_note(ports_.delivery(), wait.death_seq, static_cast<std::uint32_t>(orphan->close.round))) {
    facts.killer = std::move(failed->killer);
    facts.location = std::move(failed->location);
    facts.since_ms = failed->since_ms;
  }
  log::warn("fallback",
            "round {} kapanışı death-time yanıtını bekliyordu ama dispatch {} yanıtsız bitti — yer tutucu kart "
            "veriliyor",
            wait.closed_round, wait.awaited_dispatch);
  deliver_fallback_card(std::move(facts), ui_context_(), ports_.delivery());
}

void RoundStages::deliver_closed_unanswered() {
  auto& delivery = ports_.delivery();
  // Read once, so the marks raised by deliveries in the loop do not change which notes qualify.
  const std::uint32_t handled = round_book().last_feedback_round.load();
  // Held closes are made on this thread only; one that waits now still waits below.
  const auto held = coach::FeedbackSlots::instance().held_close_wait();
  // A call that ended empty after its round had closed: a round-end request,
  // or a death-time call whose close went on without waiting for it. A close
  // still held for the call is the orphan's to settle.
  while (auto failed = coach::DispatchMarks::instance().take_failed_round([&](const coach::FailedRound& note) {
           if (!of_this_match(note.report_epoch, delivery)) return true;
           // A close that still waits for this very dispatch keeps its note here, so that
           // deliver_orphaned_close can use the killer and location. Once the wait was given up,
           // the note is free to be taken.
           const bool awaited = held && !held->given_up && held->awaited_dispatch != 0 &&
                                held->awaited_dispatch == note.dispatch_id;
           return (note.round_closed || note.round() <= handled) && !awaited;
         })) {
    // Notes of another match pass the filter just to be removed; they get no card.
    if (!of_this_match(failed->report_epoch, delivery)) continue;
    FallbackFacts facts = fallback_facts_of(*failed);
    // With a mark of 6, the note of round 6 may fill gaps from the live detector, while that of
    // round 5 may not.
    facts.closing_now = facts.round == handled;
    deliver_fallback_card(std::move(facts), ui_context_(), delivery);
  }
}

}  // namespace orvek::watch
