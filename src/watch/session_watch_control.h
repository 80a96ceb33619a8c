#pragma once
// The watch commands over the watch session: start_watching and
// stop_watching run the session's own bodies; ending a match on demand and
// the suspended match are not part of this build and answer so.

#include <filesystem>
#include <functional>

#include "commands/watch_control.h"
#include "watch/watch_ports.h"

namespace orvek::app {
class AuthSession;
class DebugLog;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

/// Everything must outlive the control and every watch thread.
struct SessionWatchParts {
  app::DisplayControl& display;
  app::AuthSession& auth;
  app::DebugLog& debug_log;
  WatchPorts& ports;
  std::function<std::filesystem::path()> data_dir;
};

class SessionWatchControl final : public commands::WatchControl {
 public:
  explicit SessionWatchControl(SessionWatchParts parts) : parts_(std::move(parts)) {}

  Result<std::string> start_watching(app::AppHandle& app, std::string auth_token, bool force) override;
  Result<std::string> stop_watching(app::AppHandle& app, std::optional<std::string> reason) override;
  /// "end_match_now is not available yet".
  Result<commands::EndMatchOutcome> end_match_now(app::AppHandle& app) override;
  std::optional<commands::PendingMatchView> pending_match() const override { return std::nullopt; }
  std::string last_status_msg() const override { return {}; }

 private:
  SessionWatchParts parts_;
};

}  // namespace orvek::watch
