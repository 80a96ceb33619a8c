#pragma once
// Starting a watch: the body of the start_watching command. It checks the
// login token, refuses to replace a running session that still holds
// unreported rounds (unless forced), saves such a match to the report queue,
// stops the running session, takes the token over, starts the session's
// debug log, resets every per-session state, opens a new generation and
// starts the watch thread.
//
// Runs on a command task thread; WATCH_SESSION_LOCK keeps it apart from the
// stop, end-match and the loop's capture teardown.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "watch/watch_loop.h"
#include "watch/watch_ports.h"

namespace orvek::app {
class AppHandle;
class AuthSession;
class DebugLog;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

inline constexpr std::string_view kWatchingStarted = "Watching started";
inline constexpr std::string_view kAlreadyWatching = "already_watching";
inline constexpr std::string_view kAuthTokenRequired = "Auth token required";
/// The answer to a start whose watch thread could not be created, in the UI language.
inline constexpr std::string_view kSpawnFailedTr = "izleme yaşam döngüsü görevi çöktü: failed to spawn thread";
inline constexpr std::string_view kSpawnFailedEn = "watch lifecycle task crashed: failed to spawn thread";

/// What a watch start reaches; everything outlives the watch threads.
struct WatchEnv {
  app::AppHandle& app;
  app::DisplayControl& display;
  app::AuthSession& auth;
  app::DebugLog& debug_log;
  WatchPorts& ports;
  std::function<std::filesystem::path()> data_dir;
  /// Starts the watch thread of `context`; an error when it could not be created.
  std::function<Status(WatchLoopContext)> spawn_watch_thread;
};

/// The program's spawner: a thread of WatchThreads running the loop over
/// `display` and `ports`.
[[nodiscard]] std::function<Status(WatchLoopContext)> watch_thread_spawner(app::DisplayControl& display,
                                                                          WatchPorts& ports);

/// "Watching started", or an error whose detail is the page's text:
/// "already_watching", "Auth token required", or the spawn failure.
[[nodiscard]] Result<std::string> start_watching(WatchEnv& env, std::string_view auth_token, bool force);

/// The process-wide once-flag of the bad-token count.
class StartStatics {
 public:
  [[nodiscard]] static StartStatics& instance();
  std::atomic<bool> bad_token_counted{false};
  void reset_for_test() { bad_token_counted.store(false); }

 private:
  StartStatics() = default;
};

/// Windows' "SystemTime { intervals: N }": 100-ns intervals since 1601-01-01.
[[nodiscard]] std::string system_time_text(std::int64_t unix_ms);

}  // namespace orvek::watch
