/*
 * Turns pairs of CPU samples into percentages and formats them for a log line. Processes are
 * matched between two samples by pid and creation time, and the CPU time each gained is sorted
 * into our own process tree or into classes of other processes. Two scales are in use: shares of
 * the whole machine stop at 100, while shares of one core can pass it. A figure that could not be
 * measured stays empty and is printed as a dash, so it is not mistaken for zero.
 */
#include "capture/cpu_figures.h"
#include "core/saturating.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

namespace orvek::capture {

namespace {

// 128-bit products keep share arithmetic exact for any 64-bit time.
__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kFiletimeUnixOffset = 116'444'736'000'000'000;  // 100-ns units from 1601 to 1970
// Sizes the sums that are indexed by class value, so Diger has to keep the highest value; a class
// above it would index past the array.
constexpr std::size_t kClassCount = static_cast<std::size_t>(ProcessClass::Diger) + 1;
constexpr std::size_t kMaxDetailProcesses = 3;
// In percent of one core, so the cap equals 1,000 fully busy cores.
constexpr std::uint64_t kMaxOneCoreShare = 100'000;

using core::saturating_add;

// A counter that went backwards gives 0. Subtracting as unsigned keeps the result right even where
// the signed difference would overflow.
std::uint64_t positive_difference(std::int64_t now, std::int64_t before) noexcept {
  return now > before ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(before) : 0;
}

/// Percent of the machine's CPU over the interval, rounded, at most 100.
std::uint32_t machine_share(std::uint64_t cpu, std::uint64_t total) noexcept {
  // Adding half the divisor rounds to nearest: 5 of 200 is (500 + 100) / 200 = 3, for 2.5%. The
  // total must not be 0, which the callers check first.
  const u128 share = (static_cast<u128>(cpu) * 100 + total / 2) / total;
  return static_cast<std::uint32_t>(std::min<u128>(share, 100));
}

std::string percent_or_dash(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("{}%", *value) : "-";
}

std::string share_count_or_dash(const std::optional<ShareWithCount>& value) {
  return value ? fmt::format("{}%/{}", value->share, value->count) : "-";
}

std::string share_list(const std::vector<ShareItem>& items) {
  if (items.empty()) return "-";
  std::string out;
  for (const ShareItem& item : items) {
    if (!out.empty()) out += ',';
    fmt::format_to(std::back_inserter(out), "{}:{}%", process_class_text(item.cls), item.share);
  }
  return out;
}

std::vector<ShareItem> detail_classes(const std::array<std::uint64_t, kClassCount>& sums, std::uint64_t total) {
  std::vector<ShareItem> classes;
  for (std::size_t i = 0; i < kClassCount; ++i) {
    const std::uint32_t share = machine_share(sums[i], total);
    // Tested after rounding, so a class needs at least half a percent to be listed.
    if (share >= 1) classes.push_back({static_cast<ProcessClass>(i), share});
  }
  // The stable sort keeps classes with equal shares in enum order, so the text does not shuffle
  // between samples.
  std::stable_sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.share > b.share; });
  return classes;
}

// Lists single processes, not sums, so the same class can appear up to three times. Sorting comes
// first because the loop stops at the limit and must have met the largest by then.
std::vector<ShareItem> detail_processes(std::vector<std::pair<ProcessClass, std::uint64_t>> deltas,
                                        std::uint64_t total) {
  std::stable_sort(deltas.begin(), deltas.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<ShareItem> processes;
  for (const auto& [cls, delta] : deltas) {
    if (processes.size() == kMaxDetailProcesses) break;
    const std::uint32_t share = machine_share(delta, total);
    if (share >= 1) processes.push_back({cls, share});
  }
  return processes;
}

/// Kernel plus user time that passed between the samples; 0 when unusable.
std::uint64_t system_total(const SystemCpuSample& previous, const SystemCpuSample& current) noexcept {
  if (!previous.times_valid || !current.times_valid) return 0;
  if (current.kernel < previous.kernel || current.user < previous.user) return 0;
  const std::uint64_t kernel = current.kernel - previous.kernel;
  const std::uint64_t user = current.user - previous.user;
  // Checks for room before adding, as a wrapped sum would be a small total and inflate each share.
  return kernel > std::numeric_limits<std::uint64_t>::max() - user ? 0 : kernel + user;
}

}  // namespace

std::uint64_t filetime_of_unix_ms(std::int64_t unix_ms) noexcept {
  // One millisecond is 10,000 units of 100 ns. Times at or before the Unix epoch give the epoch
  // itself, which keeps a negative value out of the unsigned cast.
  return unix_ms <= 0 ? kFiletimeUnixOffset : kFiletimeUnixOffset + static_cast<std::uint64_t>(unix_ms) * 10'000;
}

// Returns the root and its descendants, or an empty set when the root is not in the list. Entries
// can come in any order, a child before its parent, so the passes repeat until one adds nothing.
std::unordered_set<std::uint64_t> collect_descendant_pids(const std::vector<ProcessSnapshotEntry>& entries,
                                                          std::uint64_t root) {
  std::unordered_map<std::uint64_t, const ProcessSnapshotEntry*> by_pid;
  by_pid.reserve(entries.size());
  // The map points into the caller's vector, and for a repeated pid the last entry wins.
  for (const ProcessSnapshotEntry& entry : entries) by_pid[entry.pid] = &entry;
  std::unordered_set<std::uint64_t> tree;
  if (!by_pid.contains(root)) return tree;
  tree.insert(root);
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessSnapshotEntry& entry : entries) {
      if (entry.pid == 0 || tree.contains(entry.pid) || !tree.contains(entry.parent_pid)) continue;
      const auto parent = by_pid.find(entry.parent_pid);
      // Pids are reused, so a parent pid may now name a later process. An entry created at 500
      // whose listed parent was created at 900 cannot be its child and is left out.
      if (parent == by_pid.end() || entry.create_time < parent->second->create_time) continue;
      tree.insert(entry.pid);
      grew = true;
    }
  }
  return tree;
}

std::size_t PreviousCpuIndex::KeyHash::operator()(const Key& key) const noexcept {
  return std::hash<std::uint64_t>{}(key.pid * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(key.create_time));
}

// Keyed by pid and creation time together, so a new process on a reused pid is not charged against
// the old one's CPU time.
PreviousCpuIndex::PreviousCpuIndex(const std::vector<ProcessSnapshotEntry>& previous,
                                   std::uint64_t previous_wall_filetime)
    : previous_wall_filetime_(previous_wall_filetime) {
  cpu_.reserve(previous.size());
  for (const ProcessSnapshotEntry& entry : previous) cpu_[Key{entry.pid, entry.create_time}] = entry.cpu_time;
}

std::optional<std::int64_t> PreviousCpuIndex::cpu_of(const Key& key) const {
  const auto found = cpu_.find(key);
  if (found == cpu_.end()) return std::nullopt;
  return found->second;
}

// A process missing from the previous sample is counted in full only if it started since then.
// With the previous sample at 1000, one created at 1200 with 30 units gives 30. One created at 900
// gives nothing, because how much of its time is older is unknown.
std::optional<std::uint64_t> PreviousCpuIndex::delta_of(const ProcessSnapshotEntry& entry) const {
  if (const auto before = cpu_of(Key{entry.pid, entry.create_time})) return positive_difference(entry.cpu_time, *before);
  if (entry.create_time < 0 || static_cast<std::uint64_t>(entry.create_time) < previous_wall_filetime_) {
    return std::nullopt;
  }
  return positive_difference(entry.cpu_time, 0);
}

// Unlike the snapshot overload this one always gives a number: a child without an earlier entry
// counts with its whole CPU time. The clamp brings the unsigned record into the signed range of
// the snapshot keys, so both can be compared.
std::uint64_t PreviousCpuIndex::delta_of(const platform::ChildCpu& child) const {
  const auto clamp = [](std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
  };
  const std::int64_t cpu = clamp(child.cpu_time);
  if (const auto before = cpu_of(Key{child.pid, clamp(child.create_time)})) return positive_difference(cpu, *before);
  return child.cpu_time;
}

// Example: 1,500,000 units are 150 ms, and over 1,000 ms that is (15,000 + 500) / 1,000 = 15%. Two
// cores kept fully busy give 200%.
std::uint64_t one_core_share(std::uint64_t cpu_100ns, std::uint64_t elapsed_ms) noexcept {
  if (elapsed_ms == 0) return 0;
  const u128 ms = cpu_100ns / 10'000;
  const u128 share = (ms * 100 + elapsed_ms / 2) / elapsed_ms;
  return static_cast<std::uint64_t>(std::min<u128>(share, kMaxOneCoreShare));
}

std::optional<std::uint32_t> system_busy_share(const SystemCpuSample& previous, const SystemCpuSample& current) {
  if (!previous.times_valid || !current.times_valid || current.idle < previous.idle) return std::nullopt;
  const std::uint64_t total = system_total(previous, current);
  if (total == 0) return std::nullopt;
  const std::uint64_t idle = current.idle - previous.idle;
  // Kernel time includes idle time on Windows, so idle is taken off the total: 1,000 units with
  // 750 idle leave 250 busy, or 25%. Idle above the total counts as not busy at all.
  const std::uint64_t busy = total > idle ? total - idle : 0;
  return machine_share(busy, total);
}

// Either figure is enough on its own, and a missing one never counts as saturated.
bool is_saturated(std::optional<std::uint32_t> sys_cpu, std::optional<double> bulma) noexcept {
  return (sys_cpu && *sys_cpu >= kSaturatedSysCpu) || (bulma && *bulma < kStarvedBulma);
}

// Makes one pass over the current list, then adds the children that ended. Without both process
// lists the result stays empty. Shares of our own tree are per core and need elapsed time; the
// details are per machine and need a usable system total.
ProcessAttribution attribute_processes(const SystemCpuSample& previous, const SystemCpuSample& current,
                                       const std::vector<platform::ChildCpu>& finished_children,
                                       std::uint64_t own_pid, bool with_details) {
  ProcessAttribution out;
  if (!previous.processes || !current.processes) return out;
  const PreviousCpuIndex index(*previous.processes, previous.wall_filetime);
  const auto tree = collect_descendant_pids(*current.processes, own_pid);

  ShareWithCount webview_sum, child_sum;  // sums in 100-ns units until the end
  std::array<std::uint64_t, kClassCount> class_sums{};
  std::vector<std::pair<ProcessClass, std::uint64_t>> per_process;
  for (const ProcessSnapshotEntry& entry : *current.processes) {
    const auto delta = index.delta_of(entry);
    if (!delta) continue;
    if (!tree.empty() && tree.contains(entry.pid)) {
      // Our own process is in neither sum; only its descendants are.
      if (entry.pid == own_pid) continue;
      ShareWithCount& sum = entry.is_webview2 ? webview_sum : child_sum;
      sum.share = saturating_add(sum.share, *delta);
      ++sum.count;
      continue;
    }
    // Pid 0 is the Windows idle process, whose time would otherwise show up as load.
    if (entry.pid == 0) continue;
    auto& class_sum = class_sums[static_cast<std::size_t>(entry.cls)];
    class_sum = saturating_add(class_sum, *delta);
    per_process.emplace_back(entry.cls, *delta);
  }
  // Hidden children that already ended are in no list; their records stand in.
  for (const platform::ChildCpu& child : finished_children) {
    child_sum.share = saturating_add(child_sum.share, index.delta_of(child));
    ++child_sum.count;
  }

  // Also guards the unsigned subtraction below. When it fails, both figures stay unset rather than
  // reading 0%.
  if (!tree.empty() && current.time_ms > previous.time_ms) {
    const std::uint64_t elapsed = current.time_ms - previous.time_ms;
    out.webview = ShareWithCount{one_core_share(webview_sum.share, elapsed), webview_sum.count};
    out.children = ShareWithCount{one_core_share(child_sum.share, elapsed), child_sum.count};
  }
  const std::uint64_t total = system_total(previous, current);
  // The total is the divisor in machine_share, so a total of 0 skips the details.
  if (with_details && total != 0) {
    out.classes = detail_classes(class_sums, total);
    out.processes = detail_processes(std::move(per_process), total);
  }
  return out;
}

// Starts with a space so the text can be appended to an existing line. The two saturation lists
// are added only when both are present, which is how attribute_processes sets them.
std::string format_sensor_text(const CpuFigures& figures) {
  std::string out = fmt::format(
      " sys_cpu={} bulma={} orvek_1c={} wv2_1c={} cocuk_1c={} sens_us={}",
      percent_or_dash(figures.sys_cpu ? std::optional<std::uint64_t>(*figures.sys_cpu) : std::nullopt),
      figures.bulma ? fmt::format("{:.2f}", *figures.bulma) : "-", percent_or_dash(figures.orvek_1c),
      share_count_or_dash(figures.webview), share_count_or_dash(figures.children), figures.sens_us);
  if (figures.classes && figures.processes) {
    out += fmt::format(" doygun_sinif={} doygun_surec={}", share_list(*figures.classes),
                       share_list(*figures.processes));
  }
  return out;
}

}  // namespace orvek::capture
