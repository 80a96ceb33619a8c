#pragma once
// The panic hook: every hard failure of the program leaves a readable report
// in "orvek-panic.log" and a one-line crash marker that the next start turns
// into a telemetry code. C++ has three such failures, all routed to one
// report writer: an exception that escaped a thread's entry (the thread ends,
// the program goes on), std::terminate, and a fatal signal (both end it).
//
// C++ gives no throw site, so the report's location names the failure's
// origin instead: "thread/{thread name}:0:0", "std/terminate:0:0" or
// "signal/{SIGNAME}:{number}:0". Their codes ("panic:orvekwatch:0",
// "panic:terminate:0", "panic:SIGSEGV:11") tell the kinds apart.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/thread.h"
#include "platform/crash_handler.h"

namespace orvek::app {

inline constexpr std::string_view kUnnamedThread = "<isimsiz>";
inline constexpr std::string_view kUnreadablePanicMessage = "<panik mesajı okunamadı>";
inline constexpr std::string_view kTerminateLocation = "std/terminate:0:0";

/// The version number compiled into this build (beside the configured app version).
[[nodiscard]] std::string_view build_version() noexcept;

/// The report up to its backtrace, with the crash handler's field bytes:
/// a blank line, "=== PANIC ts=… app_v=… build_v=… ===", then "thread : ",
/// "konum  : ", "mesaj  : " and "backtrace:" lines.
[[nodiscard]] std::string panic_report_template(std::string_view app_version, std::string_view build_version);

/// Where reports and the marker go in `data_dir`, and their layout.
[[nodiscard]] platform::CrashReportSetup crash_report_setup(const std::filesystem::path& data_dir,
                                                            std::string_view app_version);

[[nodiscard]] std::string thread_panic_location(std::string_view thread_name);

/// Installs `handler` for the fatal signals, a thread panic hook that writes
/// a report and then calls `next` (so others can still hear of thread
/// panics), and a std::terminate handler that writes a report and then runs
/// the one it replaced. `handler` must outlive the process. Call once, first
/// thing on the main thread.
[[nodiscard]] Status install_panic_hook(platform::CrashHandler& handler, const std::filesystem::path& data_dir,
                                        std::string_view app_version, core::PanicHook next = {});

/// Removes the thread hook and the terminate handler again.
void reset_panic_hook_for_test();

}  // namespace orvek::app
