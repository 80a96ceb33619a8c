/*
 * Prepares the process, builds the program's objects around one shell, runs the shell's event loop
 * on the calling thread and takes everything down again. The objects are locals of one long
 * function, wired together by references and by lambdas that capture them, so the order of
 * declaration is also the order of lifetimes. Some links can be made only after both ends exist,
 * which is what the attach calls are for. Pages come in through the command dispatcher, the
 * updater plugin and the link opener, while run events go to the exit handler. After the loop,
 * threads are stopped explicitly before the locals they use are destroyed.
 */
#include "program/run.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/app_commands.h"
#include "app/app_exit.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/auth_watchdog.h"
#include "app/calibration_cleanup.h"
#include "app/close_rules.h"
#include "app/data_dir.h"
#include "app/data_files.h"
#include "app/dispatcher.h"
#include "app/panic_hook.h"
#include "app/runtime_log.h"
#include "app/session_markers.h"
#include "app/setup.h"
#include "app/small_file.h"
#include "app/startup_lines.h"
#include "app/task_runner.h"
#include "capture/hidden_commands.h"
#include "capture/lang_origin.h"
#include "capture/window_sensor.h"
#include "coach/report_request.h"
#include "commands/command_surface.h"
#include "commands/context_stores.h"
#include "commands/desktop_opener.h"
#include "commands/url_policy.h"
#include "commands/utility_commands.h"
#include "commands/watch_control.h"
#include "core/clock.h"
#include "core/log.h"
#include "display/in_game_display.h"
#include "display/shell_overlay_window.h"
#include "platform/os_info.h"
#include "platform/process_info.h"
#include "platform/process_setup.h"
#include "platform/raw_files.h"
#include "program/program_capture.h"
#include "program/program_services.h"
#include "program/program_watch.h"
#include "program/program_widget.h"
#include "services/settings.h"
#include "services/switches.h"
#include "services/telemetry_queue.h"
#include "services/user_agent.h"
#include "shell/updater.h"
#include "watch/watch_session.h"

namespace orvek::program {

namespace {

// A failure start-up cannot live with: it goes the way of an uncaught
// exception, so the panic report (with this message) and the crash marker
// are written before the process ends.
[[noreturn]] void panic_now(const std::string& message) {
  // Throwing first makes the message the current exception when std::terminate runs, so the
  // terminate handler can read it. A bare std::terminate would end the process without the text.
  // Nothing is unwound beyond this function, so callers' locals are not destroyed.
  try {
    throw std::runtime_error(message);
  } catch (...) {
    std::terminate();
  }
}

/// What the preparation leaves for the rest of the run.
struct Prepared {
  std::shared_ptr<app::RuntimeLog> runtime_log;
  std::unique_ptr<app::SessionMarkers> markers;
};

void note_previous_session(app::SessionMarkers& markers) {
  const app::PreviousSession previous = markers.check_previous_session();
  // The hook is registered before the codes are recorded, so a delivery cannot come ahead of it.
  // It keeps a reference to the markers, which must therefore stay alive as long as the hook can
  // be called.
  if (previous.delivery_code) {
    services::register_delivery_hook(*previous.delivery_code, [&markers] { markers.on_crash_event_delivered(); });
  }
  for (const std::string& code : previous.error_codes) services::record_error_code(code);
}

void write_startup_lines(const RunPlatform& platform, const std::optional<std::filesystem::path>& executable) {
  const std::string& version = app::app_version();
  log::info("", "{}", app::boot_line(version, platform.os.read_os_version(), executable));
  const std::filesystem::path stamp_path = app::resolve_data_dir() / app::files::kUpdateStamp;
  const auto stamp = app::read_trimmed_text(platform.raw_files, stamp_path);
  if (!stamp) {
    // A failed read is reported only when unread_reason gives a reason. With or without a warning
    // the age line below is still written, with nullopt in place of the stamp.
    if (const auto reason = app::unread_reason(stamp.error())) {
      log::warn("update-age", "{} okunmadı: {} — dokunulmadı", stamp_path.string(), *reason);
    }
  }
  log::info("", "{}", app::update_age_line(stamp ? std::optional<std::string>(*stamp) : std::nullopt, version,
                                      core::wall_clock_ms()));
  const app::AppState& state = app::app_state();
  log::info("", "{}", app::calibration_dump_line(state.calibration_dump.load()));
  // Read again: the banner tells the variable as it is now.
  const bool no_dcomp = services::read_switch_now(services::SwitchId::NoDcomp);
  log::info("", "{}", app::native_overlay_line(state.native_overlay_hidden.load(), no_dcomp));
}

void set_startup_flags(const RunOptions& options) {
  const app::StartupFlags flags = app::startup_flags(app::read_startup_switches(options.args));
  app::AppState& state = app::app_state();
  // dcomp_host_active ends up true if either flag asks for it. With native_overlay_hidden true and
  // flags.dcomp_host_active false it is set here, and the last line of this function leaves it
  // alone because that line can only set it, not clear it.
  if (flags.native_overlay_hidden) {
    state.dcomp_host_active.store(true);
    state.native_overlay_hidden.store(true);
  }
  state.calibration_dump.store(flags.calibration_dump);
  // The standard library reports a thread that cannot be created as std::system_error. That is
  // treated as fatal here, unlike a failed panic hook, which the start survives.
  try {
    app::start_calibration_cleanup(flags.calibration_dump);
  } catch (const std::system_error&) {
    panic_now("failed to spawn thread");
  }
  if (flags.dcomp_host_active) state.dcomp_host_active.store(true);
}

Prepared prepare_process(RunPlatform& platform, const RunOptions& options) {
  const std::string& version = app::app_version();
  services::set_program_version(version);
  auto found = platform.process.executable_path();
  const std::optional<std::filesystem::path> executable =
      found ? std::optional<std::filesystem::path>(*found) : std::nullopt;
  // The cell is set even when the path is unknown; it then holds an empty optional, and the cause
  // of the failure is dropped.
  app::executable_path_cell().set(executable);

  // The hook goes in before the steps that may call panic_now, so that their message reaches a
  // report. If it cannot be installed the start goes on, and the note goes straight to stderr
  // because the runtime log is not set up yet.
  if (auto hooked = app::install_panic_hook(platform.crash_handler,
                                            app::data_dir_for(app::process_data_dir_sources()), version,
                                            options.next_panic_hook);
      !hooked) {
    platform.raw_files.write_stderr(fmt::format("[PANIC] fatal-signal reports are off: {}\n", describe(hooked.error())));
  }
  // The web view takes this variable from the process environment when it is created, so it has to
  // be set before the shell makes any window. A failure to set it ends the program.
  if (auto set = platform.process_setup.set_environment_variable(kWebViewBackgroundVariable, kTransparentBackground);
      !set) {
    panic_now(describe(set.error()));
  }
  set_startup_flags(options);

  // Before anything opens its files there: a folder an older version made
  // was open to every local user.
  app::make_data_dir_private(app::resolve_data_dir());
  Prepared prepared;
  // Logging is set up before the previous session is examined and the start-up lines are written,
  // since those go through the log. It also has to follow the step that makes the data folder
  // private.
  prepared.runtime_log =
      app::init_runtime_logging(app::runtime_log_setup_from_environment(version), platform.raw_files);
  // The markers live on the heap because the delivery hook and later objects keep references to
  // them. Moving Prepared moves just the pointer, so those references stay valid.
  prepared.markers = std::make_unique<app::SessionMarkers>(platform.process, platform.raw_files, version,
                                                           [] { return app::resolve_data_dir(); });
  note_previous_session(*prepared.markers);
  write_startup_lines(platform, executable);
  return prepared;
}

shell::CspSources csp_sources() {
  return {services::service_base_url().value_or(""), services::account_service_url().value_or(""),
          services::asset_service_url().value_or("")};
}

/// Builds the shell on a thread with a large stack; false when that thread
/// failed (already reported), with the process then to end with code 101.
bool build_shell_context(RunPlatform& platform, std::optional<shell::Shell>& shell) {
  // The lambda captures this function's locals by reference and fills the optional from the other
  // thread, so the call must not return before that thread is done. On failure the optional is not
  // to be used.
  const Status built =
      platform.process_setup.run_on_thread_with_stack("orvek-shell-ctx", kShellContextStackBytes, [&] {
        shell.emplace(shell::builtin_shell_config(), csp_sources(), platform.loop, platform.windows);
      });
  if (built) return true;
  // The text repeats the size from kShellContextStackBytes: 8 * 1024 * 1024 is 8388608 bytes, or 8
  // MiB. Change both together.
  if (built.error().code == "thread_create_failed") panic_now("unable to create thread with 8MiB stack");
  platform.raw_files.write_stderr("the shell context panicked during creation\n");
  return false;
}

/// The folder the program runs from, which an update replaces as a whole;
/// empty when the executable's path is unknown (an update then fails).
std::filesystem::path install_folder(const platform::ProcessInfo& process) {
  const auto exe = process.executable_path();
  return exe ? exe->parent_path() : std::filesystem::path();
}

// For a program at C:\Apps\Tool\tool.exe this gives tool.exe and install_folder gives
// C:\Apps\Tool. When the path is unknown this one falls back to a fixed name, whereas the folder
// stays empty.
std::string program_file_name(const platform::ProcessInfo& process) {
  const auto exe = process.executable_path();
  return exe ? exe->filename().string() : std::string("orvek");
}

// Locals are destroyed in reverse order, so an object may refer to those declared above it. The
// shell breaks the pattern: its handlers capture objects declared after it, which are gone before
// the shell is. That works only because the loop has ended and the explicit stops at the end have
// run by then.
shell::RunOutcome run_shell(RunPlatform& platform, RunOptions& options, app::SessionMarkers& markers) {
  // Shared: a round's dispatch thread still waiting for the service at exit keeps it.
  std::shared_ptr<services::HttpClient> http = services::make_curl_http_client();
  // The queued-report pass sends through the AI client's report request. It
  // is declared before the services so that it outlives their retry thread.
  const auto report_env = [&http] {
    return coach::ReportCallEnv{coach::program_endpoint(*http), app::app_state().feedback_english.load(),
                                app::app_state().ui_english.load()};
  };
  coach::MatchReportClient report_client(report_env);
  // Token and data folder are passed as callables, so a request made after a sign-in uses the
  // token of that moment and not the one from start-up.
  ProgramServices program_services(
      platform.files, *http, services::pending_match_store(),
      {.access_token = [] { return app::auth_session().token(); },
       .data_dir = [] { return app::resolve_data_dir(); }});
  ProgramCapture capture({.files = platform.files,
                          .known_folders = platform.known_folders,
                          .window_finder = platform.window_finder,
                          .process_probe = platform.process_probe,
                          .window_capture = platform.window_capture,
                          .screen_capture = platform.screen_capture,
                          .registry = platform.registry});
  // Created before its ports exist because Neighbours needs it now, while the ports belong to the
  // watch, which itself takes Neighbours. attach_ports closes the circle further down.
  watch::WatchSessionControl watch_session;
  ProgramDetection detection;
  display::InGameDisplay display(
      display::program_bridge_config(),
      display::program_overlay_host_config(platform.overlay_windows, platform.overlay_windows));
  app::Neighbours neighbours{watch_session, detection, capture.release(), display, commands::context_stores()};
  capture::HiddenCommands hidden_commands(platform.command_runner,
                                          [] { return services::switch_on(services::SwitchId::SysSensor); });
  commands::DesktopOpener opener(hidden_commands);
  capture::WindowSensor ui_presence;
  capture::LangOriginRecorder lang_origin(platform.files, [] { return app::resolve_data_dir(); }, app::app_version());

  // Empty until build_shell_context fills it. The display, the services and the capture objects
  // are declared above it and so outlive it, which is why their links to the shell are attached
  // later and have to be cut at exit.
  std::optional<shell::Shell> shell;
  // This early return comes before the watch, the commands and the exit handler are built, so none
  // of their exit steps run. The false means that no restart is asked for.
  if (!build_shell_context(platform, shell)) return {kShellContextPanicExitCode, false};
  // The overlay window is built over the shell but owned by the display, which outlives the shell.
  // detach_overlay_window at the end removes it while the shell still exists.
  display.attach_overlay_window(std::make_unique<display::ShellOverlayWindow>(
      *shell, display::game_monitor_lookup(capture.game_window(), platform.screen_capture)));
  app::ShellAppHandle app(*shell);
  // The sender uses the app handle, which is destroyed before program_services. The threads of the
  // services must therefore have stopped by the time this function returns; stop_threads below
  // sees to that.
  program_services.attach_report_sender(report_client, app);
  // Built before the watch, whose loop runs its click-through pass, so the watch goes first.
  ProgramWidget widget(platform, hidden_commands, capture.is_game_running(), capture.game_window());
  ProgramWatch watch({.sensors = platform.sensors,
                      .displays = platform.displays,
                      .window_finder = platform.window_finder,
                      .process_probe = platform.process_probe,
                      .ocr = platform.ocr,
                      .registry = platform.registry,
                      .raw_files = platform.raw_files,
                      .own_pid = platform.process.current_pid()},
                     {.app = app,
                      .neighbours = neighbours,
                      .capture = capture,
                      .auth = app::auth_session(),
                      .window_sensor = ui_presence,
                      .children = hidden_commands,
                      .store = program_services.report_store(),
                      .uploader = program_services.uploader(),
                      .http = http,
                      .init_persistence = [&program_services](std::string_view label) {
                        return program_services.init_persistence(label);
                      },
                      .data_dir = [] { return app::resolve_data_dir(); },
                      .report_env = report_env,
                      .show_overlay_when_painted = [&display] { display.show_overlay_when_painted(); },
                      .describe_card_window_state = [&display] { return display.describe_card_window_state(); },
                      .show_in_game_display =
                          [&display] {
                            // The display and the watch each have their own type for this state,
                            // so the two flags are copied across by name.
                            const display::CardDisplayUp up = display.show_in_game_display();
                            return watch::InGameDisplayState{.host_running = up.host_running, .visible = up.visible};
                          },
                      .hide_overlay_window = [&display] { display.hide_overlay_window(); },
                      .raise_overlay_window = [&display] { display.raise_overlay_window(); },
                      .find_widget_window = [&widget] { widget.find_widget_windows(); }});
  // The exit queue reads and writes the unfinished match through the watch's ports.
  watch_session.attach_ports(watch.ports());
  app::AppCommands app_commands(neighbours, capture.game_files(), capture.is_game_running());
  commands::UtilityCommands utility_commands({.opener = opener,
                                              .presence = ui_presence,
                                              .markers = markers,
                                              .raw_files = platform.raw_files,
                                              .flusher = program_services.flusher(),
                                              .data_dir = [] { return app::resolve_data_dir(); },
                                              .access_token = [] { return app::auth_session().token(); },
                                              .app_version = app::app_version()});
  commands::CommandSurface command_surface({.app_core = app_commands,
                                            .session = neighbours.watch,
                                            .watch = watch.control(),
                                            .contexts = commands::context_stores(),
                                            .lang_origin = lang_origin,
                                            .utility = utility_commands});
  app::TaskRunner tasks;
  app::CommandDispatcher dispatcher(command_surface, app, tasks);
  command_surface.attach_widget(widget.commands());
  display.attach_widget(widget.starters());
  app::AuthExpiryWatchdog watchdog(app::auth_session(), app, neighbours.display);
  app::ExitHandler exit_handler({.watch = neighbours.watch,
                                 .detection = neighbours.detection,
                                 .display = neighbours.display,
                                 .markers = markers,
                                 .auth = app::auth_session(),
                                 .uploader = program_services.uploader(),
                                 .pending_events = program_services.pending_events(),
                                 .report_store = program_services.report_store(),
                                 .stop_report_senders =
                                     [&watch, &program_services] {
                                       // Match reports are sent from two places, the watch's
                                       // report threads and the services' retry pass over queued
                                       // rows. The exit handler gets one callback that ends both;
                                       // stopping just one would leave the other still sending
                                       // during the exit.
                                       watch.stop_report_senders();
                                       program_services.stop_report_retry();
                                     }});
  app::SetupContext setup_context{
      .shell = *shell,
      .app = app,
      .display = neighbours.display,
      .start_telemetry_flusher = [&program_services] { program_services.flusher().spawn_telemetry_flusher(); },
      .start_auth_watchdog = [&watchdog] { watchdog.spawn_auth_expiry_watchdog(); },
      .init_persistence = [&program_services](std::string_view label) {
        return program_services.init_persistence(label);
      }};

  // The setup step, the handlers, the dispatcher, the plugin and the page settings are all handed
  // over before start(), so the shell cannot raise an event while one of them is missing. A new
  // handler belongs in this stretch too.
  shell->set_setup([&setup_context](shell::Shell&) { app::setup(setup_context); });
  shell->set_close_handler([&app, &neighbours](shell::Shell&, shell::CloseRequest& request) {
    app::on_main_window_close(request, app, neighbours.watch);
  });
  shell->set_dispatcher(dispatcher.shell_dispatcher());
  shell->set_kept_port_file(app::resolve_data_dir() / app::files::kShellPort);
  // The pages link to, mail and post to what the back end itself allows and
  // its content security policy admits: one setting each, handed over here.
  shell->set_page_settings(core::Json{{"websiteUrl", services::website_url().value_or("")},
                                      {"supportEmail", commands::support_mail_address()},
                                      {"serviceUrl", services::service_base_url().value_or("")}});
  shell::Updater updater(
      {.release_url = services::release_manifest_url(),
       .public_key = services::update_public_key(),
       .current_version = app::app_version(),
       .install_dir = install_folder(platform.process),
       .program_file = program_file_name(platform.process),
       .user_agent = services::user_agent_text()},
      *http, platform.command_runner, [&shell](const std::string& window, const core::Json& payload) {
        // An empty window name sends the progress to all windows, while a name sends it to that
        // window alone. A failed send is logged and not passed back to the updater.
        const Status sent = window.empty() ? shell->emit_all(shell::kUpdaterDownloadEvent, payload)
                                           : shell->emit_to(window, shell::kUpdaterDownloadEvent, payload);
        if (!sent) log::warn("updater", "progress event not sent: {}", describe(sent.error()));
      });
  shell->add_plugin("updater", [&updater](shell::Invocation& call) { updater.handle(call); });
  // A refused open_url stays refused: a page's new window or link to another
  // site meets the same check before it reaches the browser; only the
  // support page's mail link may go further, to the mail program.
  shell->set_external_opener([&utility_commands](std::string_view url) -> Status {
    // The shell expects a plain Status, so a success value from open_link is dropped and its error
    // is passed on unchanged.
    auto opened = utility_commands.open_link(url);
    if (!opened) return fail(opened.error());
    return {};
  });
  shell->set_run_event_handler(
      [&exit_handler](shell::Shell&, const shell::RunEvent& event) { exit_handler.on_app_exit(event); });
  // A shell that does not start is fatal. As panic_now does not return, the ordered stops at the
  // end of this function are skipped in that case.
  if (auto started = shell->start(); !started) panic_now("error while building ORVEK: " + describe(started.error()));

  // Without a callback this is an empty jthread, which has nothing to stop or join.
  std::jthread companion = options.on_shell_started ? options.on_shell_started(*shell) : std::jthread();
  const shell::RunOutcome outcome = shell->run();
  // Everything that can still reach the shell ends before it goes.
  companion = std::jthread();
  // The exit stopped the session; its thread may still be finishing a stage.
  watch.stop();
  display.detach_overlay_window();
  // The updater reports progress through the shell, so it is stopped while the shell is still
  // there. The task runner and the service threads follow, before the objects they use are
  // destroyed on return.
  updater.stop();
  tasks.shutdown();
  program_services.stop_threads();
  return outcome;
}

}  // namespace

shell::RunOutcome run(RunPlatform& platform, RunOptions options) {
  // Prepared is held here and not in run_shell, so the runtime log and the markers outlast
  // everything run_shell builds, including the exit handler and the utility commands that hold the
  // markers by reference.
  Prepared prepared = prepare_process(platform, options);
  return run_shell(platform, options, *prepared.markers);
}

}  // namespace orvek::program
