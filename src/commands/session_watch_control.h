#pragma once
// The watch commands over the watch session: start, stop and end-match run
// the session's own bodies; the suspended match and the loop's last status
// text are read from their slots, so a page loaded mid-watch shows the status
// the loop last sent.

#include "commands/watch_control.h"
#include "watch/start_watching.h"

namespace orvek::commands {

class SessionWatchControl final : public WatchControl {
 public:
  /// `env` must outlive this object; its application handle is the one the
  /// commands are called with.
  explicit SessionWatchControl(watch::WatchEnv& env) : env_(env) {}

  Result<std::string> start_watching(app::AppHandle& app, std::string auth_token, bool force) override;
  Result<std::string> stop_watching(app::AppHandle& app, std::optional<std::string> reason) override;
  Result<EndMatchOutcome> end_match_now(app::AppHandle& app) override;
  /// The suspended match's round count and score, while one is held.
  std::optional<PendingMatchView> pending_match() const override;
  /// The status text the watch loop last sent to the page; "" before one.
  std::string last_status_msg() const override;

 private:
  watch::WatchEnv& env_;
};

}  // namespace orvek::commands
