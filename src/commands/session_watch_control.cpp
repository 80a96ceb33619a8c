/*
 * Adapts the watch session's functions to the interface the page's commands use. Start and stop
 * pass straight through with the stored environment, and the application handle given to each call
 * is ignored. End-match and the suspended match are translated field by field into this layer's
 * own types.
 */
#include "commands/session_watch_control.h"

#include "watch/end_match_now.h"
#include "watch/presence_stage.h"
#include "watch/stop_watching.h"
#include "watch/suspended_match.h"

namespace orvek::commands {

Result<std::string> SessionWatchControl::start_watching(app::AppHandle&, std::string auth_token, bool force) {
  return watch::start_watching(env_, auth_token, force);
}

Result<std::string> SessionWatchControl::stop_watching(app::AppHandle&, std::optional<std::string> reason) {
  return watch::stop_watching(env_, reason);
}

Result<EndMatchOutcome> SessionWatchControl::end_match_now(app::AppHandle&) {
  // The answer is a plain value, so this path returns no error; an ignored request is still a
  // successful outcome.
  const watch::EndMatchAnswer answer = watch::end_match_now(env_);
  EndMatchOutcome outcome;
  outcome.action = answer.forced ? EndMatchOutcome::Action::forced : EndMatchOutcome::Action::ignored;
  outcome.rounds = answer.rounds;
  outcome.will_report = answer.will_report;
  outcome.reason = answer.reason;
  return outcome;
}

std::optional<PendingMatchView> SessionWatchControl::pending_match() const {
  std::optional<watch::PendingMatch> held = watch::suspended_match_slot().copy();
  if (!held) return std::nullopt;
  // `held` is this call's own copy, so moving its score out leaves the slot unchanged.
  return PendingMatchView{held->summary.round_count, std::move(held->summary.score)};
}

std::string SessionWatchControl::last_status_msg() const { return watch::LastStatusText::instance().text(); }

}  // namespace orvek::commands
