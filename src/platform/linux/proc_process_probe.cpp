/*
 * Builds process records from the numbered directories under one root, and answers name, listing
 * and kill requests from them. read_process is the single place where stat and cmdline become a
 * record: list_processes calls it for each numeric entry, image_name calls it for one pid, and
 * kill_processes_named filters the finished list. The root and the time scale are set once, in the
 * constructor. own_cpu_time stands apart, since it asks the process clock instead of the tree.
 */
#include "platform/linux/proc_process_probe.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace orvek::platform::linux_os {

namespace {

// Accepts a name only when from_chars consumes all of it, so "412" gives 412 while "self" and
// "12a" give nothing. Zero is refused too: kill() with pid 0 would signal the caller's whole
// process group.
std::optional<std::uint64_t> pid_from_entry_name(const std::string& name) {
  std::uint64_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size() || pid == 0) return std::nullopt;
  return pid;
}

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

ProcProcessProbe::ProcProcessProbe() : ProcProcessProbe(Options{}) {}

// root_ is declared before scale_ in the class, so it already holds the path when the scale reads
// the boot time from it. Swapping the two members would hand read() an unconstructed path.
ProcProcessProbe::ProcProcessProbe(Options options)
    : root_(std::move(options.proc_root)),
      scale_(ProcTimeScale::read(root_, options.ticks_per_second > 0 ? options.ticks_per_second
                                                                      : kernel_ticks_per_second())) {}

// Fills `out` only after stat has been read and parsed; on Missing or Failed the record is left as
// it came in.
ProcProcessProbe::Lookup ProcProcessProbe::read_process(std::uint64_t pid, ProcessRecord& out) const {
  const auto dir = root_ / std::to_string(pid);
  std::string text;
  const ReadOutcome stat_read = read_small_file(dir / "stat", text);
  if (stat_read != ReadOutcome::Ok) return stat_read == ReadOutcome::Missing ? Lookup::Missing : Lookup::Failed;
  const auto stat = parse_proc_stat(text);
  if (!stat) return Lookup::Failed;

  std::string cmdline;
  // An unreadable command line only costs the long name.
  if (read_small_file(dir / "cmdline", cmdline) != ReadOutcome::Ok) cmdline.clear();
  std::string name = image_name_from_cmdline(cmdline);
  if (name.empty()) name = stat->comm;

  out.pid = pid;
  out.parent_pid = stat->parent_pid;
  out.create_time = scale_.start_to_filetime(stat->start_ticks);
  // User and system ticks are added before the conversion, so rounding happens once, on the sum.
  out.cpu_time = scale_.ticks_to_100ns(stat->user_ticks + stat->system_ticks);
  out.image_name = std::move(name);
  return Lookup::Ok;
}

Result<std::vector<ProcessRecord>> ProcProcessProbe::list_processes() {
  std::error_code ec;
  std::filesystem::directory_iterator it(root_, ec);
  if (ec) return fail("process_list_failed", root_.string() + ": " + ec.message());
  std::vector<ProcessRecord> processes;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("process_list_failed", root_.string() + ": " + ec.message());
    const auto pid = pid_from_entry_name(it->path().filename().string());
    if (!pid) continue;
    ProcessRecord info;
    // Processes that end during the walk, or that cannot be read, are left out.
    if (read_process(*pid, info) == Lookup::Ok) processes.push_back(std::move(info));
  }
  return processes;
}

Result<std::string> ProcProcessProbe::image_name(std::uint64_t pid) {
  ProcessRecord info;
  switch (read_process(pid, info)) {
    case Lookup::Ok: return std::move(info.image_name);
    case Lookup::Missing: return fail("process_not_found", "pid " + std::to_string(pid));
    case Lookup::Failed: break;
  }
  return fail("process_query_failed", "pid " + std::to_string(pid));
}

Result<std::int64_t> ProcProcessProbe::own_cpu_time() {
  timespec ts{};
  // The clock gives seconds and nanoseconds: 2 s and 500,000,000 ns become 20,000,000 + 5,000,000
  // = 25,000,000 units of 100 ns, the unit that ticks_to_100ns also yields.
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return fail("process_query_failed", "process CPU clock");
  return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

Result<std::uint32_t> ProcProcessProbe::kill_processes_named(std::string_view image_name) {
  auto processes = list_processes();
  if (!processes) return fail(processes.error());
  const auto self = static_cast<std::uint64_t>(::getpid());
  std::uint32_t told = 0;
  for (const ProcessRecord& process : *processes) {
    // The caller's own process is passed over even when its name matches, as SIGKILL would end it
    // before the rest were handled.
    if (process.pid == self || !same_name(process.image_name, image_name)) continue;
    // Counts signals that were accepted, not processes seen to exit; nothing here waits for them.
    // A process that has gone or may not be signalled is simply not counted.
    if (::kill(static_cast<pid_t>(process.pid), SIGKILL) == 0) ++told;
  }
  return told;
}

}  // namespace orvek::platform::linux_os
