// When the AI could not answer for a death, the round's close still shows a
// card: the facts read on screen, flagged so the overlay hides the coaching
// blocks it has nothing for.

#include "watch/fallback_card.h"

#include "app/app_state.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/log.h"
#include "detection/match_context.h"
#include "watch/ai_notices.h"
#include "watch/round_book.h"
#include "watch/round_stages.h"

namespace orvek::watch {

void notify_ai_error(const coach::AiError& error, app::AppHandle& app, app::Neighbours& neighbours) {
  const bool english = app::app_state().ui_english.load();
  report_ai_error(error, app, neighbours, coach::ai_error_message(error, english));
}

void RoundStages::deliver_fallback_card(std::uint32_t round, std::string score, std::string result,
                                        std::uint64_t since_ms) {
  const std::uint64_t dispatch_id = round_book().next_dispatch_id();
  coach::RoundFeedback card;
  card.round = round;
  card.score = std::move(score);
  card.result = std::move(result);
  card.died = true;
  card.death_location = detection::get_death_location();
  card.killer_info = detection::get_killer_text();
  card.side = resolve_side(ui_context_());
  card.ai_failed = true;

  log::info("", "{}", kRuleLine);
  log::info("", "[FALLBACK:{}] ★ AI failed for round {} — delivering OCR-only placeholder card", dispatch_id, round);
  log::info("", "{}", kRuleLine);
  coach::deliver_round_feedback(std::move(card), dispatch_id, ports_.delivery(), since_ms, "fallback");
}

RoundStep RoundStages::fallback_card(const detection::DetectionTickResult& result) {
  const std::uint32_t r = result.round;
  const std::uint32_t seq = detection::detection_statics().death_seq.load();
  auto& marks = coach::DispatchMarks::instance();
  const auto failed = marks.failed_round();
  if (r == 0 || !failed || !key_matches(failed->key, seq, r)) return RoundStep::Continue;

  deliver_fallback_card(r, result.score_text, result_text(result.round_won), failed->since_ms);
  round_book().last_feedback_round.store(r);
  marks.clear_failed_round();
  return RoundStep::EndTick;
}

void RoundStages::deliver_orphaned_close() {
  auto orphan = coach::FeedbackSlots::instance().take_orphaned_close();
  if (!orphan) return;
  const coach::HeldCloseWait& wait = orphan->wait;
  auto& marks = coach::DispatchMarks::instance();
  std::uint64_t since_ms = 0;
  if (const auto failed = marks.failed_round();
      failed && key_matches(failed->key, wait.death_seq, static_cast<std::uint32_t>(orphan->close.round))) {
    since_ms = failed->since_ms;
    marks.clear_failed_round();
  }
  log::warn("fallback",
            "round {} kapanışı death-time yanıtını bekliyordu ama dispatch {} yanıtsız bitti — yer tutucu kart "
            "veriliyor",
            wait.closed_round, wait.awaited_dispatch);
  deliver_fallback_card(wait.closed_round, std::move(orphan->close.score), std::move(orphan->close.result), since_ms);
}

}  // namespace orvek::watch
