#pragma once
// One whole-system list of processes with their CPU times and the classes of
// their image names, for the CPU sensor and the widget installer's game checks.

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/process_names.h"
#include "platform/process_probe.h"

namespace orvek::capture {

/// Times on the system's file-time scale (100-ns units; creation since 1601).
struct ProcessSnapshotEntry {
  std::uint64_t pid = 0;
  std::uint64_t parent_pid = 0;
  std::int64_t create_time = 0;
  /// User plus kernel time, never negative.
  std::int64_t cpu_time = 0;
  ProcessClass cls = ProcessClass::Diger;
  bool is_webview2 = false;
  bool is_game = false;

  friend bool operator==(const ProcessSnapshotEntry&, const ProcessSnapshotEntry&) = default;
};

/// Longer lists are not returned at all, so one sample never costs without bound.
inline constexpr std::size_t kMaxSnapshotEntries = 16'384;

/// The processes in the order the system lists them, or nothing when the list
/// cannot be taken. No side effects, no log lines; any thread.
[[nodiscard]] std::optional<std::vector<ProcessSnapshotEntry>> snapshot_processes(platform::ProcessProbe& probe);

/// This program's own user plus kernel time (100-ns units), or nothing.
[[nodiscard]] std::optional<std::int64_t> sample_own_cpu_time(platform::ProcessProbe& probe);

}  // namespace orvek::capture
