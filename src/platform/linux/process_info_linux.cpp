/*
 * Answers who a process is: the path of its executable, whether it still runs and when it started.
 * running_image_path and start_time both read the stat line first and use its state letter to tell
 * a live process from an ended one, then take the exe link or the start ticks. The two free
 * parsers work on text alone and find their place from the last closing parenthesis.
 * executable_path goes straight to the self link.
 */
#include "platform/linux/process_info_linux.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// /proc/<pid>/stat as one line; nullopt when there is no such process.
std::optional<std::string> read_stat_line(const std::filesystem::path& proc_root, std::uint32_t pid) {
  std::ifstream stat(proc_root / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  // A file that opens but yields no text gives an empty string, not nullopt; proc_stat_state then
  // returns 0 and the callers report a failed query.
  return std::string{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<std::uint64_t> proc_stat_start_time(std::string_view stat_line) noexcept {
  const std::size_t close = stat_line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_line.substr(close + 1);
  // Fields after the name start with the state, field 3; the start time is field 22.
  constexpr int kStartField = 22 - 3;
  // Each pass skips blanks, measures one field and drops it. Pass 0 is the state (field 3), so
  // pass 19 is field 22. A line that runs out of fields earlier gives nullopt.
  for (int field = 0; field <= kStartField; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    // find gives npos when the field is the last one, and min turns that into the length that is
    // left.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStartField) {
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
      // The whole field must be digits; a number followed by anything else is refused.
      if (ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

char proc_stat_state(std::string_view stat_line) noexcept {
  const std::size_t close = stat_line.rfind(')');
  // Needs a blank and one more character after the parenthesis. In "7 (a) b) S 1" the last ')' is
  // the one after b, so the letter found is S.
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
  const auto stat_line = read_stat_line(proc_root_, pid);
  if (!stat_line) return fail("process_not_running", "no process " + std::to_string(pid));
  const std::string& line = *stat_line;
  // The state is checked before the link is read, so that an ended process is reported as not
  // running whatever reading its link would give.
  const char state = proc_stat_state(line);
  if (state == 0) return fail("process_query_failed", "unreadable stat of " + std::to_string(pid));
  // Z: exited, not yet reaped; X: being torn down.
  if (state == 'Z' || state == 'X') return fail("process_not_running", "process " + std::to_string(pid) + " has ended");
  std::error_code ec;
  auto link = std::filesystem::read_symlink(dir / "exe", ec);
  if (ec) {
    // The process can end between reading stat and reading the link. A link that is no longer
    // there therefore counts as not running, and other errors, such as denied access, as a failed
    // query.
    const bool gone = ec == std::errc::no_such_file_or_directory;
    return fail(gone ? "process_not_running" : "process_query_failed", std::to_string(pid) + ": " + ec.message());
  }
  return strip_deleted(std::move(link));
}

Result<std::uint64_t> LinuxProcessInfo::start_time(std::uint32_t pid) const {
  const auto line = read_stat_line(proc_root_, pid);
  if (!line) return fail("process_not_running", "no process " + std::to_string(pid));
  const char state = proc_stat_state(*line);
  if (state == 'Z' || state == 'X') return fail("process_not_running", "process " + std::to_string(pid) + " has ended");
  const auto started = proc_stat_start_time(*line);
  // The ended states were ruled out above, so what remains is a line that could not be parsed. The
  // value is returned as raw ticks since boot, not as a wall-clock time.
  if (state == 0 || !started) return fail("process_query_failed", "unreadable stat of " + std::to_string(pid));
  return *started;
}

}  // namespace orvek::platform::linux_os

namespace orvek::platform {

std::unique_ptr<ProcessInfo> make_local_process_info() { return std::make_unique<linux_os::LinuxProcessInfo>(); }

}  // namespace orvek::platform
