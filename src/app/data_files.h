#pragma once
// Every file and folder the program keeps in its data folder, by name. Callers
// join a name to resolve_data_dir() at the moment they need the file.

#include <cstdint>
#include <string_view>

namespace orvek::app::files {

// Runtime log of this process, the three before it, and the part of a long run
// that was moved aside (with its own three generations).
inline constexpr std::string_view kRuntimeLog = "orvek-runtime.log";
inline constexpr std::string_view kRuntimeLogPrev = "orvek-runtime.prev.log";
inline constexpr std::string_view kRuntimeLogPrev2 = "orvek-runtime.prev2.log";
inline constexpr std::string_view kRuntimeLogPrev3 = "orvek-runtime.prev3.log";
inline constexpr std::string_view kRuntimeLogMid = "orvek-runtime.mid.log";
inline constexpr std::string_view kRuntimeLogPrevMid = "orvek-runtime.prev.mid.log";
inline constexpr std::string_view kRuntimeLogPrev2Mid = "orvek-runtime.prev2.mid.log";
inline constexpr std::string_view kRuntimeLogPrev3Mid = "orvek-runtime.prev3.mid.log";

// Debug log of the current (or last) watch session and the three before it.
inline constexpr std::string_view kDebugLog = "orvek-debug.log";
inline constexpr std::string_view kDebugLogPrev = "orvek-debug.prev.log";
inline constexpr std::string_view kDebugLogPrev2 = "orvek-debug.prev2.log";
inline constexpr std::string_view kDebugLogPrev3 = "orvek-debug.prev3.log";

// Panic reports, appended; deleted before the next report once larger than this.
inline constexpr std::string_view kPanicLog = "orvek-panic.log";
inline constexpr std::uint64_t kPanicLogLimitBytes = 1'000'000;

inline constexpr std::string_view kCrashMarker = "orvek-crash-marker";
inline constexpr std::string_view kCrashPending = "orvek-crash-pending";
inline constexpr std::string_view kSessionMarker = "orvek-session-open";
inline constexpr std::string_view kUpdateStamp = "update-started.txt";

inline constexpr std::string_view kTelemetryPending = "telemetry-pending.jsonl";
inline constexpr std::string_view kReportStore = "orvek.db";  // with SQLite's -wal and -shm beside it
inline constexpr std::string_view kLangOriginUi = "lang-origin-ui.txt";
inline constexpr std::string_view kLangOriginFeedback = "lang-origin-fb.txt";

// The command transport's port, kept so that the pages' origin, and with it
// what they store, stays the same from one start to the next.
inline constexpr std::string_view kShellPort = "shell-port.txt";

// Folders.
inline constexpr std::string_view kCalibrationDumps = "score_crops";
inline constexpr std::string_view kOverlayWebview = "overlay-webview";
// Website data of the shell's windows (local storage among it).
inline constexpr std::string_view kShellWebData = "shell-webview";

// Written by the widget installer and its script.
inline constexpr std::string_view kWidgetInstallLog = "widget-install.log";
inline constexpr std::string_view kWidgetInstallStderr = "widget-install.stderr.txt";
inline constexpr std::string_view kWidgetInstalledOk = "widget-installed.ok";
inline constexpr std::string_view kWidgetInstallAttempt = "widget-install.attempt";
inline constexpr std::string_view kWidgetInstallRetry = "widget-install.retry";
inline constexpr std::string_view kWidgetPinnedOk = "widget-pinned.ok";
inline constexpr std::string_view kWidgetOptOut = "widget-optout";

}  // namespace orvek::app::files
