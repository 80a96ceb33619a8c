/*
 * Assembles the watch from the platform and its neighbours, and ends its threads. Small adapters
 * turn detection, session and telemetry state into functions that are evaluated when called, so
 * the health and rig objects see current values. The constructor builds health and rig first, then
 * the dispatch, round and report ports, then the watch ports over them, and finally the
 * environment and control. Later members keep references or pointers to earlier ones, so the order
 * of the members matters and the object must stay at one address. stop() joins the thread groups
 * before it closes the dispatch ports.
 */
#include "program/program_watch.h"

#include "app/app_state.h"
#include "app/neighbours.h"
#include "capture/tick_timing.h"
#include "coach/round_dispatch.h"
#include "coach/service_call.h"
#include "commands/context_stores.h"
#include "detection/first_confirm.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "ocr/ocr_engine.h"
#include "program/program_capture.h"
#include "services/switches.h"
#include "services/telemetry_queue.h"
#include "watch/session_state.h"
#include "watch/watch_threads.h"

namespace orvek::program {

namespace {

// Nothing is captured: each source reads state shared by the whole process, so the health object
// may call them for as long as it likes without holding anything alive.
capture::HealthSources health_sources() {
  capture::HealthSources sources;
  sources.ocr_language_class = [] { return std::string(ocr::language_class_text(ocr::ocr_language_class())); };
  sources.round_counter = [] { return detection::detection_statics().round_count.load(); };
  sources.committed_score = [] { return detection::format_committed_score(); };
  // No recorded stop stays an empty optional. Otherwise the session's record is repacked as the
  // capture side's type, with the score moved out of the local result.
  sources.take_last_stop = []() -> std::optional<capture::LastStopRecord> {
    auto stop = watch::session_state().take_last_stop();
    if (!stop) return std::nullopt;
    return capture::LastStopRecord{stop->round_count, std::move(stop->score)};
  };
  sources.watch_generation = [] { return watch::session_state().watch_gen.load(); };
  sources.sys_sensor_enabled = [] { return services::switch_on(services::SwitchId::SysSensor); };
  return sources;
}

// Two of the sources hold `capture` by reference, so it must outlive the rig object. The window
// source passes the tracker's 0 on unchanged when there is no window.
capture::RigSources rig_sources(ProgramCapture& capture) {
  capture::RigSources sources;
  sources.game_window = [&capture] { return capture.game_window().cached_window().window; };
  sources.ui_language_is_english = [] { return app::app_state().ui_english.load(); };
  sources.ocr_language_class = [] { return std::string(ocr::language_class_text(ocr::ocr_language_class())); };
  sources.display_mode = [&capture] { return capture.game_files().read_game_user_settings(); };
  return sources;
}

// What the chain's last answer leaves in its state: the plain screen grab
// counts as the desktop fallback only when window capture did not deliver.
watch::CaptureSideFlags capture_side_flags(const ProgramCapture& capture) {
  const capture::CaptureState& state = capture.state();
  // Read once and used for both flags, so they can never both be true even if the state changes in
  // between. With window capture true and the plain grab true, the answer is window only; with
  // false and true, it is the desktop fallback; with both false, neither is set.
  const bool from_window = state.last_frame_from_wgc();
  return {.from_window_capture = from_window,
          .from_desktop_fallback = !from_window && state.last_frame_from_gdi(),
          .unfocused_answers = state.unfocused_ticks(),
          .border_last_resort = capture.wgc().border_last_resort()};
}

// The debug log is held by reference and must outlive the health object that receives these sinks.
capture::HealthSinks health_sinks(app::DebugLog& debug_log) {
  return {.write_debug_line = [&debug_log](std::string_view line) { debug_log.write_line(line); },
          .record_watch_health = [](std::uint32_t processed, std::uint32_t skipped, std::uint32_t round,
                                    std::string summary) {
            // The summary arrives by value, so it can be moved on without another copy.
            services::record_watch_health(processed, skipped, round, std::move(summary));
          }};
}

}  // namespace

// The reset drops a forced end the detection step never consumed; its
// marker goes with it, or the next match's end would read as forced.
void ProgramDetection::reset_detection() {
  detection::reset_detection();
  watch::drop_forced_match_end();
}

void ProgramDetection::log_first_confirm_age(std::string_view reason) { detection::log_first_confirm_age(reason); }

// `dispatch_` is shared because the round ports, and work started through them, may hold it longer
// than this object does. The watch ports take the addresses of the round and report ports and a
// lambda over the rig, so all three must come before them. The environment then refers to the
// finished ports, and the control to the environment. `around` is a parameter and ends with the
// constructor: whatever is kept must be a copy or refer to the object behind it.
ProgramWatch::ProgramWatch(const WatchPlatform& platform, WatchNeighbourhood around)
    : debug_log_(platform.raw_files),
      cpu_(platform.sensors, platform.process_probe, around.children, webviews_, {.own_pid = platform.own_pid}),
      sampler_(around.window_sensor, platform.window_finder, platform.displays),
      health_(platform.sensors, cpu_, around.window_sensor, sampler_, health_sources(), health_sinks(debug_log_)),
      rig_(platform.registry, platform.displays, platform.sensors, rig_sources(around.capture)),
      dispatch_(std::make_shared<watch::ProgramDispatchPorts>(watch::ProgramDispatchParts{
          .app = around.app,
          .display = around.neighbours.display,
          .neighbours = around.neighbours,
          .auth = around.auth,
          .debug_log = debug_log_,
          .window = around.window_sensor,
          .http = around.http,
          .ui_match_context = [] { return commands::context_stores().clone_ui_match_context(); },
          .pattern_context = [] { return commands::context_stores().clone_pattern_context(); },
          .show_overlay_when_painted = around.show_overlay_when_painted,
          .describe_card_window_state = around.describe_card_window_state})),
      round_ports_({.dispatch = dispatch_, .ocr_totals = health_.ocr_totals(), .sensors = platform.sensors}),
      report_ports_({.display = around.neighbours.display,
                     .neighbours = around.neighbours,
                     .auth = around.auth,
                     .store = around.store,
                     .report_env = around.report_env,
                     .ui_match_context = [] { return commands::context_stores().clone_ui_match_context(); },
                     .round_ports = &round_ports_}),
      ports_(watch_parts(platform, around)),
      env_{.app = around.app,
           .display = around.neighbours.display,
           .auth = around.auth,
           .debug_log = debug_log_,
           .ports = ports_,
           .data_dir = around.data_dir,
           .spawn_watch_thread = watch::watch_thread_spawner(around.neighbours.display, ports_)},
      control_(env_) {}

// The watch ports' hooks are optional (an unset one answers "not available")
// and grow as the watch gains stages: the references are named here, the
// hooks this program has are set one by one below.
watch::ProgramWatchParts ProgramWatch::watch_parts(const WatchPlatform& platform, const WatchNeighbourhood& around) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  // The warning is silenced for this initialiser alone: the hooks not named in it start out empty,
  // which is their "not available" state, while the references have to be given here.
  watch::ProgramWatchParts parts{.game = around.capture.game_window(),
                                 .chain = around.capture.chain(),
                                 .dxgi = around.capture.dxgi(),
                                 .game_files = around.capture.game_files(),
                                 .release = around.capture.release(),
                                 .ocr = platform.ocr,
                                 .registry = platform.registry,
                                 .health = health_,
                                 .display = around.neighbours.display,
                                 .auth = around.auth,
                                 .store = around.store,
                                 .uploader = around.uploader};
#pragma GCC diagnostic pop
  parts.init_persistence = around.init_persistence;
  parts.ui_match_context = [] { return commands::context_stores().clone_ui_match_context(); };
  // The capture binds to the capture object itself, not to `around`, which is gone by the time the
  // hook is called.
  parts.capture_side_flags = [&capture = around.capture] { return capture_side_flags(capture); };
  // Reaches the rig through `this`, so the hook must not be called once this object is being
  // destroyed.
  parts.build_rig_profile = [this](std::uint32_t width, std::uint32_t height) {
    rig_.build_rig_profile(width, height);
  };
  parts.thread_and_process_times = [&sensors = platform.sensors] {
    return capture::sample_thread_and_process_times(sensors);
  };
  parts.show_in_game_display = around.show_in_game_display;
  parts.hide_overlay_window = around.hide_overlay_window;
  parts.show_overlay_when_painted = around.show_overlay_when_painted;
  parts.raise_overlay_window = around.raise_overlay_window;
  parts.find_widget_window = around.find_widget_window;
  // The HTTP handle is copied into the hook and dereferenced at each call, so it must not be null
  // when a service call is made.
  parts.service_endpoint = [http = around.http] { return coach::program_endpoint(*http); };
  // Plain pointers to members: the watch ports do not own them.
  parts.finalize = &report_ports_;
  parts.round_ports = &round_ports_;
  return parts;
}

// Blocks until every group below has been joined. The watch threads go first because they can
// start further work; joining another group before them could leave a newly started thread behind.
void ProgramWatch::stop() {
  // The watch thread's last card still reaches the windows; dispatches
  // that outlive this find their ports closed.
  watch::WatchThreads::instance().stop_and_join_all();
  // After the watch threads, which start them; a warm-up in flight is abandoned.
  watch::WatchThreads::warm_ups().stop_and_join_all();
  watch::WatchThreads::reports().stop_and_join_all();
  watch::WatchThreads::flushes().stop_and_join_all();
  // A round's request in flight is abandoned; its thread must not outlive
  // the statics it reads.
  coach::DispatchThreadStarter::instance().stop_and_join_all();
  // Closed only after all the joins, so work that finishes during them can still deliver. Anyone
  // still holding a copy of the shared pointer afterwards meets closed ports, not freed memory.
  dispatch_->close();
}

// Joins just the flush and report groups, for an exit that runs on the window thread. The watch
// threads, warm-ups and round dispatches are left to stop(), and the dispatch ports stay open.
void ProgramWatch::stop_report_senders() {
  // Neither waits for the window thread, so the exit may join them there.
  watch::WatchThreads::flushes().stop_and_join_all();
  watch::WatchThreads::reports().stop_and_join_all();
}

}  // namespace orvek::program
