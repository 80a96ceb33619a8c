#pragma once
// The gate policy of the nine expensive screen scans, written down as data.
// The OCR engine, the detection engine and the watch loop apply the gates;
// nothing reads this table at run time except the report, which puts it into
// the runtime log once per process so that a user's log shows which policy
// the build ran with.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvek::services {

/// Minimum spacing of a scan.
struct NoInterval {};
struct FixedInterval {
  std::uint64_t ms;
};
struct ByLiveness {
  std::uint64_t live_ms;  // while a round is live
  std::uint64_t idle_ms;  // otherwise
};
using IntervalPolicy = std::variant<NoInterval, FixedInterval, ByLiveness>;

/// How a reading must be confirmed before it is adopted.
struct NoConfirm {};
struct StableMs {
  std::uint64_t ms;  // the reading stays the same this long
};
struct Coverage {
  std::uint32_t min_scans;
  std::uint64_t max_gap_ms;  // no two scans further apart
};
using ConfirmPolicy = std::variant<NoConfirm, StableMs, Coverage>;

/// What a scan does while the OCR engine reports pressure.
enum class ScanPressure : std::uint8_t { Skip, Degrade, Run };

enum class ScanKind : std::uint8_t {
  MatchEnd,
  CombatTeam,
  SideBuyPhase,
  SideLiveSeed,
  ScoreTight,
  ScoreWide,
  AgentHover,
  AgentLockInPoll,
  SpikeWatch,
};

struct GatePolicyRow {
  std::optional<std::uint64_t> variant;
  IntervalPolicy interval;
  std::optional<std::uint32_t> cadence;  // every n-th eligible tick
  ConfirmPolicy confirm;
  std::string_view name;
  std::span<const std::string_view> preconditions;
  std::span<const std::string_view> bypasses;
  std::string_view note;  // where the gate is applied and what set it
  ScanPressure pressure;
  ScanKind kind;
};

/// The nine rows, in their fixed order.
[[nodiscard]] std::span<const GatePolicyRow> gate_policy_table() noexcept;

[[nodiscard]] std::string_view to_string(ScanKind kind) noexcept;
[[nodiscard]] std::string_view to_string(ScanPressure pressure) noexcept;

/// One report line without its "[GATE-POLICY]" tag.
[[nodiscard]] std::string format_gate_policy_row(const GatePolicyRow& row);

/// Logs the table at info level, at most once per process (the first watch
/// start). Rows are skipped while info lines are filtered out, and a later
/// change of the filter does not bring the report back. Concurrent callers
/// wait for the first and then do nothing.
void report_gate_policy();

/// Lets the next report_gate_policy() run again. Only for tests.
void reset_gate_policy_report_for_test();

}  // namespace orvek::services
