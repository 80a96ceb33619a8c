#pragma once
// Which helper processes of the embedded web views belong to which view (the
// main window's panel or the overlay's card), and how the CPU those helpers
// used splits by view and by process kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/cpu_figures.h"
#include "core/guarded.h"

namespace orvek::capture {

enum class WebViewProcessKind : std::uint8_t { gpu = 0, renderer = 1, browser = 2, utility = 3, diger = 4, unknown = 5 };
enum class WebViewHost : std::uint8_t { panel = 0, kart = 1, unknown = 2 };

/// "gpu", "renderer", "browser", "utility", "diger", "?".
[[nodiscard]] std::string_view webview_kind_text(WebViewProcessKind kind) noexcept;
/// "panel", "kart", "?".
[[nodiscard]] std::string_view webview_host_text(WebViewHost host) noexcept;

using WebViewProcessList = std::vector<std::pair<std::uint64_t, WebViewProcessKind>>;
using WebViewRegistryMap = std::unordered_map<std::uint64_t, std::pair<WebViewHost, WebViewProcessKind>>;

/// "browser:1 gpu:1 renderer:2 utility:1" (kinds in that order, then diger;
/// kinds without processes left out), or "-".
[[nodiscard]] std::string format_wv2_kind_counts(const WebViewProcessList& processes);

struct WebViewCell {
  WebViewProcessKind kind = WebViewProcessKind::unknown;
  std::uint64_t share = 0;
  std::uint32_t count = 0;
  friend bool operator==(const WebViewCell&, const WebViewCell&) = default;
};
struct WebViewHostEntry {
  WebViewHost host = WebViewHost::unknown;
  std::uint64_t share = 0;
  std::uint32_t count = 0;
  std::vector<WebViewCell> kinds;
  friend bool operator==(const WebViewHostEntry&, const WebViewHostEntry&) = default;
};
struct WebViewBreakdown {
  std::uint64_t total_share = 0;
  std::uint32_t total_count = 0;
  std::vector<WebViewHostEntry> hosts;
  friend bool operator==(const WebViewBreakdown&, const WebViewBreakdown&) = default;
};

/// "toplam=<share>%/<n>" then " <host>=<share>%/<n>(<kind>:<share>%/<n>,...)" per host.
[[nodiscard]] std::string format_wv2_breakdown(const WebViewBreakdown& breakdown);

/// The web-view processes of `current` below this program, charged to a cell
/// by the registry (or by their nearest registered ancestor). Shares are of
/// one core over the interval; both samples must hold a process list, time
/// must have moved on and `tree` must not be empty.
[[nodiscard]] WebViewBreakdown compute_wv2_breakdown(const SystemCpuSample& previous, const SystemCpuSample& current,
                                                     const std::unordered_set<std::uint64_t>& tree,
                                                     const WebViewRegistryMap& registry, std::uint64_t own_pid);

/// The process-wide registry of web-view processes; lives for the process.
class WebViewRegistry {
 public:
  WebViewRegistry() = default;
  WebViewRegistry(const WebViewRegistry&) = delete;
  WebViewRegistry& operator=(const WebViewRegistry&) = delete;

  /// Replaces the processes recorded for `host` with `processes` (ids above
  /// 0; a later duplicate id wins) and answers their kind counts when they
  /// differ from the ones recorded before. Any thread.
  [[nodiscard]] std::optional<std::string> summarize_webview_processes(WebViewHost host,
                                                                       const WebViewProcessList& processes);

  /// A copy; empty while the record is damaged.
  [[nodiscard]] WebViewRegistryMap copy() const { return map_.read(); }

  void reset_for_test() { map_.reset_for_test(); }
  void poison_for_test() { map_.poison_for_test(); }

 private:
  core::Guarded<WebViewRegistryMap> map_;
};

}  // namespace orvek::capture
