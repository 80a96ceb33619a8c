#pragma once
// Writes the panic report and the crash marker, for every way the program can
// fail hard: an exception that escaped a thread entry, std::terminate, and a
// fatal signal. One writer serves all three, and it is safe to run inside a
// signal handler: everything it needs is prepared at install time, and while
// writing it allocates nothing and takes no lock.
//
// The report's layout belongs to the app core, which hands it over as
// templates: each kField* byte in a template stands for that field's text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvek::platform {

inline constexpr char kFieldTimestamp = '\x01';  // milliseconds since the Unix epoch
inline constexpr char kFieldThread = '\x02';
inline constexpr char kFieldLocation = '\x03';
inline constexpr char kFieldMessage = '\x04';

struct CrashReportSetup {
  std::filesystem::path report_log;      // reports are appended here
  std::uint64_t report_log_limit_bytes;  // a larger log is deleted before the next report
  std::filesystem::path marker;          // replaced (through a temporary file) at every report
  std::string report_template;           // the report up to its backtrace
  std::string marker_template;
};

/// The fields a caller knows; a fatal signal fills them in by itself.
struct CrashFields {
  std::string_view thread;
  std::string_view location;
  std::string_view message;
};

class CrashHandler {
 public:
  CrashHandler() = default;
  virtual ~CrashHandler() = default;
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  /// Fixes where and how reports are written and takes over the fatal signals
  /// (on Linux SIGSEGV, SIGABRT, SIGBUS, SIGFPE), chaining to the handlers
  /// that were there before. Call once, early, on the main thread.
  /// "crash_handler_failed" when a signal cannot be taken over.
  [[nodiscard]] virtual Status install(const CrashReportSetup& setup) = 0;

  /// Writes one report with the calling thread's backtrace into the report
  /// log, replaces the marker, and copies the report to standard error. Any
  /// thread, any time after install; file errors are ignored.
  virtual void write_report(const CrashFields& fields) noexcept = 0;

  /// The process is about to end because of a report already written (an
  /// abort after std::terminate): the fatal signal that follows writes none.
  virtual void mark_report_final() noexcept = 0;
};

}  // namespace orvek::platform
