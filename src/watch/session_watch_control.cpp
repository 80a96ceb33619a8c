/*
 * Adapts the command interface to the session's free functions by building a WatchEnv for each
 * call from the long-lived parts.
 */
#include "watch/session_watch_control.h"

#include "app/app_commands.h"
#include "watch/start_watching.h"
#include "watch/stop_watching.h"

namespace orvek::watch {

Result<std::string> SessionWatchControl::start_watching(app::AppHandle& app, std::string auth_token, bool force) {
  // The environment lives for this call, but the spawner keeps references to display and ports
  // that the watch thread goes on using.
  WatchEnv env{app,         parts_.display, parts_.auth, parts_.debug_log, parts_.ports, parts_.data_dir,
               watch_thread_spawner(parts_.display, parts_.ports)};
  return watch::start_watching(env, auth_token, force);
}

Result<std::string> SessionWatchControl::stop_watching(app::AppHandle& app, std::optional<std::string> reason) {
  // The spawner is left empty because the stop path starts no thread; calling an empty
  // std::function would throw.
  WatchEnv env{app, parts_.display, parts_.auth, parts_.debug_log, parts_.ports, parts_.data_dir, {}};
  return watch::stop_watching(env, reason);
}

Result<commands::EndMatchOutcome> SessionWatchControl::end_match_now(app::AppHandle&) {
  return fail("not_available", app::not_available_text("end_match_now"));
}

}  // namespace orvek::watch
