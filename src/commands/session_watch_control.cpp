#include "commands/session_watch_control.h"

#include "watch/stop_watching.h"

namespace orvek::commands {

Result<std::string> SessionWatchControl::start_watching(app::AppHandle&, std::string auth_token, bool force) {
  return watch::start_watching(env_, auth_token, force);
}

Result<std::string> SessionWatchControl::stop_watching(app::AppHandle&, std::optional<std::string> reason) {
  return watch::stop_watching(env_, reason);
}

}  // namespace orvek::commands
