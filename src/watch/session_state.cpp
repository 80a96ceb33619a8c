/*
 * Holds the session flags and the last-stop record behind process-wide singletons and turns a
 * cleared `watching` flag into one stop record. Both stop helpers here clear the flag with an
 * exchange and then call record_stop(), which stores the round count and committed score and sends
 * the telemetry event. The panic path also compares generations first, so a late thread cannot end
 * a newer watch. Report threads publish their phase through a similar check on the match id.
 */
#include "watch/session_state.h"

#include "app/data_dir.h"
#include "app/data_files.h"
#include "app/watch_warnings.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "services/telemetry_queue.h"

namespace orvek::watch {

WatchSessionState& WatchSessionState::instance() {
  static WatchSessionState state;
  return state;
}

void WatchSessionState::record_last_stop(std::uint32_t round_count, std::string score) {
  if (last_stop_.is_damaged()) return;
  last_stop_.assign(LastStop{round_count, std::move(score)});
}

std::optional<LastStop> WatchSessionState::take_last_stop() {
  if (last_stop_.is_damaged()) return std::nullopt;
  return last_stop_.take();
}

void WatchSessionState::reset_for_test() {
  watching.store(false);
  watch_gen.store(0);
  stop_gen.store(0);
  watch_started_at.store(0);
  report_latch.store(false);
  report_phase.store(0);
  forced_end_marker.store(false);
  black_frame_run.store(0);
  last_stop_.reset_for_test();
}

void record_stop(StopReason reason, std::uint32_t round_count) {
  session_state().record_last_stop(round_count, detection::format_committed_score());
  services::record_watch_stopped(app::stop_reason_name(reason), round_count);
}

void drop_forced_match_end() {
  detection::detection_statics().force_end_requested.store(false);
  session_state().forced_end_marker.store(false);
}

bool stop_watch_with_reason(StopReason reason) {
  if (!session_state().watching.exchange(false)) return false;
  // The round count here and the score in record_stop() are read from live detection state, so
  // callers reset detection after this call, not before.
  record_stop(reason, detection::detection_statics().round_count.load());
  return true;
}

void on_watch_thread_panic(app::AppHandle& app, app::DisplayControl& display, std::uint64_t generation) {
  auto& state = session_state();
  // The exchange stands last because it changes state: if thread 4 panics while watch_gen is 5,
  // the second test already succeeds and the running watch keeps its flag.
  if (generation == 0 || generation != state.watch_gen.load() || !state.watching.exchange(false)) {
    log::error("watch",
               "izleme thread'i panikledi (gen={}) — oturum güncel değil ya da zaten kapalı, dokunulmadı",
               generation);
    return;
  }
  record_stop(StopReason::watch_panic, detection::detection_statics().round_count.load());
  // With stop_gen equal to watch_gen, current_generation_stopped() answers true and a later start
  // is not refused on behalf of the dead loop.
  state.stop_gen.store(generation);
  if (log::enabled(log::Level::error)) {
    const auto path = app::resolve_data_dir() / app::files::kPanicLog;
    log::error("watch",
               "izleme thread'i PANİKLEDİ (gen={}) — izleme kapatıldı (watch_stopped=watch_panic), kullanıcı "
               "uyarıldı; konum: {}",
               generation, path.string());
  }
  app::warn_by_code(app, display, "watch_panic", app::Severity::error);
}

MatchReportState& MatchReportState::instance() {
  static MatchReportState state;
  return state;
}

void set_report_phase_if_current(std::string_view match_id, ReportPhase phase) {
  auto& report = MatchReportState::instance();
  const bool damaged = report.is_damaged();
  const std::string current = report.match_id();
  // With no current id, or an unreadable one, there is nothing to compare against and the phase is
  // stored. A report for "a" that ends while the id is "b" is dropped.
  if (damaged || current.empty() || current == match_id) {
    session_state().report_phase.store(static_cast<std::uint8_t>(phase));
    return;
  }
  log::info("match-report", "faz {} yazılmadı — izleme artık başka maçta (eski rapor thread'i)",
            static_cast<int>(phase));
}

}  // namespace orvek::watch
