/*
 * Decides when an agent name read from the screen may become the match's agent. Hovered names go
 * through confirm_agent_pick, which weighs the game phase, a pending match and the agent already
 * recorded. Two other paths want the same name read twice: one only reports a mismatch with the
 * recorded agent, the other fills in an empty one. Both turn away names that are in the roster but
 * not among the allies, and each keeps its own candidate in the shared rule state.
 */
#include "detection/agent_rules.h"

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "detection/combat_facts.h"
#include "detection/death_signal_state.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "ocr/agent_names.h"
#include "ocr/log_safe_text.h"
#include "screens/agent_readers.h"
#include "services/telemetry_queue.h"

namespace orvek::detection {
namespace {

/// The latch line is written at most once per this many ticks while it is re-armed.
constexpr std::uint32_t kLatchLogTicks = 14;
/// A candidate older than this starts again from one read.
constexpr std::uint64_t kCandidateStaleMs = 15'000;

std::uint64_t process_now() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lower(a) == core::ascii_lower(b);
}

bool is_stale(const AgentCandidate& candidate, std::uint64_t now) {
  // A candidate without a time is never stale, and testing now > at_ms first keeps the unsigned
  // subtraction from wrapping. A gap of exactly 15000 ms is still fresh, 15001 is not.
  return candidate.at_ms && now > *candidate.at_ms && now - *candidate.at_ms > kCandidateStaleMs;
}

std::vector<std::string> ally_names() { return DeathSignalState::instance().ally_agent_names.read(); }

std::string safe(std::string_view text) { return ocr::clean_ocr_text(text); }

void arm_agent_latch(std::string_view hovered, GameState phase, AgentPickOutcome outcome, std::uint32_t tick) {
  auto& latch = AgentRuleState::instance().agent_latch_tick;
  const std::uint32_t armed = latch.load();
  // The gap runs from the last arming, not the last log line, since the tick is stored on every
  // call: first armings at 100, 105 and 125 log at 100 and 125. A tick below the stored one also
  // logs.
  if (armed == AgentRuleState::kNoTick || tick < armed || tick - armed >= kLatchLogTicks) {
    log::info("ocr-agent", "latch armed (hover '{}', state={}, outcome={}, frame {})", safe(hovered),
              game_state_name(phase), agent_pick_outcome_name(outcome), tick);
  }
  latch.store(tick);
}

}  // namespace

std::string_view agent_pick_outcome_name(AgentPickOutcome outcome) noexcept {
  switch (outcome) {
    case AgentPickOutcome::First: return "First";
    case AgentPickOutcome::Updated: return "Updated";
    case AgentPickOutcome::Same: return "Same";
    case AgentPickOutcome::Ignored: return "Ignored";
    case AgentPickOutcome::Unanchored: return "Unanchored";
    case AgentPickOutcome::Held: return "Held";
  }
  return "Ignored";
}

AgentRuleState& AgentRuleState::instance() {
  static AgentRuleState state;
  return state;
}

// Clears the latch alone; the pending flag and both candidates keep their values here, while
// reset_for_test() clears them too.
void AgentRuleState::clear_match_values() { agent_latch_tick.store(kNoTick); }

void AgentRuleState::reset_for_test() {
  agent_latch_tick.store(kNoTick);
  pending_match_present.store(false);
  drift_candidate.reset_for_test();
  fallback_candidate.reset_for_test();
}

void reset_agent_rules() { AgentRuleState::instance().clear_match_values(); }

AgentPickOutcome confirm_agent_pick(std::string_view hovered, bool role_label, std::uint32_t tick) {
  auto& statics = detection_statics();
  const GameState phase = statics.phase();
  const bool held = AgentRuleState::instance().pending_match_present.load();
  AgentPickOutcome outcome = AgentPickOutcome::Ignored;
  (void)write_match_context([&](MatchContext& context) {
    const std::string& current = context.agent;
    // The order of the branches matters. An equal name is Same in any phase. During AgentSelect a
    // different name is written even over an existing agent or while a match is held; elsewhere it
    // needs a role label, no held match and an empty agent. So with "A" recorded and nothing held,
    // reading "B" outside AgentSelect is Ignored.
    if (hovered == current) {
      outcome = AgentPickOutcome::Same;
    } else if (phase == GameState::AgentSelect || (!held && role_label && current.empty())) {
      log::info("ocr-agent", "★ hover update '{}' → '{}'", safe(current), safe(hovered));
      // Must come before the assignment: `current` refers to context.agent, so afterwards it would
      // hold the new name and a first pick would count as Updated.
      outcome = current.empty() ? AgentPickOutcome::First : AgentPickOutcome::Updated;
      context.agent = std::string(hovered);
    } else if (held) {
      log::info("ocr-agent",
                "hover '{}' HELD — F19 askısı çözülene dek ajan-seçim dışında hover yazılmaz (mevcut '{}')",
                safe(hovered), safe(current));
      outcome = AgentPickOutcome::Held;
    } else if (!current.empty()) {
      log::info("ocr-agent",
                "hover '{}' IGNORED outside agent-select (would overwrite locked '{}' — likely an in-game nameplate)",
                safe(hovered), safe(current));
      outcome = AgentPickOutcome::Ignored;
    } else {
      log::info("ocr-agent",
                "hover '{}' IGNORED outside agent-select (first read without a role label — likely a "
                "team-column/nameplate read; agent stays empty)",
                safe(hovered));
      outcome = AgentPickOutcome::Unanchored;
    }
  });

  // Once the round count is no longer 0, neither the seen time nor the latch is touched. While it
  // is 0, the seen time is stored for every outcome, even Ignored or Held.
  if (statics.round_count.load() != 0) return outcome;
  statics.agent_select_seen_ms.store(process_now());
  const bool arms = outcome == AgentPickOutcome::First || outcome == AgentPickOutcome::Updated ||
                    (outcome == AgentPickOutcome::Same && phase == GameState::AgentSelect);
  if (arms) arm_agent_latch(hovered, phase, outcome, tick);
  return outcome;
}

// Needs a match in the roster and none among the allies, so an empty roster rejects nothing and an
// agent present on both sides passes.
bool is_enemy_only_agent(std::string_view name, std::span<const std::string> roster,
                         std::span<const std::string> allies) {
  const auto matches = [&](const std::string& entry) { return equal_ignoring_ascii_case(entry, name); };
  return std::any_of(roster.begin(), roster.end(), matches) && std::none_of(allies.begin(), allies.end(), matches);
}

std::optional<std::string> check_agent_drift(std::string_view read, std::uint32_t round) {
  // Copies first: no MatchContext lock is taken while the candidate is held.
  const std::string current = get_match_agent();
  const std::vector<std::string> roster = get_recent_agent_reads();
  const std::vector<std::string> allies = ally_names();

  auto& slot = AgentRuleState::instance().drift_candidate;
  if (slot.is_damaged()) return std::nullopt;
  const std::uint64_t now = process_now();
  const bool confirmed = slot.write([&](AgentCandidate& candidate) {
    // An empty read, an empty record or agreement between the two drops the candidate, so a later
    // mismatch starts again from one read.
    if (read.empty() || current.empty() || equal_ignoring_ascii_case(read, current)) {
      candidate = AgentCandidate{};
      return false;
    }
    // An enemy-only read neither counts nor clears: "A", an enemy's name, then "A" again in time
    // still confirms "A".
    if (is_enemy_only_agent(read, roster, allies)) return false;
    if (candidate.text != read || is_stale(candidate, now)) {
      candidate = AgentCandidate{std::string(read), 1, now};
      return false;
    }
    // The first read stored a count of 1, so the second finds before = 1 and confirms. Clearing
    // the candidate then makes the next report need two more reads: four equal reads in quick
    // succession report at the second and fourth.
    const std::uint8_t before = candidate.count;
    if (candidate.count < 255) ++candidate.count;
    candidate.at_ms = now;
    if (before < 1) return false;
    candidate = AgentCandidate{};
    return true;
  });
  if (!confirmed) return std::nullopt;

  log::warn("agent-drift", "mevcut='{}' okunan='{}' (round {}) — iki karede doğrulandı; YAZIM YOK (Aşama 1 gözlem)",
            safe(current), safe(read), round);
  services::record_error_code("agent_drift");
  return std::string(read);
}

void reconcile_agent_drift(const capture::CaptureFrame& frame, std::string_view label, std::uint32_t tick) {
  if (!get_match_agent().empty()) return;
  const std::optional<std::string> read = screens::read_agent(frame, get_match_agent());
  if (!read) return;
  const std::vector<std::string> roster = get_recent_agent_reads();
  // Checked before the candidate is touched, so a rejected name leaves an earlier count as it was.
  if (is_enemy_only_agent(*read, roster, ally_names())) {
    std::vector<std::string> shown;
    shown.reserve(roster.size());
    for (const std::string& name : roster) shown.push_back(safe(name));
    log::warn("ocr-agent", "{} aday '{}' REDDEDILDI — DUSMAN roster'inda {}, muttefik listesinde yok (frame {})", label,
              safe(*read), ocr::format_quoted_names(shown), tick);
    return;
  }

  auto& slot = AgentRuleState::instance().fallback_candidate;
  if (slot.is_damaged()) return;
  const std::uint64_t now = process_now();
  bool stale_restart = false;
  const bool confirmed = slot.write([&](AgentCandidate& candidate) {
    bool counted = false;
    if (candidate.text == *read && !is_stale(candidate, now)) {
      // Tested before the increment: the first read of a name gives false, the second true. The
      // candidate is not cleared on success, so its count stays.
      counted = candidate.count >= 1;
      if (candidate.count < 255) ++candidate.count;
    } else {
      stale_restart = candidate.text == *read;
      candidate.text = *read;
      candidate.count = 1;
    }
    // Refreshed on every read, so the 15 s limit applies to the gap between two reads.
    candidate.at_ms = now;
    return counted;
  });
  if (stale_restart) log::info("ocr-agent", "aday '{}' BAYAT (>15s) — sayım sıfırdan", safe(*read));

  if (!confirmed) {
    log::info("ocr-agent", "aday '{}' — ikinci onay bekleniyor ({} frame {})", safe(*read), label, tick);
    return;
  }
  // The candidate's lock is released before the record's is taken.
  (void)write_match_context([&](MatchContext& context) {
    log::warn("ocr-agent", "{} fallback: '{}' İKİ karede doğrulandı (frame {})", label, safe(*read), tick);
    context.agent = *read;
  });
}

}  // namespace orvek::detection
