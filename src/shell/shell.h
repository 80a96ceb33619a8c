#pragma once
// The web-view application shell: the windows of the built-in configuration,
// the command transport their pages talk through, events to the pages, the
// set-up hook, window and run events, and the built-in plugins.
//
// Threads: start() and run() are called on the UI thread (the main thread).
// Commands reach the dispatcher on the UI thread; a command may reply later
// from any thread. emit_to/emit_all, exit/restart and the window operations
// are safe from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/web_windows.h"
#include "shell/csp.h"
#include "shell/event_hub.h"
#include "shell/invocation.h"
#include "shell/ipc_server.h"
#include "shell/shell_config.h"

namespace orvek::shell {

enum class RunEventKind { exit_requested, exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::exit_requested;
  int exit_code = 0;
};

/// A close request of one window, as the window-event handler sees it.
class CloseRequest {
 public:
  explicit CloseRequest(std::string label) : label_(std::move(label)) {}
  [[nodiscard]] const std::string& label() const { return label_; }
  /// Keeps the window open; without this the request ends the program.
  void prevent_close() { prevented_ = true; }
  [[nodiscard]] bool is_prevented() const { return prevented_; }

 private:
  std::string label_;
  bool prevented_ = false;
};

struct RunOutcome {
  int exit_code = 0;
  /// plugin:process|restart asked for a fresh start of the program.
  bool restart = false;
};

/// Takes a call it knows (true; it must see that the call is answered, now
/// or later) or leaves it untouched (false: "Command <name> not found").
using Dispatcher = std::function<bool(Invocation&)>;

/// Answers the calls "plugin:<name>|<command>" of one plugin registered with
/// Shell::add_plugin; it must see that each call is answered, now or later.
using PluginHandler = std::function<void(Invocation&)>;

class Shell {
 public:
  using Setup = std::function<void(Shell&)>;
  using CloseHandler = std::function<void(Shell&, CloseRequest&)>;
  using RunEventHandler = std::function<void(Shell&, const RunEvent&)>;

  /// `windows` is nullptr for a shell without a display: the same transport
  /// and events, no windows, and a one-time sign-in link for a browser.
  Shell(ShellConfig config, CspSources csp, platform::UiLoop& loop, platform::WebWindows* windows);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Before start().
  void set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  /// A plugin beyond the built-in ones (such as "updater"); replaces one of
  /// the same name.
  void add_plugin(std::string name, PluginHandler handler) { plugins_[std::move(name)] = std::move(handler); }
  /// The registered plugin of that name, or nullptr. UI thread.
  [[nodiscard]] const PluginHandler* find_plugin(std::string_view name) const;
  /// Runs once on the UI thread when the loop is ready, before any call.
  void set_setup(Setup setup) { setup_ = std::move(setup); }
  void set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }
  /// Takes the addresses a page tried to open in a new window or to leave
  /// the shell's pages for (both refused by the platform) and decides
  /// whether one may open in the desktop's browser; it logs its own
  /// refusals. Without one, every such address stays refused. UI thread.
  using ExternalOpener = std::function<Status(std::string_view url)>;
  void set_external_opener(ExternalOpener opener) { external_opener_ = std::move(opener); }
  void set_run_event_handler(RunEventHandler handler) { run_event_handler_ = std::move(handler); }
  /// Where the transport keeps its port across starts (see TransportOptions).
  void set_kept_port_file(std::filesystem::path file) { kept_port_file_ = std::move(file); }
  /// The ports tried when none is kept or the kept one is busy (tests give
  /// their own, to stay clear of a running program).
  void set_page_ports(std::vector<std::uint16_t> ports) { page_ports_ = std::move(ports); }
  /// What every page finds as `__ORVEK__.settings` (an object). Before start().
  void set_page_settings(core::Json settings) { page_settings_ = std::move(settings); }

  /// UI thread, once: starts the transport, builds the windows, queues the
  /// set-up. Errors: those of IpcServer::start and WebWindows::create.
  [[nodiscard]] Status start();
  /// UI thread: runs the loop until exit; the transport is stopped on return.
  [[nodiscard]] RunOutcome run();

  [[nodiscard]] const ShellConfig& config() const { return config_; }
  [[nodiscard]] bool is_headless() const { return windows_ == nullptr; }
  /// Any thread: the shell has windows and one of them is `window`.
  [[nodiscard]] bool has_window(std::string_view window) const;
  /// After start(): the loopback port and, without windows, the sign-in link.
  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string sign_in_url() const;
  [[nodiscard]] TransportStats transport_stats() const;

  // Any thread.
  Status emit_to(std::string_view window, std::string_view event, const core::Json& payload);
  Status emit_all(std::string_view event, const core::Json& payload);
  /// emit_all, and a window without a page gets it when its first page listens.
  Status emit_all_held(std::string_view event, const core::Json& payload);
  /// Runs the exit-requested and exit events and ends run() with `exit_code`.
  void exit(int exit_code);
  /// exit(0), and run() reports that the program should start again.
  void restart();

  // Any thread; they wait for the UI thread unless called on it. Errors:
  // "unknown_window", "headless" (no windows), "shell_stopped", and the
  // platform's own.
  Status show(std::string_view window);
  Status hide(std::string_view window);
  Status minimise(std::string_view window);
  Status set_position(std::string_view window, int x, int y);
  Status set_size(std::string_view window, int width, int height);
  Status set_click_through(std::string_view window, bool click_through);
  Result<platform::WindowId> native_handle(std::string_view window);
  Result<platform::WebWindowState> window_state(std::string_view window);
  Status set_no_activate(std::string_view window);
  /// Errors: "headless", "no_monitor", "shell_stopped".
  Result<int> primary_screen_width();

  /// Any thread. Queues the restack on the UI thread and returns without
  /// waiting for it, so a thread the UI thread may be joining can call it.
  /// Errors: "unknown_window", "headless", "shell_stopped"; the platform's
  /// own are dropped.
  Status post_raise_on_top(std::string_view window, platform::StackStep step);

 private:
  void route(Invocation& call);
  void on_window_event(const platform::WindowEvent& event);
  void on_foreign_page(const platform::WindowEvent& event);
  void begin_exit(int exit_code);
  void notify(const RunEvent& event);
  template <typename T>
  Result<T> on_window(std::string_view window, std::function<Result<T>(platform::WebWindows&, const std::string&)> op);
  template <typename T>
  Result<T> on_ui_thread(std::function<Result<T>()> op);

  const ShellConfig config_;
  const CspSources csp_;
  platform::UiLoop& loop_;
  platform::WebWindows* const windows_;
  EventHub events_;
  Dispatcher dispatcher_;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
  Setup setup_;
  CloseHandler close_handler_;
  ExternalOpener external_opener_;
  RunEventHandler run_event_handler_;
  std::filesystem::path kept_port_file_;
  std::optional<std::vector<std::uint16_t>> page_ports_;
  core::Json page_settings_ = core::Json::object();
  std::thread::id ui_thread_;
  bool exiting_ = false;  // UI thread only
  int exit_code_ = 0;     // UI thread only
  std::atomic<bool> restart_{false};
  std::unique_ptr<IpcServer> transport_;  // last: stopped before the rest goes
};

}  // namespace orvek::shell
