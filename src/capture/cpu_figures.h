#pragma once
// The arithmetic of the system CPU sensor: from two consecutive samples of the
// machine's CPU times and process list, the busy share of the machine, this
// program's share of one core, the shares of its child processes and, when the
// machine is saturated, the background classes and processes that took most.
//
// Process CPU is matched across samples by (process id, creation time), so a
// reused id never yields a negative or inflated figure.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/process_snapshot.h"
#include "platform/command_runner.h"

namespace orvek::capture {

/// One sample of the machine.
struct SystemCpuSample {
  /// The three times below were read (100-ns units; kernel includes idle).
  bool times_valid = false;
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
  /// This process's user plus kernel time, 100-ns units.
  std::optional<std::uint64_t> own_cpu;
  /// Absent when the snapshot failed.
  std::optional<std::vector<ProcessSnapshotEntry>> processes;
  /// App-clock milliseconds.
  std::uint64_t time_ms = 0;
  /// Wall time on the file-time scale (100-ns units since 1601).
  std::uint64_t wall_filetime = 0;
};

/// The file-time of `unix_ms` milliseconds since the Unix epoch.
[[nodiscard]] std::uint64_t filetime_of_unix_ms(std::int64_t unix_ms) noexcept;

/// `root` and every process descended from it, where a child must not be
/// older than its parent (so a parent id that a younger process reused does
/// not adopt strangers). Empty when `root` is not in the list.
[[nodiscard]] std::unordered_set<std::uint64_t> collect_descendant_pids(
    const std::vector<ProcessSnapshotEntry>& entries, std::uint64_t root);

/// The previous sample's CPU time per (process id, creation time).
class PreviousCpuIndex {
 public:
  PreviousCpuIndex(const std::vector<ProcessSnapshotEntry>& previous, std::uint64_t previous_wall_filetime);

  /// The CPU an entry of the current sample used since the previous one; a
  /// process that the previous sample did not see counts whole only when it
  /// started after that sample (otherwise nothing: it is a reused id).
  [[nodiscard]] std::optional<std::uint64_t> delta_of(const ProcessSnapshotEntry& entry) const;
  /// The same for a finished child, which always counts.
  [[nodiscard]] std::uint64_t delta_of(const platform::ChildCpu& child) const;

 private:
  struct Key {
    std::uint64_t pid;
    std::int64_t create_time;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  [[nodiscard]] std::optional<std::int64_t> cpu_of(const Key& key) const;

  std::unordered_map<Key, std::int64_t, KeyHash> cpu_;
  std::uint64_t previous_wall_filetime_;
};

/// Share of one core in percent, at most 100000: CPU over `elapsed_ms`.
[[nodiscard]] std::uint64_t one_core_share(std::uint64_t cpu_100ns, std::uint64_t elapsed_ms) noexcept;

/// Busy share of the machine in percent (0-100), or nothing when the times
/// are missing, went backwards or did not move.
[[nodiscard]] std::optional<std::uint32_t> system_busy_share(const SystemCpuSample& previous,
                                                             const SystemCpuSample& current);

inline constexpr std::uint32_t kSaturatedSysCpu = 85;
inline constexpr double kStarvedBulma = 0.5;
/// At most one saturation detail this often.
inline constexpr std::uint64_t kSaturationDetailEveryMs = 50'000;

[[nodiscard]] bool is_saturated(std::optional<std::uint32_t> sys_cpu, std::optional<double> bulma) noexcept;

struct ShareItem {
  ProcessClass cls = ProcessClass::Diger;
  std::uint32_t share = 0;

  friend bool operator==(const ShareItem&, const ShareItem&) = default;
};

struct ShareWithCount {
  std::uint64_t share = 0;
  std::uint32_t count = 0;

  friend bool operator==(const ShareWithCount&, const ShareWithCount&) = default;
};

struct ProcessAttribution {
  /// Only when this process was found in the list and time moved on.
  std::optional<ShareWithCount> webview;
  std::optional<ShareWithCount> children;
  /// With details only: the classes and the (at most 3) processes with at
  /// least 1 % of the machine, largest first.
  std::optional<std::vector<ShareItem>> classes;
  std::optional<std::vector<ShareItem>> processes;
};

/// Charges every process's CPU since `previous` to this program's web views,
/// its other children (finished ones from `finished_children` too) or its
/// class. Both samples must hold a process list.
[[nodiscard]] ProcessAttribution attribute_processes(const SystemCpuSample& previous, const SystemCpuSample& current,
                                                     const std::vector<platform::ChildCpu>& finished_children,
                                                     std::uint64_t own_pid, bool with_details);

struct CpuFigures {
  std::optional<std::uint32_t> sys_cpu;
  std::optional<double> bulma;
  std::optional<std::uint64_t> orvek_1c;
  std::optional<ShareWithCount> webview;
  std::optional<ShareWithCount> children;
  std::optional<std::vector<ShareItem>> classes;
  std::optional<std::vector<ShareItem>> processes;
  std::uint64_t sens_us = 0;
};

/// " sys_cpu=..% bulma=.. orvek_1c=..% wv2_1c=..%/n cocuk_1c=..%/n sens_us=..",
/// "-" for every absent figure, then the saturation detail when there is one.
[[nodiscard]] std::string format_sensor_text(const CpuFigures& figures);

}  // namespace orvek::capture
