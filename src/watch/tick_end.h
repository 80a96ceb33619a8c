#pragma once
// The end of a watch tick: what its text recognition and the tick itself
// cost, the pressure switch of the recognition budget, the warnings about a
// hanging tick or a growing AI backlog, and how long to wait before the next
// tick.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "watch/round_ports.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

inline constexpr std::uint64_t kHangTickMs = 2000;
inline constexpr std::uint64_t kExpensiveTickOcrUs = 501'000;
inline constexpr std::int64_t kBudgetFlushMs = 60'000;
inline constexpr std::size_t kQueueBacklogWarn = 2;

/// The frame-budget sums behind the "ocr_frame_budget_ms" event, kept for the
/// life of the process, and the pre-match ticks that read nothing.
class FrameBudgetStats {
 public:
  [[nodiscard]] static FrameBudgetStats& instance();
  std::atomic<std::uint64_t> budget_ms_sum{0};
  std::atomic<std::uint32_t> budget_ticks{0};
  std::atomic<std::int64_t> budget_last_flush_ms{0};  // Unix ms; 0 none yet
  std::atomic<std::uint32_t> prematch_ticks_without_ocr{0};
  void reset_for_test();

 private:
  FrameBudgetStats() = default;
};

/// The end of an in-match tick (and of a game-absent tick): the statistics,
/// then the pacing wait to take: 1 s while a match is confirmed, else 3 s.
[[nodiscard]] std::chrono::milliseconds flush_frame_budget_stats(WatchPorts& watch, RoundPorts& rounds,
                                                                 std::int64_t tick_started_ms, std::uint64_t tick_no);

/// The end of a tick before a match: recognition figures only; 2.5 s when
/// the idle verdict says nothing is happening, else no wait.
[[nodiscard]] std::chrono::milliseconds prematch_tick_tail(WatchPorts& watch, RoundPorts& rounds,
                                                           std::uint64_t tick_no);

}  // namespace orvek::watch
