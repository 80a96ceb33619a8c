#include "platform/linux/process_info_linux.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace orvek::platform::linux_os {

namespace {

// The kernel marks the link of an executable replaced on disk (an update ran
// while the program did); the program is still the same one.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::filesystem::path strip_deleted(std::filesystem::path link) {
  std::string text = link.string();
  if (text.ends_with(kDeletedSuffix)) text.resize(text.size() - kDeletedSuffix.size());
  return text;
}

}  // namespace

char proc_stat_state(std::string_view stat_line) noexcept {
  const std::size_t close = stat_line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat_line.size() || stat_line[close + 1] != ' ') return 0;
  return stat_line[close + 2];
}

std::uint32_t LinuxProcessInfo::current_pid() const noexcept { return static_cast<std::uint32_t>(::getpid()); }

Result<std::filesystem::path> LinuxProcessInfo::executable_path() const {
  std::error_code ec;
  auto link = std::filesystem::read_symlink(proc_root_ / "self" / "exe", ec);
  if (ec) return fail("exe_path_unavailable", ec.message());
  return strip_deleted(std::move(link));
}

Result<std::filesystem::path> LinuxProcessInfo::running_image_path(std::uint32_t pid) const {
  const std::filesystem::path dir = proc_root_ / std::to_string(pid);
  std::ifstream stat(dir / "stat");
  if (!stat) return fail("process_not_running", "no process " + std::to_string(pid));
  const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  const char state = proc_stat_state(line);
  if (state == 0) return fail("process_query_failed", "unreadable stat of " + std::to_string(pid));
  // Z: exited, not yet reaped; X: being torn down.
  if (state == 'Z' || state == 'X') return fail("process_not_running", "process " + std::to_string(pid) + " has ended");
  std::error_code ec;
  auto link = std::filesystem::read_symlink(dir / "exe", ec);
  if (ec) {
    const bool gone = ec == std::errc::no_such_file_or_directory;
    return fail(gone ? "process_not_running" : "process_query_failed", std::to_string(pid) + ": " + ec.message());
  }
  return strip_deleted(std::move(link));
}

}  // namespace orvek::platform::linux_os
