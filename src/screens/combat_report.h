#pragma once
// The combat report panel that follows a death lists the enemies the player
// fought that round; this reads their agent names from its two halves.
//
// Watch thread only; the caller runs it as the budget-gated "combat-team"
// probe.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_frame.h"

namespace orvek::screens {

/// Agents a combat report can list.
inline constexpr std::size_t kCombatReportAgents = 5;
/// Calibration crops are written for this many calls per process.
inline constexpr std::uint32_t kCombatReportDumps = 12;

/// The distinct agents named in the panel, in the order first found, at most
/// 5; empty when nothing was read or the engine is not ready. While the
/// calibration dump is on, the first 12 calls also write crops of the panel.
[[nodiscard]] std::vector<std::string> read_combat_report(const capture::CaptureFrame& frame);

/// The process-wide calibration dump counter; never reset outside tests.
class CombatReportDumps {
 public:
  static CombatReportDumps& instance();
  std::atomic<std::uint32_t> calls{0};
  void reset_for_test() { calls.store(0); }

 private:
  CombatReportDumps() = default;
};

}  // namespace orvek::screens
