#pragma once
// The ORVEK_ behaviour switches. There is no settings file: each switch turns
// one rule of a reader, the detection, the watch loop, the AI requests, the
// overlay host or the widget installer on or off. switch_table.inc lists them
// all; this header gives each lazily read one an accessor:
//   if (services::sw::suspect_peak()) ...
//
// Reading rules (a value that is not valid UTF-8 counts as not set; values are
// trimmed of Unicode white space first):
//   DefaultOn   off only on exactly "0"
//   DefaultOff  on only on exactly "1"
//   Present     on whenever the variable is set, even to "0" or ""
//   PerfProbe   see parse_perf_probe_mode
// A lazily read switch is read on first use and held until exit, so a later
// change of the environment is not seen; tests reset the cells (test_env.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvek::services {

enum class SwitchId : std::uint8_t {
#define ORVEK_LAZY_SWITCH(id, accessor, name, rule, meaning) id,
#define ORVEK_MODE_SWITCH(id, name, meaning) id,
#define ORVEK_DIRECT_SWITCH(id, name, rule, meaning) id,
#include "services/switch_table.inc"
#undef ORVEK_LAZY_SWITCH
#undef ORVEK_MODE_SWITCH
#undef ORVEK_DIRECT_SWITCH
};

inline constexpr std::size_t kSwitchCount = 0
#define ORVEK_LAZY_SWITCH(id, accessor, name, rule, meaning) +1
#define ORVEK_MODE_SWITCH(id, name, meaning) +1
#define ORVEK_DIRECT_SWITCH(id, name, rule, meaning) +1
#include "services/switch_table.inc"
#undef ORVEK_LAZY_SWITCH
#undef ORVEK_MODE_SWITCH
#undef ORVEK_DIRECT_SWITCH
    ;

enum class ReadingRule : std::uint8_t { DefaultOn, DefaultOff, Present, PerfProbe };

/// Lazy: held in a cell from the first use. Direct: read by its owner at a fixed moment.
enum class SwitchReading : std::uint8_t { Lazy, Direct };

struct SwitchSpec {
  SwitchId id;
  std::string_view name;
  ReadingRule rule;
  SwitchReading reading;
  std::string_view meaning;
};

/// Every switch, in table order (the index is the SwitchId).
[[nodiscard]] std::span<const SwitchSpec> all_switches() noexcept;
[[nodiscard]] const SwitchSpec& switch_spec(SwitchId id) noexcept;
/// The switch called `name` ("ORVEK_SYS_SENSOR"), or nullptr.
[[nodiscard]] const SwitchSpec* find_switch(std::string_view name) noexcept;

enum class PerfProbeMode : std::uint8_t { Off = 0, CaptureOnly = 1, ScoreOff = 2, Idle = 3 };

/// "off", "capture-only", "score-off" or "idle", as log lines name the modes.
[[nodiscard]] std::string_view perf_probe_mode_name(PerfProbeMode mode) noexcept;

/// Absent, or empty after trimming: Off. Otherwise the trimmed text with its
/// ASCII letters lower-cased must equal a mode name whole; anything else is Off.
[[nodiscard]] PerfProbeMode parse_perf_probe_mode(std::optional<std::string_view> text) noexcept;

/// Applies `rule` to one fetched value (nullopt: not set or not valid UTF-8).
/// PerfProbe answers whether a probe mode is selected.
[[nodiscard]] bool apply_reading_rule(ReadingRule rule, const std::optional<std::string>& value) noexcept;

/// The held value of a lazily read switch; the first call reads the
/// environment (concurrent first callers wait for it). Any thread.
[[nodiscard]] bool switch_on(SwitchId id);

/// The held ORVEK_PERF_PROBE mode.
[[nodiscard]] PerfProbeMode perf_probe_mode();

/// The switch's rule applied to the environment as it is now, for the
/// switches read at fixed moments (start-up, setup, overlay host start).
[[nodiscard]] bool read_switch_now(SwitchId id);

/// The switch's current text, untrimmed; nullopt when not set or not valid UTF-8.
[[nodiscard]] std::optional<std::string> raw_switch_text(SwitchId id);

/// ORVEK_EAGER_DXGI, read afresh at each watch start.
[[nodiscard]] bool eager_dxgi_enabled();
/// ORVEK_WIDGET_DEFER and ORVEK_WIDGET_RETRY_GAMECHECK, read afresh at each installer run.
[[nodiscard]] bool widget_defer_enabled();
[[nodiscard]] bool widget_retry_gamecheck_enabled();
/// ORVEK_NO_FORCE_COMPOSE, read at the overlay host's first need and held.
[[nodiscard]] bool no_force_compose();

/// Empties every held switch cell. Only for tests, while no other thread reads them.
void reset_switches_for_test();

/// One accessor per lazily read boolean switch, named after it.
namespace sw {
#define ORVEK_LAZY_SWITCH(id, accessor, name, rule, meaning) \
  [[nodiscard]] inline bool accessor() { return switch_on(SwitchId::id); }
#define ORVEK_MODE_SWITCH(id, name, meaning)
#define ORVEK_DIRECT_SWITCH(id, name, rule, meaning)
#include "services/switch_table.inc"
#undef ORVEK_LAZY_SWITCH
#undef ORVEK_MODE_SWITCH
#undef ORVEK_DIRECT_SWITCH
}  // namespace sw

}  // namespace orvek::services
