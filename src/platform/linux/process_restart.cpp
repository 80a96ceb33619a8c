/*
 * Flushes the log, marks the descriptors above stderr close-on-exec, then executes the running
 * binary again with the given arguments.
 */
#include "platform/linux/process_restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/log.h"
#include "core/log_backend.h"

namespace orvek::platform::linux_os {

namespace {

void close_on_exec_above_stdio() {
  // Marking instead of closing keeps the descriptors usable if execv fails. The loop below does
  // the same one by one where close_range is refused.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

Status restart_process(char** argv) {
  log::info("shell", "restarting the program");
  log::flush();
  close_on_exec_above_stdio();
  ::execv("/proc/self/exe", argv);
  const int error = errno;
  return fail("restart_failed", std::strerror(error));
}

}  // namespace orvek::platform::linux_os
