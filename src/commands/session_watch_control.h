#pragma once
// The watch commands over the watch session: start, stop and end-match run
// the session's own bodies; the suspended match is read from its slot. The
// loop's status text is not kept yet and reads as "".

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
  std::string last_status_msg() const override { return {}; }

 private:
  watch::WatchEnv& env_;
};

}  // namespace orvek::commands
