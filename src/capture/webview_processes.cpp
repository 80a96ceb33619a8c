/*
 * Attributes the CPU use of web-view helper processes to the view that hosts them and to their
 * kind. The registry maps process ids to host and kind, and summarize_webview_processes replaces
 * one host's entries at a time. compute_wv2_breakdown compares two system samples, places each
 * helper in a host-by-kind table through that map or through its ancestors, and turns the sums
 * into shares of one core. The format functions render the breakdown and the kind counts as short
 * log text.
 */
#include "capture/webview_processes.h"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace orvek::capture {

namespace {

// The cell table and the text tables are indexed by enumerator value, so these two counts must
// grow with the enums.
constexpr std::size_t kKindCount = 6;
constexpr std::size_t kHostCount = 3;
/// How far up the parent chain an unregistered helper looks for its view.
constexpr int kMaxAncestorLevels = 8;

// Sets the order of kinds in the count summary. The unknown kind is left out, so such processes do
// not show there.
constexpr std::array<WebViewProcessKind, 5> kCountOrder = {WebViewProcessKind::browser, WebViewProcessKind::gpu,
                                                           WebViewProcessKind::renderer, WebViewProcessKind::utility,
                                                           WebViewProcessKind::diger};

struct Sum {
  std::uint64_t cpu = 0;
  std::uint32_t count = 0;
  // Saturates instead of wrapping. Comparing `delta` with the room left avoids an overflow in the
  // test itself: with 5 units of room, a delta of 10 stores the maximum. The process is counted
  // even when its delta is 0.
  void add(std::uint64_t delta) {
    cpu = delta > std::numeric_limits<std::uint64_t>::max() - cpu ? std::numeric_limits<std::uint64_t>::max()
                                                                   : cpu + delta;
    ++count;
  }
  void merge(const Sum& other) {
    cpu = other.cpu > std::numeric_limits<std::uint64_t>::max() - cpu ? std::numeric_limits<std::uint64_t>::max()
                                                                      : cpu + other.cpu;
    count += other.count;
  }
};

// A registered process gets its own cell; any other takes the host of its nearest registered
// ancestor, but not that ancestor's kind. If 30 has parent 20, whose parent 10 is registered as a
// panel browser, then 30 lands under panel with kind unknown. The level limit also ends a walk
// through a parent chain that loops.
std::pair<WebViewHost, WebViewProcessKind> cell_of(const ProcessSnapshotEntry& entry,
                                                   const std::unordered_map<std::uint64_t, const ProcessSnapshotEntry*>& by_pid,
                                                   const WebViewRegistryMap& registry, std::uint64_t own_pid) {
  if (const auto found = registry.find(entry.pid); found != registry.end()) return found->second;
  std::uint64_t ancestor = entry.parent_pid;
  for (int level = 0; level < kMaxAncestorLevels; ++level) {
    if (ancestor == own_pid || ancestor == 0) break;
    const auto parent = by_pid.find(ancestor);
    // An ancestor must be in the current sample before the registry is asked, so an entry for a
    // process that has gone gives no host.
    if (parent == by_pid.end()) break;
    if (const auto found = registry.find(ancestor); found != registry.end()) {
      return {found->second.first, WebViewProcessKind::unknown};
    }
    ancestor = parent->second->parent_pid;
  }
  return {WebViewHost::unknown, WebViewProcessKind::unknown};
}

}  // namespace

std::string_view webview_kind_text(WebViewProcessKind kind) noexcept {
  static constexpr std::array<std::string_view, kKindCount> kTexts = {"gpu",     "renderer", "browser",
                                                                      "utility", "diger",    "?"};
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindCount ? kTexts[index] : "?";
}

std::string_view webview_host_text(WebViewHost host) noexcept {
  static constexpr std::array<std::string_view, kHostCount> kTexts = {"panel", "kart", "?"};
  const auto index = static_cast<std::size_t>(host);
  return index < kHostCount ? kTexts[index] : "?";
}

// Gives text such as "browser:1 renderer:3", skipping kinds with no process, or "-" when nothing
// is left to list.
std::string format_wv2_kind_counts(const WebViewProcessList& processes) {
  std::string out;
  for (const WebViewProcessKind kind : kCountOrder) {
    std::size_t count = 0;
    for (const auto& process : processes) count += process.second == kind ? 1 : 0;
    if (count == 0) continue;
    if (!out.empty()) out += ' ';
    fmt::format_to(std::back_inserter(out), "{}:{}", webview_kind_text(kind), count);
  }
  return out.empty() ? "-" : out;
}

// One panel host with two kinds gives "toplam=12%/3 panel=12%/3(gpu:4%/1,renderer:8%/2)", where
// the number after each slash is a process count.
std::string format_wv2_breakdown(const WebViewBreakdown& breakdown) {
  std::string out = fmt::format("toplam={}%/{}", breakdown.total_share, breakdown.total_count);
  for (const WebViewHostEntry& host : breakdown.hosts) {
    std::string kinds;
    for (const WebViewCell& cell : host.kinds) {
      if (!kinds.empty()) kinds += ',';
      fmt::format_to(std::back_inserter(kinds), "{}:{}%/{}", webview_kind_text(cell.kind), cell.share, cell.count);
    }
    fmt::format_to(std::back_inserter(out), " {}={}%/{}({})", webview_host_text(host.host), host.share, host.count,
                   kinds);
  }
  return out;
}

WebViewBreakdown compute_wv2_breakdown(const SystemCpuSample& previous, const SystemCpuSample& current,
                                       const std::unordered_set<std::uint64_t>& tree,
                                       const WebViewRegistryMap& registry, std::uint64_t own_pid) {
  WebViewBreakdown out;
  // Without both process lists and a clock that moved forward, the result stays empty. This also
  // keeps the elapsed time from being zero or wrapping.
  if (!previous.processes || !current.processes || current.time_ms <= previous.time_ms) return out;
  const std::uint64_t elapsed = current.time_ms - previous.time_ms;
  const PreviousCpuIndex index(*previous.processes, previous.wall_filetime);
  std::unordered_map<std::uint64_t, const ProcessSnapshotEntry*> by_pid;
  // Indexes every process, not just the helpers, because a parent chain may pass through others.
  // The pointers refer into `current`, which must outlive the map.
  for (const ProcessSnapshotEntry& entry : *current.processes) by_pid[entry.pid] = &entry;

  std::array<std::array<Sum, kKindCount>, kHostCount> cells{};
  Sum total;
  for (const ProcessSnapshotEntry& entry : *current.processes) {
    if (!entry.is_webview2 || entry.pid == own_pid || !tree.contains(entry.pid)) continue;
    const auto delta = index.delta_of(entry);
    // A process without a usable delta adds neither CPU nor to the counts.
    if (!delta) continue;
    const auto [host, kind] = cell_of(entry, by_pid, registry, own_pid);
    cells[static_cast<std::size_t>(host)][static_cast<std::size_t>(kind)].add(*delta);
    total.add(*delta);
  }

  out.total_share = one_core_share(total.cpu, elapsed);
  out.total_count = total.count;
  for (std::size_t h = 0; h < kHostCount; ++h) {
    Sum host_sum;
    WebViewHostEntry entry{static_cast<WebViewHost>(h), 0, 0, {}};
    for (std::size_t k = 0; k < kKindCount; ++k) {
      const Sum& cell = cells[h][k];
      if (cell.count == 0) continue;
      entry.kinds.push_back({static_cast<WebViewProcessKind>(k), one_core_share(cell.cpu, elapsed), cell.count});
      host_sum.merge(cell);
    }
    if (host_sum.count == 0) continue;
    // Computed from the summed CPU rather than by adding the kinds' shares, so rounding in the
    // parts does not build up.
    entry.share = one_core_share(host_sum.cpu, elapsed);
    entry.count = host_sum.count;
    out.hosts.push_back(std::move(entry));
  }
  return out;
}

// Returns text only when the kind counts changed. Replacing renderer 40 with renderer 41 updates
// the map, but both summaries read "renderer:1", so nothing is returned.
std::optional<std::string> WebViewRegistry::summarize_webview_processes(WebViewHost host,
                                                                        const WebViewProcessList& processes) {
  WebViewProcessList old;
  map_.write([&](WebViewRegistryMap& map) {
    for (auto it = map.begin(); it != map.end();) {
      if (it->second.first == host) {
        old.emplace_back(it->first, it->second.second);
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    // Runs after the host's old entries are erased, so ids it no longer lists disappear. An id
    // held by another host moves to this one, and for a repeated id the last kind stays.
    for (const auto& [pid, kind] : processes) map[pid] = {host, kind};
  });
  std::string summary = format_wv2_kind_counts(processes);
  if (summary == format_wv2_kind_counts(old)) return std::nullopt;
  return summary;
}

}  // namespace orvek::capture
