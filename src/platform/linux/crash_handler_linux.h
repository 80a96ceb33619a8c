#pragma once
// The crash handler on Linux: sigaction for the fatal signals on an alternate
// stack (so a stack overflow on the main thread is still reported), glibc's
// backtrace facility, and only async-signal-safe calls while writing.
//
// A fatal signal names the thread by its OS name; its location is
// "signal/{SIGNAME}:{number}:0". When two threads fail at once the first one
// writes and the process ends when it is done.

#include "platform/crash_handler.h"

namespace orvek::platform::linux_os {

class LinuxCrashHandler final : public CrashHandler {
 public:
  [[nodiscard]] Status install(const CrashReportSetup& setup) override;
  void write_report(const CrashFields& fields) noexcept override;
  void mark_report_final() noexcept override;
};

}  // namespace orvek::platform::linux_os
