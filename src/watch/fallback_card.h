#pragma once
// The notice of a failed AI call, and the placeholder card a round gets when
// its AI call ended without advice to show: the facts read on screen, flagged
// so the overlay hides the coaching blocks it has nothing for. Every round the
// player died in ends with exactly one card (advice or placeholder) and so one
// report row: at its close, in a later tick once its call gave up, or at the
// end of the match, which waits for nobody.

#include <cstdint>
#include <optional>
#include <string>

#include "coach/ai_error.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"

namespace orvek::app {
class AppHandle;
struct Neighbours;
}  // namespace orvek::app

namespace orvek::watch {

/// The error notice in the UI language; an expired login also tears the
/// watch and the login down.
void notify_ai_error(const coach::AiError& error, app::AppHandle& app, app::Neighbours& neighbours);

/// What a placeholder card shows of its round.
struct FallbackFacts {
  std::uint32_t round = 0;
  std::string score;
  std::string result;
  std::string killer;
  std::string location;
  std::uint64_t since_ms = 0;
  /// The round is the one closing now: an empty killer or place is the match
  /// context's. For an older round the context tells of a later one, and the
  /// card leaves them empty rather than show another round's.
  bool closing_now = false;
};

/// The facts a note of a failed call kept, with the close's score and result
/// when the close is known.
[[nodiscard]] FallbackFacts fallback_facts_of(const coach::FailedRound& failed);

/// Delivers the placeholder card ("fallback") and raises the loop's round
/// mark to its round.
void deliver_fallback_card(FallbackFacts facts, const coach::UiMatchContext& ui, coach::DeliveryPorts& delivery);

/// The end of a match or a stop: the held close, the queued round requests
/// that will never start and every noted unanswered round of the match get
/// their placeholder cards, oldest round first; a note of `keep_round` stays
/// for the caller. The number of cards delivered.
std::size_t deliver_unanswered_rounds(coach::DeliveryPorts& delivery, const coach::UiMatchContext& ui,
                                      std::optional<std::uint32_t> keep_round = std::nullopt);

/// The same sweep before a restart or the exit copies the rows of a match it
/// queues. Neither waits for the service: a died round whose call is still in
/// flight counts as unanswered, and that call's answer, should it come, is
/// dropped. A round already in the report gets nothing more. With
/// `delivery` the placeholders are cards like any other; without (the exit,
/// whose windows are going) only their report rows are written. The number
/// of rounds given a placeholder.
std::size_t settle_unanswered_rounds_for_queue(coach::DeliveryPorts* delivery, const coach::UiMatchContext& ui);

}  // namespace orvek::watch
