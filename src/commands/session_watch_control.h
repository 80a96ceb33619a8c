#pragma once
// The watch commands over the watch session: start and stop run the
// session's own bodies. The session keeps no suspended match and no status
// text of its loop yet, and has no forced match end: those read as "nothing
// held" and end_match_now refuses as not available.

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
  Result<EndMatchOutcome> end_match_now(app::AppHandle& app) override { return unbuilt_.end_match_now(app); }
  std::optional<PendingMatchView> pending_match() const override { return std::nullopt; }
  std::string last_status_msg() const override { return {}; }

 private:
  watch::WatchEnv& env_;
  UnbuiltWatchControl unbuilt_;
};

}  // namespace orvek::commands
