/*
 * Replaces whatever session exists with a new one, mostly under session_lock. The token is checked
 * first, then the running session's unreported rounds decide between refusal and restart. A
 * restart queues the old match, clears its report state, stops the old loop and drops the lock for
 * a second while that loop winds down. Then the per-session state is reset, a new generation is
 * opened, `watching` is set and the thread is spawned last. A failed spawn is undone before the
 * lock is released, so the order of these steps matters throughout.
 */
#include "watch/start_watching.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/data_files.h"
#include "app/debug_log.h"
#include "app/watch_warnings.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "detection/detection_utils.h"
#include "detection/game_state.h"
#include "detection/match_reset.h"
#include "services/telemetry_event.h"
#include "services/telemetry_queue.h"
#include "watch/report_rounds.h"
#include "watch/restart_queue.h"
#include "watch/presence_stage.h"
#include "watch/session_state.h"
#include "watch/watch_threads.h"

namespace orvek::watch {

namespace {

using namespace std::chrono_literals;

// 100-ns intervals between 1601-01-01 and the Unix epoch.
constexpr std::int64_t kIntervalsTo1970 = 116'444'736'000'000'000;

std::string_view yes_no(bool value) { return value ? "true" : "false"; }

// The floor of 1 keeps a start at clock 0 apart from the stored 0, which age_since_start() reads
// as never started.
std::int64_t clock_stamp() { return std::max<std::int64_t>(core::monotonic_ms(), 1); }

std::uint32_t round_counter() { return detection::detection_statics().round_count.load(); }

/// The token must be something the web service could accept before
/// anything of the running session is touched.
bool token_usable(std::string_view token, std::string& why) {
  if (token.empty()) {
    why = "empty";
    return false;
  }
  if (!app::is_jwt_shaped(token)) {
    why = "malformed";
    return false;
  }
  return true;
}

void log_client_locale(WatchPorts& ports) {
  if (!log::enabled(log::Level::info)) return;
  const auto locale = ports.client_locale();
  if (!locale) {
    log::info("locale", "Valorant istemci dili okunamadı (product_settings.yaml yok/okunamadı)");
    return;
  }
  const std::string key = core::ascii_lower(core::trim_ascii(*locale));
  // The underscore is part of the match: "tr_TR" is lowered to "tr_tr" and passes, while a bare
  // "tr" counts as unsupported.
  const bool supported = key.size() >= 3 && (key.starts_with("tr_") || key.starts_with("en_"));
  log::info("locale", "Valorant istemci dili: {} (destekli tr_*/en_*: {})", *locale,
            supported ? "evet" : "HAYIR — anahtar-kelime kapıları kör kalabilir");
}

/// Stops a running session for the restart; true when a stop was recorded.
bool stop_for_restart(const std::optional<MatchSummary>& suspended) {
  auto& state = session_state();
  bool stopped = false;
  // A suspended match supplies its own round count, because the live counter need not describe it.
  // Once this exchange succeeds the next one finds false, so one restart yields one stop record.
  if (suspended && state.watching.exchange(false)) {
    record_stop(StopReason::restart, suspended->round_count);
    stopped = true;
  }
  if (state.watching.exchange(false)) {
    record_stop(StopReason::restart, round_counter());
    stopped = true;
  }
  return stopped;
}

// The report latch stays as the restart queue left it until the new
// session's resets: through the restart's pause an old loop may still be
// closing the match, and a free latch there would report it a second time.
void clear_old_report_state(WatchPorts& ports) {
  auto& state = session_state();
  ports.clear_victory_screen_claim();
  MatchReportState::instance().clear_match_id();
  ports.discard_pending_match("start_watching");
  state.report_phase.store(static_cast<std::uint8_t>(ReportPhase::none));
  state.forced_end_marker.store(false);
  ports.clear_bridge_slots();
}

void start_debug_log(WatchEnv& env, std::size_t token_len) {
  const auto dir = env.data_dir();
  env.debug_log.start_session(dir);
  if (env.debug_log.is_open()) {
    log::info("orvek", "Debug log: {}", (dir / app::files::kDebugLog).string());
    env.debug_log.write_line(
        fmt::format("=== ORVEK debug log started at {} ===", system_time_text(core::wall_clock_ms())));
  }
  // The log gets the token's length, not its text.
  env.debug_log.write_line(fmt::format("[START_WATCHING] auth_token len={}", token_len));
}

// The AI-call gate's start time is not touched: a gate held without one
// could never be freed by the watchdog or a stale wait.
void reset_session(WatchPorts& ports) {
  (void)ports.init_persistence("start_watching");
  detection::reset_detection();
  session_state().black_frame_run.store(0);
  ports.reset_capture_state();
  ports.reset_between_matches("start_watching");
  // The latch is freed after the resets, so a match cannot be claimed for a report while old
  // rounds are still being cleared.
  session_state().report_latch.store(false);
}

/// The thread could not be created after WATCHING was set: the session ends
/// here as if it had stopped, so nothing waits for a loop that never runs.
Result<std::string> roll_back_failed_start(WatchEnv& env, std::uint64_t gen, const Error& error) {
  auto& state = session_state();
  log::error("watch", "izleme thread'i başlatılamadı (gen={}): {} — başlatma geri alındı", gen, error.detail);
  if (state.watching.exchange(false)) record_stop(StopReason::watch_panic, round_counter());
  // Marks the failed generation as over, so the next start is not refused as already watching.
  state.stop_gen.store(gen);
  env.ports.teardown_capture();
  return fail("watch_spawn_failed", std::string(app::app_state().ui_english.load() ? kSpawnFailedEn : kSpawnFailedTr));
}

}  // namespace

StartStatics& StartStatics::instance() {
  static StartStatics statics;
  return statics;
}

std::string system_time_text(std::int64_t unix_ms) {
  // One millisecond is 10,000 intervals of 100 ns. For unix_ms = 1000 the result is
  // 116444736000000000 + 10000000 = 116444736010000000.
  return fmt::format("SystemTime {{ intervals: {} }}", unix_ms * 10'000 + kIntervalsTo1970);
}

std::function<Status(WatchLoopContext)> watch_thread_spawner(app::DisplayControl& display, WatchPorts& ports) {
  // The context is copied into the thread's closure, while display and ports are held by reference
  // and must outlive every thread started here.
  return [&display, &ports](WatchLoopContext context) {
    WatchThreads::instance().join_finished();
    return WatchThreads::instance().start(
        [context, &display, &ports](std::stop_token stop) { enter_watch_thread(context, display, ports, stop); });
  };
}

Result<std::string> start_watching(WatchEnv& env, std::string_view auth_token, bool force) {
  log::info("orvek", "start_watching invoked (token: {} bytes)", auth_token.size());
  std::string why;
  // Runs before the lock is taken and before any session state is read, so a bad token leaves a
  // running watch as it was.
  if (!token_usable(auth_token, why)) {
    log::warn("start", "izleme başlatılmadı — oturum anahtarı {} ({} bayt); çalışan izlemeye dokunulmadı", why,
              auth_token.size());
    // The exchange lets the first rejected token of the process through to telemetry; later ones
    // are logged and refused but not counted again.
    if (!StartStatics::instance().bad_token_counted.exchange(true)) {
      services::record_error_code("watch_start_bad_token");
    }
    return fail("auth_token_required", std::string(kAuthTokenRequired));
  }

  auto& state = session_state();
  std::unique_lock lock(state.session_lock);

  // The snapshot and the suspended match are taken under the lock and before anything is cleared,
  // since the steps below wipe what they describe.
  const ReportSnapshot snapshot = snapshot_report_state();
  std::optional<MatchSummary> suspended = env.ports.suspended_match();
  const bool watching = state.watching.load();
  // A held latch means the live rounds already have a report under way: 4 rounds with a free latch
  // count as unreported, 4 rounds with a held latch do not. A suspended match counts whatever the
  // latch says.
  const bool has_unreported = suspended || (snapshot.rounds > 0 && !snapshot.latch);
  // Refusal needs all four conditions. A running watch with 0 rounds and no suspended match is
  // restarted even without force, and so is one whose generation was already stopped.
  if (watching && !force && !state.current_generation_stopped() && has_unreported) {
    log::warn("start",
              "izleme zaten sürüyor (gen={}, askı={}, {} round, rapor mandalı={}) — yeniden başlatma REDDEDİLDİ ({}); "
              "panel watch_status ile eşitlenir, gerçek restart force ile",
              state.watch_gen.load(), yes_no(suspended.has_value()), snapshot.rounds, yes_no(snapshot.latch),
              kAlreadyWatching);
    services::record_error_code("start_refused_already_watching");
    return fail(std::string(kAlreadyWatching), std::string(kAlreadyWatching));
  }
  if (force && watching) {
    log::warn("start", "force restart — izleme sürerken yeniden başlatılıyor (askı={}, {} round, rapor mandalı={})",
              yes_no(suspended.has_value()), snapshot.rounds, yes_no(snapshot.latch));
  }

  // Must come before clear_old_report_state(), which discards the pending match and empties the
  // match id; in the other order the old match would be lost instead of queued.
  queue_match_on_restart(env.ports, suspended);
  clear_old_report_state(env.ports);

  // The pause is paid only when a running session was really stopped; a start from idle goes
  // straight on with the lock held.
  if (stop_for_restart(suspended)) {
    log::info("orvek", "Restarting watch — stopping previous session");
    detection::reset_detection();
    state.black_frame_run.store(0);
    // The old loop's capture teardown may need the lock while it winds down.
    lock.unlock();
    (void)core::sleep_for(1s);
    lock.lock();
  }

  (void)env.auth.update_auth_token(auth_token);  // a damaged token lock keeps the old token
  start_debug_log(env, auth_token.size());

  const bool fso_disabled = env.ports.fullscreen_optimizations_disabled();
  if (fso_disabled) {
    log::warn("fse",
              "Valorant exe has 'Disable fullscreen optimizations' set in registry — overlay will be INVISIBLE in "
              "Fullscreen mode");
  }

  // Runs after the pause even though detection was reset before it, so anything the old loop wrote
  // while winding down is wiped too.
  reset_session(env.ports);

  // fetch_add returns the old value, so the first watch gets generation 1 and 0 stays free. From
  // here on, a stop or panic that remembers an older number sees that it is outdated.
  const std::uint64_t gen = state.watch_gen.fetch_add(1) + 1;
  state.watch_started_at.store(clock_stamp());
  log::info("watch", "izleme oturumu başladı (gen={})", gen);
  (void)state.take_last_stop();
  env.ports.reset_watch_health();

  // Set after the generation, the start time and the resets, so code that sees the flag raised
  // also finds this session's values behind it.
  state.watching.store(true);
  services::PendingEvent started = services::make_event(services::EventType::WatchStarted);
  started.count = 1;
  services::push_telemetry_event(std::move(started));
  detection::log_detection_switches();
  log_client_locale(env.ports);

  env.ports.clear_session_announcements();
  LastStatusText::instance().clear();
  app::watch_warnings().start_watch();
  (void)env.app.emit_all("watch-reset", core::Json{{"watchGen", gen}});
  // The registry setting was read earlier, but the warning waits until the watch-reset event has
  // gone out, so that it belongs to the new watch.
  if (fso_disabled) app::warn_by_code(env.app, env.display, "fso_disabled", app::Severity::warning);

  // `env.app` is itself a reference, so its address is that of the AppHandle and stays valid after
  // this call's WatchEnv is gone. The lock is still held, so a rollback finishes before another
  // start or stop can begin.
  if (auto spawned = env.spawn_watch_thread(WatchLoopContext{&env.app, gen}); !spawned) {
    return roll_back_failed_start(env, gen, spawned.error());
  }
  return std::string(kWatchingStarted);
}

}  // namespace orvek::watch
