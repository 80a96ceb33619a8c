#pragma once
// When an agent reading may become the player's agent. The hovered agent
// counts on the agent-select screen (and, with a role label beside it, for
// an empty agent elsewhere); a different agent read later in the match is
// only observed, after two reads; an empty agent is filled from the HUD after
// two reads. Enemy-only names never count. Everything runs on the watch
// thread; the candidates have their own locks for readers elsewhere and are
// never held while the MatchContext lock is taken.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/guarded.h"

namespace orvek::capture {
struct CaptureFrame;
}

namespace orvek::detection {

/// What confirm_agent_pick did.
enum class AgentPickOutcome : std::uint8_t {
  First,       // the agent was empty and is now set
  Updated,     // the agent changed on the agent-select screen
  Same,        // the reading equals the agent
  Ignored,     // outside agent select with an agent already set (or the record unreadable)
  Unanchored,  // outside agent select, no agent yet and no role label
  Held,        // outside agent select while a suspended match is held
};

/// The variant name ("First", "Updated", ...).
[[nodiscard]] std::string_view agent_pick_outcome_name(AgentPickOutcome outcome) noexcept;

/// A reading waiting for its second read.
struct AgentCandidate {
  std::string text;
  std::uint8_t count = 0;
  std::optional<std::uint64_t> at_ms;  // process clock
  friend bool operator==(const AgentCandidate&, const AgentCandidate&) = default;
};

class AgentRuleState {
 public:
  static constexpr std::uint32_t kNoTick = 0xFFFF'FFFFu;

  static AgentRuleState& instance();

  /// The detection tick at which the agent-pick latch was last armed.
  std::atomic<std::uint32_t> agent_latch_tick{kNoTick};
  /// PENDING_MATCH_PRESENT: a suspended match is held; the watch loop
  /// publishes it before each detection step.
  std::atomic<bool> pending_match_present{false};
  /// A different agent read once in live play.
  core::Guarded<AgentCandidate> drift_candidate;
  /// An agent read from the HUD while the agent is empty.
  core::Guarded<AgentCandidate> fallback_candidate;

  /// The full match reset: the latch is disarmed. The candidates restart only
  /// by their own rule.
  void clear_match_values();
  void reset_for_test();

 private:
  AgentRuleState() = default;
};

/// The full match reset of the agent rules: the latch is disarmed.
void reset_agent_rules();

/// One hovered-agent reading with whether a role label was read beside it.
AgentPickOutcome confirm_agent_pick(std::string_view hovered, bool role_label, std::uint32_t tick);

/// True when `name` is in the enemy roster (ASCII case ignored) and not in
/// the ally list. An empty roster answers false.
[[nodiscard]] bool is_enemy_only_agent(std::string_view name, std::span<const std::string> roster,
                                       std::span<const std::string> allies);

/// A HUD agent reading in live play: answers the different agent once it was
/// read twice within 15 s. Observation only; the agent is never written.
std::optional<std::string> check_agent_drift(std::string_view read, std::uint32_t round);

/// Fills an empty agent from the HUD once the same agent was read twice
/// within 15 s. `label` names the phase ("PostRound", "BuyPhase").
void reconcile_agent_drift(const capture::CaptureFrame& frame, std::string_view label, std::uint32_t tick);

}  // namespace orvek::detection
