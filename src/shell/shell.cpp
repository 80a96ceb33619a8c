/*
 * Ties the UI loop, the command transport, the windows and the program's handlers together.
 * start() notes the UI thread, queues the setup handler, starts the transport and then creates the
 * windows; run() follows it. A page's call arrives on a transport thread, is queued to the loop
 * and reaches route(), which passes it to the plugins or the dispatcher. Window calls from other
 * threads are queued to the loop too, and all but the raise wait for their result. exit(),
 * restart() and a close nobody prevents meet in begin_exit(), after which run() sends the last
 * event, stops the transport and returns the outcome.
 */
#include "shell/shell.h"

#include <exception>
#include <future>

#include "core/log.h"
#include "shell/plugins.h"

namespace orvek::shell {

namespace {

std::vector<std::string> labels_of(const ShellConfig& config) {
  std::vector<std::string> labels;
  for (const WindowConfig& window : config.windows) labels.push_back(window.label);
  return labels;
}

platform::WebWindowSpec spec_of(const WindowConfig& window, std::string url) {
  platform::WebWindowSpec spec;
  spec.label = window.label;
  spec.title = window.title;
  spec.url = std::move(url);
  spec.width = window.size.width;
  spec.height = window.size.height;
  if (window.min_size) {
    spec.min_width = window.min_size->width;
    spec.min_height = window.min_size->height;
  }
  spec.centred = window.placement.centred;
  spec.x = window.placement.x;
  spec.y = window.placement.y;
  // Assigns the WindowTraits base of `spec` as a whole instead of field by field.
  static_cast<platform::WindowTraits&>(spec) = window;
  return spec;
}

}  // namespace

// The labels are read from the member `config_`, not from the parameter, which has been moved from
// by then. This needs `config_` to be declared before `events_`, since members are initialised in
// the order of their declaration.
Shell::Shell(ShellConfig config, CspSources csp, platform::UiLoop& loop, platform::WebWindows* windows)
    : config_(std::move(config)), csp_(std::move(csp)), loop_(loop), windows_(windows), events_(labels_of(config_)) {}

// The transport holds pointers to `config_` and `events_`, and its call handler holds `this`, so
// it has to stop before any member is destroyed. Stopping again after run() does no harm.
Shell::~Shell() {
  if (transport_) transport_->stop();
}

Status Shell::start() {
  // Every later window call compares its thread with this one, so start() must be called on the
  // thread that will run the loop.
  ui_thread_ = std::this_thread::get_id();
  // Queued first, so it runs before any call a page makes.
  loop_.dispatch([this] {
    if (setup_) setup_(*this);
  });
  TransportOptions options;
  options.config = &config_;
  options.events = &events_;
  options.content_security_policy = content_security_policy(csp_);
  options.page_settings = page_settings_;
  // Whether the pages are shown in our own windows (only they hold the
  // cookie then): a page there gains nothing from opening a new window,
  // which meets the same check as the call that just failed.
  options.page_settings["windowed"] = windows_ != nullptr;
  options.with_sign_in_link = is_headless();
  options.kept_port_file = kept_port_file_;
  // Only a shell that keeps its port needs one that lasts; any other takes
  // whatever port is free.
  if (!kept_port_file_.empty()) options.page_ports = page_ports_.value_or(default_page_ports());
  // Runs on a transport thread and only moves the call over to the UI thread. The shared pointer
  // keeps the call within reach here when the loop refuses the task, so that the page still gets
  // an answer.
  options.on_invoke = [this](Invocation call) {
    auto shared = std::make_shared<Invocation>(std::move(call));
    if (!loop_.dispatch([this, shared] { route(*shared); })) shared->resolver.reject("Orvek is shutting down");
  };
  auto transport = IpcServer::start(std::move(options));
  if (!transport) return fail(transport.error());
  transport_ = std::move(*transport);
  log::info("shell", "command transport listening on 127.0.0.1:{}", transport_->port());

  // The windows come after the transport because their addresses contain its port and their cookie
  // comes from it.
  if (windows_ != nullptr) {
    std::vector<platform::WebWindowSpec> specs;
    for (const WindowConfig& window : config_.windows) specs.push_back(spec_of(window, transport_->page_url(window.page)));
    // Set before the windows exist, so that an event raised while they are being created finds its
    // handler.
    windows_->set_event_handler([this](const platform::WindowEvent& event) { on_window_event(event); });
    if (auto made = windows_->create(specs, transport_->window_cookie()); !made) return fail(made.error());
  }
  return {};
}

RunOutcome Shell::run() {
  // Blocks until the loop ends. If begin_exit() ran, its code is the one reported; otherwise the
  // loop's own return value is.
  const int code = loop_.run();
  // Sent while the transport is still up, so the handler can still emit a last event to the pages.
  notify({RunEventKind::exit, exiting_ ? exit_code_ : code});
  if (transport_) transport_->stop();
  return {exiting_ ? exit_code_ : code, restart_.load()};
}

// Until start() has brought the transport up, the port is 0, the sign-in link is empty and the
// counters are zero.
std::uint16_t Shell::port() const { return transport_ ? transport_->port() : 0; }

std::string Shell::sign_in_url() const { return transport_ ? transport_->sign_in_url() : std::string(); }

TransportStats Shell::transport_stats() const { return transport_ ? transport_->stats() : TransportStats{}; }

// The emit calls go straight to the hub on the caller's thread; they neither wait for the UI loop
// nor need it to be running.
Status Shell::emit_to(std::string_view window, std::string_view event, const core::Json& payload) {
  return events_.emit_to(window, event, payload);
}

Status Shell::emit_all(std::string_view event, const core::Json& payload) { return events_.emit_all(event, payload); }

Status Shell::emit_all_held(std::string_view event, const core::Json& payload) {
  return events_.emit_all_held(event, payload);
}

void Shell::exit(int exit_code) {
  // Queued rather than done at once, so that a caller on another thread does not touch `exiting_`
  // and `exit_code_`, and a command that asks for the exit finishes first.
  loop_.dispatch([this, exit_code] { begin_exit(exit_code); });
}

void Shell::restart() {
  // Set before the exit is queued, so run() finds it when the loop ends. If an exit with code 3 is
  // already under way, the code stays 3 and the outcome still asks for a restart.
  restart_.store(true);
  exit(0);
}

void Shell::begin_exit(int exit_code) {
  // The first exit wins: after begin_exit(3), a later begin_exit(0) changes nothing, and
  // exit_requested is sent only once.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = exit_code;
  notify({RunEventKind::exit_requested, exit_code});
  loop_.quit(exit_code);
}

void Shell::notify(const RunEvent& event) {
  if (!run_event_handler_) return;
  // Nothing thrown by the handler may leave here: begin_exit() still has to quit the loop
  // afterwards, and run() still has to stop the transport.
  try {
    run_event_handler_(*this, event);
  } catch (const std::exception& e) {
    log::error("shell", "the run-event handler threw: {}", e.what());
  } catch (...) {
    log::error("shell", "the run-event handler threw");
  }
}

const PluginHandler* Shell::find_plugin(std::string_view name) const {
  // The pointer leads into `plugins_` and is good only as long as that entry stays there; null
  // means no such plugin.
  const auto found = plugins_.find(name);
  return found == plugins_.end() ? nullptr : &found->second;
}

void Shell::route(Invocation& call) {
  if (is_plugin_command(call.command)) {
    run_plugin_command(*this, call);
    return;
  }
  bool taken = false;
  try {
    // True means the dispatcher has taken the call and sees to its answer; false means it does not
    // know the name and has left the call unanswered. With no dispatcher set, every name counts as
    // unknown.
    taken = dispatcher_ && dispatcher_(call);
  } catch (const std::exception& e) {
    log::error("shell", "command {} threw: {}", call.command, e.what());
    // The exception ends here, so one failing command neither unwinds the UI loop nor leaves the
    // page waiting.
    call.resolver.reject("Command " + call.command + " failed: " + e.what());
    return;
  } catch (...) {
    log::error("shell", "command {} threw", call.command);
    call.resolver.reject("Command " + call.command + " failed");
    return;
  }
  if (!taken) call.resolver.reject(command_not_found_text(call.command));
}

void Shell::on_foreign_page(const platform::WindowEvent& event) {
  if (!external_opener_) {
    // Only the length of the address is logged, not its text.
    log::warn("shell", "{}: a new window or another site was refused ({} bytes)", event.label, event.url.size());
    return;
  }
  if (external_opener_(event.url)) log::info("shell", "{}: a link to another site went to the browser", event.label);
}

void Shell::on_window_event(const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEventKind::foreign_page_refused) {
    on_foreign_page(event);
    return;
  }
  if (event.kind != platform::WindowEventKind::close_requested) return;
  // No label is compared here: a close request for any window ends the program unless the handler
  // prevents it. A handler that throws before preventing it therefore lets the program end.
  CloseRequest request(event.label);
  if (close_handler_) {
    try {
      close_handler_(*this, request);
    } catch (const std::exception& e) {
      log::error("shell", "the close handler threw: {}", e.what());
    } catch (...) {
      log::error("shell", "the close handler threw");
    }
  }
  // The main window is the program: a close nobody keeps ends it.
  if (!request.is_prevented()) begin_exit(0);
}

bool Shell::has_window(std::string_view window) const {
  // False for every label when there are no windows, even for one that is configured.
  return windows_ != nullptr && config_.find_window(window) != nullptr;
}

// The common path of the window calls that take a label. Both refusals are decided on the caller's
// thread, "headless" before "unknown_window", so a shell without windows gives the same error for
// every label. Only then does `op` go to the UI thread, with its own copy of the label.
template <typename T>
Result<T> Shell::on_window(std::string_view window, std::function<Result<T>(platform::WebWindows&, const std::string&)> op) {
  if (windows_ == nullptr) return fail("headless", "no windows without a display");
  if (config_.find_window(window) == nullptr) return fail("unknown_window", std::string(window));
  return on_ui_thread<T>([this, op = std::move(op), label = std::string(window)] { return op(*windows_, label); });
}

template <typename T>
Result<T> Shell::on_ui_thread(std::function<Result<T>()> op) {
  // On the UI thread the call runs at once: queueing it and waiting would block the very thread
  // that has to run it. From any other thread the caller blocks until the loop gets to it, so it
  // must not hold a lock that UI-thread code needs.
  if (std::this_thread::get_id() == ui_thread_) return op();
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto result = done->get_future();
  // A refused task will not run, so this returns instead of waiting for a result.
  if (!loop_.dispatch([done, op = std::move(op)] { done->set_value(op()); })) return fail("shell_stopped");
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fail("shell_stopped", "the UI loop ended before the window call ran");
  }
}

Status Shell::show(std::string_view window) {
  return on_window<void>(window, [](platform::WebWindows& w, const std::string& l) { return w.show(l); });
}

Status Shell::hide(std::string_view window) {
  return on_window<void>(window, [](platform::WebWindows& w, const std::string& l) { return w.hide(l); });
}

Status Shell::minimise(std::string_view window) {
  return on_window<void>(window, [](platform::WebWindows& w, const std::string& l) { return w.minimise(l); });
}

Status Shell::set_position(std::string_view window, int x, int y) {
  return on_window<void>(window, [x, y](platform::WebWindows& w, const std::string& l) { return w.set_position(l, x, y); });
}

Status Shell::set_size(std::string_view window, int width, int height) {
  return on_window<void>(window, [width, height](platform::WebWindows& w, const std::string& l) {
    return w.set_size(l, width, height);
  });
}

Status Shell::set_click_through(std::string_view window, bool click_through) {
  return on_window<void>(window, [click_through](platform::WebWindows& w, const std::string& l) {
    return w.set_click_through(l, click_through);
  });
}

Result<platform::WindowId> Shell::native_handle(std::string_view window) {
  return on_window<platform::WindowId>(window, [](platform::WebWindows& w, const std::string& l) { return w.native_handle(l); });
}

Result<platform::WebWindowState> Shell::window_state(std::string_view window) {
  return on_window<platform::WebWindowState>(window,
                                             [](platform::WebWindows& w, const std::string& l) { return w.state(l); });
}

Status Shell::set_no_activate(std::string_view window) {
  return on_window<void>(window, [](platform::WebWindows& w, const std::string& l) { return w.set_no_activate(l); });
}

Result<int> Shell::primary_screen_width() {
  // Takes no label, so it bypasses on_window() and has to check for missing windows itself before
  // `windows_` is used.
  if (windows_ == nullptr) return fail("headless", "no windows without a display");
  return on_ui_thread<int>([this] { return windows_->primary_screen_width(); });
}

Status Shell::post_raise_on_top(std::string_view window, platform::StackStep step) {
  if (windows_ == nullptr) return fail("headless", "no windows without a display");
  if (config_.find_window(window) == nullptr) return fail("unknown_window", std::string(window));
  // Does not wait: success means only that the raise was queued, and what raise_on_top returns is
  // dropped. The label is copied because the caller's text may be gone by the time the task runs.
  if (!loop_.dispatch([this, step, label = std::string(window)] { (void)windows_->raise_on_top(label, step); })) {
    return fail("shell_stopped");
  }
  return {};
}

}  // namespace orvek::shell
