/*
 * Turns the system's process list into entries that carry classes and flags in place of names.
 * Each name is normalised once and then feeds the class, the web view flag and the game flag.
 */
#include "capture/process_snapshot.h"

#include <algorithm>
#include <string>

namespace orvek::capture {

namespace {
constexpr std::size_t kInitialReserve = 512;
}  // namespace

std::optional<std::vector<ProcessSnapshotEntry>> snapshot_processes(platform::ProcessProbe& probe) {
  auto listed = probe.list_processes();
  // An overlong list is refused whole, not cut: 16,384 processes pass and 16,385 give nothing.
  if (!listed || listed->size() > kMaxSnapshotEntries) return std::nullopt;

  std::vector<ProcessSnapshotEntry> entries;
  entries.reserve(std::max(kInitialReserve, listed->size()));
  for (const platform::ProcessRecord& process : *listed) {
    // Lower-cased once here; the classifiers below then see the same text.
    const std::string name = normalise_image_name(process.image_name);
    // A web view process gets both its flag and the class Tarayici, so sums by class already
    // include it. A negative CPU time is stored as 0.
    entries.push_back(ProcessSnapshotEntry{
        .pid = process.pid,
        .parent_pid = process.parent_pid,
        .create_time = process.create_time,
        .cpu_time = std::max<std::int64_t>(0, process.cpu_time),
        .cls = classify_process_name(name),
        .is_webview2 = name == "msedgewebview2.exe",
        .is_game = is_game_process(name),
    });
  }
  return entries;
}

std::optional<std::int64_t> sample_own_cpu_time(platform::ProcessProbe& probe) {
  auto own = probe.own_cpu_time();
  if (!own) return std::nullopt;
  return *own;
}

}  // namespace orvek::capture
