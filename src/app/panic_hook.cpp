/*
 * Routes the program's hard failures to one crash handler. install_panic_hook hands it the file
 * paths and the report layout, then registers a hook for exceptions that escape a thread and
 * replaces the terminate handler. The layout is a template in which single field bytes mark where
 * time, thread, location and message go. A terminate handler takes no arguments, so it finds the
 * crash handler through process-wide state that installation fills.
 */
#include "app/panic_hook.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "app/data_files.h"

#ifndef ORVEK_BUILD_VERSION
#error "ORVEK_BUILD_VERSION must be defined by the build"
#endif

namespace orvek::app {

namespace {

constexpr std::string_view kNoException = "std::terminate called without an active exception";

// std::set_terminate takes a plain function, so its state is process-wide.
struct TerminateState {
  // Atomic because a terminate can strike on one thread while another installs or resets the hook.
  std::atomic<platform::CrashHandler*> handler{nullptr};
  std::atomic<std::terminate_handler> previous{nullptr};
  std::atomic<bool> entered{false};
};

TerminateState& terminate_state() {
  static TerminateState state;
  return state;
}

std::string terminate_message() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return std::string(kNoException);
  try {
    // Rethrowing gives access to the exception's text. Copying that text may throw in turn, which
    // write_terminate_report catches.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(kUnreadablePanicMessage);
}

void write_terminate_report(platform::CrashHandler& handler) noexcept {
  try {
    const std::string message = terminate_message();
    std::string thread = core::current_thread_name();
    if (thread.empty()) thread = kUnnamedThread;
    handler.write_report({thread, kTerminateLocation, message});
  } catch (...) {
    // Out of memory: the report keeps only what needs no allocation.
    handler.write_report({kUnnamedThread, kTerminateLocation, kUnreadablePanicMessage});
  }
  handler.mark_report_final();
}

[[noreturn]] void on_terminate() noexcept {
  TerminateState& state = terminate_state();
  // A second terminate from inside this handler must not loop.
  if (!state.entered.exchange(true)) {
    if (platform::CrashHandler* handler = state.handler.load()) write_terminate_report(*handler);
    // If the previous handler returns, control falls through to abort, since a terminate handler
    // must not return.
    if (std::terminate_handler previous = state.previous.load()) previous();
  }
  std::abort();
}

// A field byte inside a version string would otherwise be taken for a place to fill in.
std::string strip_field_bytes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != platform::kFieldTimestamp && c != platform::kFieldThread && c != platform::kFieldLocation &&
        c != platform::kFieldMessage) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string_view build_version() noexcept { return ORVEK_BUILD_VERSION; }

std::string panic_report_template(std::string_view app_version, std::string_view build) {
  std::string text = "\n=== PANIC ts=";
  text += platform::kFieldTimestamp;
  text += " app_v=" + strip_field_bytes(app_version) + " build_v=" + strip_field_bytes(build) + " ===\n";
  text += "thread : ";
  text += platform::kFieldThread;
  text += "\nkonum  : ";
  text += platform::kFieldLocation;
  text += "\nmesaj  : ";
  text += platform::kFieldMessage;
  text += "\nbacktrace:\n";
  return text;
}

platform::CrashReportSetup crash_report_setup(const std::filesystem::path& data_dir, std::string_view app_version) {
  platform::CrashReportSetup setup;
  setup.report_log = data_dir / files::kPanicLog;
  setup.report_log_limit_bytes = files::kPanicLogLimitBytes;
  setup.marker = data_dir / files::kCrashMarker;
  setup.report_template = panic_report_template(app_version, build_version());
  // Time, bar, location: panic_code later splits this text at its first bar.
  setup.marker_template = {platform::kFieldTimestamp, '|', platform::kFieldLocation};
  return setup;
}

std::string thread_panic_location(std::string_view thread_name) {
  // The two zeros stand where line and column would be, so panic_code can parse the location. The
  // thread name "<isimsiz>" gives "panic:isimsiz:0", as the angle brackets are dropped there.
  return "thread/" + std::string(thread_name) + ":0:0";
}

Status install_panic_hook(platform::CrashHandler& handler, const std::filesystem::path& data_dir,
                          std::string_view app_version, core::PanicHook next) {
  // A failure here is only passed back at the end; the thread hook and the terminate handler are
  // set up regardless.
  const Status installed = handler.install(crash_report_setup(data_dir, app_version));
  core::set_thread_panic_hook([&handler, next = std::move(next)](std::string_view name, std::string_view what) {
    const std::string thread = name.empty() ? std::string(kUnnamedThread) : std::string(name);
    handler.write_report({thread, thread_panic_location(thread), what});
    // next receives the name as it came, even when empty; only the report shows the placeholder.
    if (next) next(name, what);
  });
  TerminateState& state = terminate_state();
  // Stored before the swap, so a terminate right after it already finds where to report.
  state.handler.store(&handler);
  const std::terminate_handler previous = std::set_terminate(on_terminate);
  // On a repeated install the replaced handler is on_terminate itself. Storing it would lose the
  // real earlier handler, which reset_panic_hook_for_test needs to restore.
  if (previous != on_terminate) state.previous.store(previous);
  return installed;
}

void reset_panic_hook_for_test() {
  core::set_thread_panic_hook(nullptr);
  TerminateState& state = terminate_state();
  state.handler.store(nullptr);
  if (std::terminate_handler previous = state.previous.exchange(nullptr)) std::set_terminate(previous);
  // Left set, this flag would make the next terminate abort without a report.
  state.entered.store(false);
}

}  // namespace orvek::app
