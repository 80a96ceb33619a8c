#pragma once
// The notice of a failed AI call for a round; the card the watch loop shows
// for that round instead is built by RoundStages at the round's close.

#include "coach/ai_error.h"

namespace orvek::app {
class AppHandle;
struct Neighbours;
}  // namespace orvek::app

namespace orvek::watch {

/// The error notice in the UI language; an expired login also tears the
/// watch and the login down.
void notify_ai_error(const coach::AiError& error, app::AppHandle& app, app::Neighbours& neighbours);

}  // namespace orvek::watch
