// When the AI could not answer for a death, the round's close still shows a
// card: the facts read on screen, flagged so the overlay hides the coaching
// blocks it has nothing for.

#include "watch/fallback_card.h"

#include "app/ai_notices.h"
#include "app/app_state.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/log.h"
#include "detection/match_context.h"
#include "watch/round_book.h"
#include "watch/round_stages.h"

namespace orvek::watch {

void notify_ai_error(const coach::AiError& error, app::AppHandle& app, app::Neighbours& neighbours) {
  const bool english = app::app_state().ui_english.load();
  app::report_ai_error(error, app, neighbours, coach::ai_error_message(error, english));
}

RoundStep RoundStages::fallback_card(const detection::DetectionTickResult& result) {
  const std::uint32_t r = result.round;
  const std::uint32_t seq = detection::detection_statics().death_seq.load();
  auto& marks = coach::DispatchMarks::instance();
  const auto failed = marks.failed_round();
  if (r == 0 || !failed || !key_matches(failed->key, seq, r)) return RoundStep::Continue;

  const std::uint64_t dispatch_id = round_book().next_dispatch_id();
  coach::RoundFeedback card;
  card.round = r;
  card.score = result.score_text;
  card.result = result_text(result.round_won);
  card.died = result.died;
  card.death_location = detection::get_death_location();
  card.killer_info = detection::get_killer_text();
  card.side = resolve_side(ui_context_());
  card.ai_failed = true;

  log::info("", "{}", kRuleLine);
  log::info("", "[FALLBACK:{}] ★ AI failed for round {} — delivering OCR-only placeholder card", dispatch_id, r);
  log::info("", "{}", kRuleLine);
  coach::deliver_round_feedback(std::move(card), dispatch_id, ports_.delivery(), failed->since_ms, "fallback");
  round_book().last_feedback_round.store(r);
  marks.clear_failed_round();
  return RoundStep::EndTick;
}

}  // namespace orvek::watch
