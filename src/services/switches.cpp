/*
 * Builds one constant table of switch specs from a shared macro list and answers queries about
 * switches by reading the environment through it. A single rule function turns the fetched text
 * into on or off. Lazily read switches keep the outcome in a cell per switch, while the others go
 * through the rule again at each call. Specs and cells are both indexed by the numeric SwitchId,
 * so the order of the enum and of the table must agree.
 */
#include "services/switches.h"

#include <array>
#include <cassert>

#include "services/env_reader.h"
#include "services/once_cell.h"

namespace orvek::services {

namespace {

constexpr std::array<SwitchSpec, kSwitchCount> kSwitches{{
#define ORVEK_LAZY_SWITCH(id, accessor, name, rule, meaning) \
  {SwitchId::id, name, ReadingRule::rule, SwitchReading::Lazy, meaning},
#define ORVEK_MODE_SWITCH(id, name, meaning) \
  {SwitchId::id, name, ReadingRule::PerfProbe, SwitchReading::Lazy, meaning},
#define ORVEK_DIRECT_SWITCH(id, name, rule, meaning) \
  {SwitchId::id, name, ReadingRule::rule, SwitchReading::Direct, meaning},
#include "services/switch_table.inc"
#undef ORVEK_LAZY_SWITCH
#undef ORVEK_MODE_SWITCH
#undef ORVEK_DIRECT_SWITCH
}};

// Proves at compile time that the spec at index i carries id i. switch_spec indexes by the id
// without searching, so a shifted entry would hand out another switch's name and rule.
constexpr bool ids_match_positions() {
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    if (static_cast<std::size_t>(kSwitches[i].id) != i) return false;
  }
  return true;
}
static_assert(ids_match_positions());

// One cell per switch, so a held value costs one flag load and one byte.
// Cells of direct switches stay unused, except ORVEK_NO_FORCE_COMPOSE's.
class SwitchCells {
 public:
  OnceCell<std::uint8_t>& operator[](SwitchId id) { return cells_[static_cast<std::size_t>(id)]; }
  void reset_for_test() {
    for (auto& cell : cells_) cell.reset_for_test();
  }

 private:
  std::array<OnceCell<std::uint8_t>, kSwitchCount> cells_;
};

// A function-local static is built on the first call, with thread-safe initialisation, so no order
// of static construction matters.
SwitchCells& cells() {
  static SwitchCells instance;
  return instance;
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The byte has two meanings: the mode number 0 to 3 for PerfProbe, plain 0 or 1 for the other
// rules. "score-off" is therefore held as 2, which perf_probe_mode casts back.
std::uint8_t read_cell_value(SwitchId id) {
  const SwitchSpec& spec = switch_spec(id);
  const auto value = read_env_text(spec.name);
  if (spec.rule == ReadingRule::PerfProbe) {
    return static_cast<std::uint8_t>(parse_perf_probe_mode(value ? std::optional<std::string_view>(*value) : std::nullopt));
  }
  return apply_reading_rule(spec.rule, value) ? 1 : 0;
}

std::uint8_t held(SwitchId id) {
  return cells()[id].get_or_fill([id] { return read_cell_value(id); });
}

}  // namespace

std::span<const SwitchSpec> all_switches() noexcept { return kSwitches; }

const SwitchSpec& switch_spec(SwitchId id) noexcept { return kSwitches[static_cast<std::size_t>(id)]; }

const SwitchSpec* find_switch(std::string_view name) noexcept {
  for (const SwitchSpec& spec : kSwitches) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::string_view perf_probe_mode_name(PerfProbeMode mode) noexcept {
  switch (mode) {
    case PerfProbeMode::Off: return "off";
    case PerfProbeMode::CaptureOnly: return "capture-only";
    case PerfProbeMode::ScoreOff: return "score-off";
    case PerfProbeMode::Idle: return "idle";
  }
  return "off";
}

PerfProbeMode parse_perf_probe_mode(std::optional<std::string_view> text) noexcept {
  if (!text) return PerfProbeMode::Off;
  const std::string_view trimmed = trim_white_space(*text);
  // Off is left out because it is the fallback: the text "off" matches nothing here and still ends
  // as Off. " Score-Off " trims to 9 characters, so "capture-only" (12) is skipped by length and
  // "score-off" matches.
  constexpr std::array kModes{PerfProbeMode::CaptureOnly, PerfProbeMode::ScoreOff, PerfProbeMode::Idle};
  for (PerfProbeMode mode : kModes) {
    const std::string_view name = perf_probe_mode_name(mode);
    if (name.size() != trimmed.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      const char c = trimmed[i];
      // Only the input is folded, as the mode names are already lower case; bytes outside A to Z
      // are compared unchanged, whatever the locale.
      same = (is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c) == name[i];
    }
    if (same) return mode;
  }
  return PerfProbeMode::Off;
}

bool apply_reading_rule(ReadingRule rule, const std::optional<std::string>& value) noexcept {
  switch (rule) {
    // Words have no effect: "false" leaves a DefaultOn switch on, and "true" leaves a DefaultOff
    // switch off.
    case ReadingRule::DefaultOn: return !value || trim_white_space(*value) != "0";
    case ReadingRule::DefaultOff: return value && trim_white_space(*value) == "1";
    case ReadingRule::Present: return value.has_value();
    case ReadingRule::PerfProbe:
      return value && parse_perf_probe_mode(std::string_view(*value)) != PerfProbeMode::Off;
  }
  return false;
}

// The assert vanishes under NDEBUG; a direct switch passed here would then be frozen at its first
// value.
bool switch_on(SwitchId id) {
  // Direct switches must see the environment of the moment they are read at.
  assert(switch_spec(id).reading == SwitchReading::Lazy);
  return held(id) != 0;
}

PerfProbeMode perf_probe_mode() { return static_cast<PerfProbeMode>(held(SwitchId::PerfProbe)); }

bool read_switch_now(SwitchId id) {
  const SwitchSpec& spec = switch_spec(id);
  return apply_reading_rule(spec.rule, read_env_text(spec.name));
}

std::optional<std::string> raw_switch_text(SwitchId id) { return read_env_text(switch_spec(id).name); }

bool eager_dxgi_enabled() { return read_switch_now(SwitchId::EagerDxgi); }

bool widget_defer_enabled() { return read_switch_now(SwitchId::WidgetDefer); }

bool widget_retry_gamecheck_enabled() { return read_switch_now(SwitchId::WidgetRetryGamecheck); }

// Uses the cell without switch_on, whose assert rejects a switch marked Direct.
bool no_force_compose() { return held(SwitchId::NoForceCompose) != 0; }

void reset_switches_for_test() { cells().reset_for_test(); }

}  // namespace orvek::services
