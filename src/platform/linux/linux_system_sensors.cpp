/*
 * Reads memory and CPU figures from the proc file system and the POSIX clocks, and adjusts nice
 * values. The two parsers work on plain text, so they need no live system; the methods read a file
 * under the configured root, pass its text on and turn a missing value into an error. CPU times
 * share one unit of 100 ns and memory sizes are returned in bytes. The nice value found at
 * construction is the mark that restoring the priority returns to.
 */
#include "platform/linux/linux_system_sensors.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/proc_files.h"

namespace orvek::platform::linux_os {

namespace {

constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
__extension__ typedef unsigned __int128 u128;
/// How far below normal the watch thread goes (nice steps; 19 is the floor).
constexpr int kBelowNormalNiceStep = 5;
constexpr int kLowestNice = 19;

std::optional<std::uint64_t> clock_100ns(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0 || ts.tv_sec < 0) return std::nullopt;
  // For example, 2 s and 500 ns become 20,000,000 + 5 = 20,000,005 units; the remainder below 100
  // ns is cut off.
  return static_cast<std::uint64_t>(ts.tv_sec) * kUnitsPerSecond + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// Returns the numbers after the first word, or an empty list if one of them is malformed or too
// large, so a damaged line never yields shifted fields.
std::vector<std::uint64_t> numbers_after_label(std::string_view line) {
  std::vector<std::uint64_t> numbers;
  std::size_t pos = line.find(' ');
  while (pos != std::string_view::npos && pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    // Reached when only spaces were left at the end of the line.
    if (end == pos) break;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + end, value);
    if (ec != std::errc{} || ptr != line.data() + end) return {};
    numbers.push_back(value);
    pos = end;
  }
  return numbers;
}

/// The nice value of thread `tid`, or nothing.
std::optional<int> nice_of(id_t tid) {
  // -1 is a valid nice value as well as the error result, so errno has to be cleared first to tell
  // them apart.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, tid);
  if (nice == -1 && errno != 0) return std::nullopt;
  return nice;
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::optional<SystemCpuTimes> parse_cpu_times(std::string_view proc_stat, std::int64_t ticks_per_second) {
  const std::string_view line = first_line(proc_stat);
  // The space after "cpu" picks the total line and rejects the per-processor ones such as "cpu0".
  // The tick rate is a divisor below and must be positive.
  if (!line.starts_with("cpu ") || ticks_per_second <= 0) return std::nullopt;
  // user nice system idle iowait irq softirq steal (guest time is inside user already)
  const std::vector<std::uint64_t> f = numbers_after_label(line);
  // The first four fields are required; later ones that are absent count as 0.
  if (f.size() < 4) return std::nullopt;
  const auto at = [&](std::size_t i) { return i < f.size() ? f[i] : 0; };
  const auto units = [&](std::uint64_t ticks) {
    // The product is taken in 128 bits because 64 would overflow from about 1.8 trillion ticks.
    return static_cast<std::uint64_t>(static_cast<u128>(ticks) * kUnitsPerSecond /
                                      static_cast<std::uint64_t>(ticks_per_second));
  };
  const std::uint64_t idle = at(3) + at(4);
  SystemCpuTimes times;
  times.idle = units(idle);
  times.user = units(at(0) + at(1));
  // Kernel time includes idle time, so busy time is user + kernel - idle. At 100 ticks per second
  // "cpu 100 0 50 800 50" gives idle 850 ticks (85,000,000 units), user 100 (10,000,000) and
  // kernel 900 (90,000,000).
  times.kernel = units(at(2) + at(5) + at(6) + at(7) + idle);
  return times;
}

std::optional<std::uint64_t> parse_kib_field(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The colon must follow the key directly, so a longer name that merely begins with it is
    // passed over. The size test protects the index.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc{}) return std::nullopt;
    const std::string_view unit(ptr, static_cast<std::size_t>(line.data() + line.size() - ptr));
    // The unit must match exactly, since callers multiply by 1024: "VmRSS: 1234 kB" gives 1234,
    // while another unit or trailing text gives nothing.
    if (unit != " kB") return std::nullopt;
    return value;
  }
  return std::nullopt;
}

LinuxSystemSensors::LinuxSystemSensors() : LinuxSystemSensors(Options{}) {}

// A nice value already raised before construction counts as normal. If it cannot be read, 0 is
// assumed.
LinuxSystemSensors::LinuxSystemSensors(Options options)
    : options_(std::move(options)),
      ticks_per_second_(options_.ticks_per_second > 0 ? options_.ticks_per_second : kernel_ticks_per_second()),
      normal_nice_(nice_of(static_cast<id_t>(getpid())).value_or(0)) {}

Result<ProcessMemory> LinuxSystemSensors::process_memory() {
  std::string status;
  if (read_small_file(options_.proc_root / "self" / "status", status) != ReadOutcome::Ok) {
    return fail("memory_query_failed", "status unreadable");
  }
  const auto rss = parse_kib_field(status, "VmRSS");
  const auto peak = parse_kib_field(status, "VmHWM");
  const auto anonymous = parse_kib_field(status, "RssAnon");
  if (!rss || !peak || !anonymous) return fail("memory_query_failed", "status lacks VmRSS, VmHWM or RssAnon");
  // Private memory: anonymous pages, resident or swapped out.
  const std::uint64_t swapped = parse_kib_field(status, "VmSwap").value_or(0);
  // With RssAnon at 2000 kB and VmSwap at 500 kB, private memory is 2500 * 1024 = 2,560,000 bytes.
  // A missing VmSwap counts as 0, unlike the three required fields.
  return ProcessMemory{*rss * 1024, *peak * 1024, (*anonymous + swapped) * 1024};
}

std::optional<std::uint64_t> LinuxSystemSensors::thread_cpu_time() { return clock_100ns(CLOCK_THREAD_CPUTIME_ID); }

std::optional<std::uint64_t> LinuxSystemSensors::process_cpu_time() { return clock_100ns(CLOCK_PROCESS_CPUTIME_ID); }

Result<SystemCpuTimes> LinuxSystemSensors::system_cpu_times() {
  std::string stat;
  if (read_small_file(options_.proc_root / "stat", stat) != ReadOutcome::Ok) {
    return fail("cpu_times_failed", "stat unreadable");
  }
  const auto times = parse_cpu_times(stat, ticks_per_second_);
  if (!times) return fail("cpu_times_failed", "no cpu line");
  return *times;
}

Result<std::uint64_t> LinuxSystemSensors::physical_memory_bytes() {
  std::string meminfo;
  if (read_small_file(options_.proc_root / "meminfo", meminfo) != ReadOutcome::Ok) {
    return fail("memory_query_failed", "meminfo unreadable");
  }
  const auto total = parse_kib_field(meminfo, "MemTotal");
  if (!total) return fail("memory_query_failed", "meminfo lacks MemTotal");
  return *total * 1024;
}

Status LinuxSystemSensors::lower_current_thread_priority() {
  // Linux keeps nice values per thread, so passing the thread id leaves the other threads as they
  // are.
  const auto tid = static_cast<id_t>(gettid());
  const auto nice = nice_of(tid);
  if (!nice) return fail("priority_failed", errno_text(errno));
  // Capped at the floor: from 17 the result is 19, not 22. Each call lowers the thread further
  // until then.
  if (setpriority(PRIO_PROCESS, tid, std::min(*nice + kBelowNormalNiceStep, kLowestNice)) != 0) {
    return fail("priority_failed", errno_text(errno));
  }
  return {};
}

Status LinuxSystemSensors::lower_process_priority() {
  return fail("priority_unsupported", "a lowered process priority cannot be raised again without privilege");
}

Result<PriorityRestore> LinuxSystemSensors::restore_process_priority() {
  // The main thread's nice value stands for the process's.
  const auto main_thread = static_cast<id_t>(getpid());
  const auto nice = nice_of(main_thread);
  if (!nice) return fail("priority_failed", errno_text(errno));
  // A smaller nice value means a higher priority, so at or below the normal one there is nothing
  // to undo.
  if (*nice <= normal_nice_) return PriorityRestore::unchanged;
  // Lowering a nice value can need privilege; a refusal is reported as an error and leaves the
  // priority as it was.
  if (setpriority(PRIO_PROCESS, main_thread, normal_nice_) != 0) return fail("priority_failed", errno_text(errno));
  return PriorityRestore::restored;
}

}  // namespace orvek::platform::linux_os
