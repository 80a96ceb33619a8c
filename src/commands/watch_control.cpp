/*
 * Turns the result of ending a match into the page's JSON, and refuses the three watch commands
 * for UnbuiltWatchControl. Each refusal ignores its arguments and returns the error code
 * "not_available" with a text made from the command's name.
 */
#include "commands/watch_control.h"

#include "app/app_commands.h"

namespace orvek::commands {

namespace {

tl::unexpected<Error> unavailable(std::string_view command) {
  return fail("not_available", app::not_available_text(command));
}

}  // namespace

core::Json end_match_outcome_json(const EndMatchOutcome& outcome) {
  // The two shapes differ: a reader must check action before looking for willReport or reason.
  if (outcome.action == EndMatchOutcome::Action::forced) {
    return {{"action", "forced"}, {"rounds", outcome.rounds}, {"willReport", outcome.will_report}};
  }
  return {{"action", "ignored"}, {"reason", outcome.reason}, {"rounds", outcome.rounds}};
}

Result<std::string> UnbuiltWatchControl::start_watching(app::AppHandle&, std::string, bool) {
  return unavailable("start_watching");
}

Result<std::string> UnbuiltWatchControl::stop_watching(app::AppHandle&, std::optional<std::string>) {
  return unavailable("stop_watching");
}

Result<EndMatchOutcome> UnbuiltWatchControl::end_match_now(app::AppHandle&) { return unavailable("end_match_now"); }

}  // namespace orvek::commands
