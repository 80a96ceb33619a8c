/*
 * Reads and parses the kernel's small text files about processes, and converts clock ticks into
 * 100-ns units. read_small_file fetches the text and tells a vanished process from a real failure,
 * while the parsers work on text alone. ProcTimeScale holds the boot time as a count since 1601,
 * to which a process's start ticks are added.
 */
#include "platform/linux/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace orvek::platform::linux_os {

namespace {

constexpr std::int64_t kUnitsPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFiletimeEpochOffsetS = 11'644'473'600;

// The number must fill the whole text: empty text, a sign, trailing characters or overflow all
// fail.
bool parse_u64(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\n') ++pos;
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  return fields;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  // The name may itself hold spaces and parentheses, so it runs from the first '(' to the last
  // ')': "7 (a) b) S 1" gives "a) b".
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // After the name: state (field 3) ... starttime (field 22), so index 0 is field 3.
  const auto fields = split_fields(text.substr(close + 1));
  constexpr std::size_t kState = 0, kParent = 1, kUser = 11, kSystem = 12, kStart = 19;
  // At least 20 fields must follow the name before any is indexed.
  if (fields.size() <= kStart || fields[kState].size() != 1) return std::nullopt;
  ProcStat stat;
  stat.comm = std::string(text.substr(open + 1, close - open - 1));
  stat.state = fields[kState][0];
  if (!parse_u64(fields[kParent], stat.parent_pid) || !parse_u64(fields[kUser], stat.user_ticks) ||
      !parse_u64(fields[kSystem], stat.system_ticks) || !parse_u64(fields[kStart], stat.start_ticks)) {
    return std::nullopt;
  }
  return stat;
}

std::string image_name_from_cmdline(std::string_view cmdline) {
  // Arguments end in a null byte, so "/usr/bin/foo", null, "-x" gives "foo". Empty input gives an
  // empty name.
  const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
  const std::size_t slash = first.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? first : first.substr(slash + 1));
}

ReadOutcome read_small_file(const std::filesystem::path& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ESRCH) ? ReadOutcome::Missing : ReadOutcome::Failed;
  char buffer[4096];
  ReadOutcome outcome = ReadOutcome::Ok;
  // Reads to the end without asking for a size, since files under /proc commonly report 0. After a
  // failure `out` may hold partial text, so callers must go by the outcome.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A process that ends while its file is read answers ESRCH.
    if (n < 0) outcome = errno == ESRCH ? ReadOutcome::Missing : ReadOutcome::Failed;
    break;
  }
  ::close(fd);
  return outcome;
}

// A rate of zero or less becomes 100, which also keeps ticks_to_100ns from dividing by zero.
ProcTimeScale::ProcTimeScale(std::int64_t boot_time_unix_s, std::int64_t ticks_per_second)
    : boot_filetime_((boot_time_unix_s + kFiletimeEpochOffsetS) * kUnitsPerSecond),
      ticks_per_second_(ticks_per_second > 0 ? ticks_per_second : 100) {}

ProcTimeScale ProcTimeScale::read(const std::filesystem::path& proc_root, std::int64_t ticks_per_second) {
  std::string text;
  std::int64_t boot_s = 0;
  if (read_small_file(proc_root / "stat", text) == ReadOutcome::Ok) {
    // The newline in the search ties the match to the start of a line. If that line is the last
    // and has no newline, `end - begin` is huge and substr cuts it to the text.
    const std::size_t at = text.starts_with("btime ") ? 0 : text.find("\nbtime ");
    if (at != std::string::npos) {
      const std::size_t begin = text.find(' ', at + 1) + 1;
      const std::size_t end = text.find('\n', begin);
      std::uint64_t value = 0;
      if (parse_u64(std::string_view(text).substr(begin, end - begin), value)) boot_s = static_cast<std::int64_t>(value);
    }
  }
  // Without a usable btime line boot_s is still 0, and start times count from 1970.
  return ProcTimeScale(boot_s, ticks_per_second);
}

std::int64_t ProcTimeScale::ticks_to_100ns(std::uint64_t ticks) const noexcept {
  const auto rate = static_cast<std::uint64_t>(ticks_per_second_);
  // Whole seconds and the remainder are scaled apart, because ticks * 10,000,000 could overflow.
  // At 100 ticks per second, 250 ticks give 20,000,000 + 50 * 10,000,000 / 100 = 25,000,000, or
  // 2.5 seconds.
  const std::uint64_t units = (ticks / rate) * kUnitsPerSecond + (ticks % rate) * kUnitsPerSecond / rate;
  return static_cast<std::int64_t>(units);
}

std::int64_t ProcTimeScale::start_to_filetime(std::uint64_t start_ticks) const noexcept {
  return boot_filetime_ + ticks_to_100ns(start_ticks);
}

std::int64_t kernel_ticks_per_second() noexcept {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : 100;
}

}  // namespace orvek::platform::linux_os
