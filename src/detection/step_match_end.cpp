// The first stage of a confirmed tick: the confirmed-tick count, and the
// match-end probes. The final screen is read at most every few seconds
// through the expensive-probe gate; post-match lobby evidence with the HUD
// gone, or the progression screen, forces a probe and ends the match even
// when the probe reads nothing.

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/match_end_rules.h"
#include "detection/step_stages.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_budget.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// The cadence and the thresholds work together: an unforced probe needs a confirmed-tick count
// divisible by 3 and then a pass through the expensive-probe gate, while lobby evidence needs
// three ticks in a row without the HUD.
constexpr std::uint32_t kProbeEvery = 3;
constexpr std::uint32_t kLobbyHudlessTicks = 3;
constexpr std::uint64_t kLobbyLineGapMs = 10000;
constexpr std::uint64_t kShortProbeIntervalMs = 4000;
constexpr std::uint64_t kLiveProbeIntervalMs = 20000;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

// ends is only set when evidence is present, but evidence can be present without ends; end_match
// uses it for the log line.
struct LobbyCheck {
  std::optional<ocr::LobbyEvidence> evidence;
  bool ends = false;
};

LobbyCheck check_lobby(const TickContext& tick, std::uint32_t rounds, DetectionReaders& readers) {
  LobbyCheck check;
  // Before the first counted round, or once the match has ended, lobby text can't end anything, so
  // the evidence is not even asked for.
  if (tick.entry_phase == GameState::MatchEnded || rounds == 0) return check;
  check.evidence = readers.lobby_evidence_summary();
  if (!check.evidence) return check;
  const std::uint32_t hudless = detection_statics().hudless_ticks.load();
  // The streak alone is not enough: either HUD flag on this very tick vetoes the end, even with a
  // streak of 3 or more.
  check.ends = hudless >= kLobbyHudlessTicks && !tick.hud_f3 && !tick.hud_f1;
  if (check.ends) return check;
  auto& logged = StepStageState::instance().lobby_hud_logged_ms;
  const std::uint64_t last = logged.load();
  // A stamp of 0 means nothing was logged yet. An age that can't be computed counts as 0 and so
  // keeps the line quiet; a line written 6000 ms ago also does, one written 10000 ms ago doesn't.
  if (last != 0 && age_since_ms(last).value_or(0) < kLobbyLineGapMs) return check;
  logged.store(now_ms());
  log::info("match-end-lobby",
            "lobi kanıtı var ama HUD görünüyor ya da HUD'suz seri kısa (f1={} f3={} hudsuz_seri={}/{} state={}) — maç "
            "bitirilmedi",
            tick.hud_f1, tick.hud_f3, hudless, kLobbyHudlessTicks, game_state_name(tick.entry_phase));
  return check;
}

// A capture set up again may have missed the final screen while it was down.
bool reinit_forces_probe(const TickContext& tick, std::uint32_t rounds, DetectionReaders& readers) {
  // Asked before the phase and round checks, so the call is made on each pass even when its answer
  // is then discarded.
  if (!readers.take_capture_reinitialised()) return false;
  if (tick.entry_phase == GameState::MatchEnded || rounds == 0) return false;
  const std::string_view phase = game_state_name(tick.entry_phase);
  // With the switch off the function only logs that it would have forced a probe, and the tick
  // goes through the normal cadence and gate.
  if (services::sw::reinit_matchend_probe()) {
    log::info("match-end",
              "(D4g) WGC yeniden kurulumundan sonraki ilk kare — maç-sonu probu kadans/aralık kapısı aşılarak koşuyor "
              "(round {}, durum {})",
              rounds, phase);
    return true;
  }
  log::info("match-end",
            "(D4g gözlem) WGC yeniden kurulumundan sonraki ilk kare — maç-sonu probu ZORLANIRDI (round {}, durum {}); "
            "KAPALI — ORVEK_REINIT_MATCHEND_PROBE=1 açar",
            rounds, phase);
  return false;
}

// The gate keeps its interval even without pressure: the final screen is
// costly to read and stays up for many seconds.
bool probe_allowed(const TickContext& tick, std::uint32_t confirmed_ticks, DetectionRules& rules) {
  // Count 6 goes on to the gate, count 7 stops here without consulting it.
  if (confirmed_ticks % kProbeEvery != 0) return false;
  std::uint64_t interval = kShortProbeIntervalMs;
  // Only a live round with no urgency from the rules gets the 20-second interval; the other
  // phases, and an urgent live round, use 4 seconds.
  if (tick.entry_phase == GameState::LiveRound && !rules.match_end_probe_is_urgent()) interval = kLiveProbeIntervalMs;
  return ocr::gate_expensive_probe(ocr::ExpensiveProbe::match_end, interval, true);
}

// Answers other than victory or defeat, kEndScreenNoResult among them, close the match as unknown.
std::string_view close_source_of(std::uint8_t answer) {
  if (answer == kEndScreenVictory) return "match_victory";
  if (answer == kEndScreenDefeat) return "match_defeat";
  return "match_end_unknown";
}

std::string optional_win(std::uint8_t answer) {
  if (answer == kEndScreenVictory) return "Some(true)";
  if (answer == kEndScreenDefeat) return "Some(false)";
  return "None";
}

// Commits the end of the match: consumes the death flag, settles the score, derives the last round
// from it, moves the shared phase to MatchEnded and only then builds the result.
DetectionTickResult end_match(const TickContext& tick, std::uint8_t answer, bool by_lobby, const LobbyCheck& lobby,
                              DetectionReaders& readers, DetectionRules& rules) {
  auto& statics = detection_statics();
  if (by_lobby && lobby.evidence) {
    log::info(
        "match-end-lobby",
        "★ maç-sonrası lobi kanıtı ({} okuma, {:.1f} sn yayılım, HUD yok {} kare, state={}) — maç bitiriliyor; son "
        "okuma='{}'",
        lobby.evidence->count, static_cast<double>(lobby.evidence->span_ms) / 1000.0, statics.hudless_ticks.load(),
        game_state_name(tick.entry_phase), ocr::redact_ocr_text_for_log(lobby.evidence->text));
  }
  // Tied to lobby.ends, not by_lobby, so the sightings are also dropped when the final screen
  // itself was read.
  if (lobby.ends) readers.clear_lobby_sightings();
  // The exchange reads and clears the flag in one step; the local copy fills the result below.
  const bool died = statics.died_this_round.exchange(false);
  const ScoreFinal final_score = rules.end_match_if_score_final();
  // Needs the outcome of end_match_if_score_final, so these two calls can't be swapped.
  const std::uint32_t last_round =
      rules.final_round_count(tick.entry_phase, final_score.ended, final_score.score_total);
  statics.lobby_end.store(by_lobby);
  // match_ended_branch counts its wait before the automatic reset from this zero.
  statics.match_ended_ticks.store(0);
  statics.set_phase(GameState::MatchEnded);

  DetectionTickResult result = tick_result(tick, GameState::MatchEnded);
  log::info("", "{}", event_separator());
  log::info("ocr-matchend", "★ Final screen detected — is_win={} round={} score={}", optional_win(answer), last_round,
            result.score_text);
  log::info("", "{}", event_separator());

  // The stage is only asked for after a death. A "none" from either side leaves death_timed false.
  result.labels.death_timing = died ? rules.round_stage_of() : "none";
  result.labels.death_timed = result.labels.death_timing != "none";
  result.labels.close_source = std::string(close_source_of(answer));
  result.round = last_round;
  result.in_match = true;
  result.round_ended = true;
  result.died = died;
  result.round_won = answer;
  return result;
}

}  // namespace

std::optional<DetectionTickResult> probe_match_end(const capture::CaptureFrame& frame, const TickContext& tick,
                                                   DetectionReaders& readers, DetectionRules& rules) {
  auto& statics = detection_statics();
  // fetch_add returns the old value, so the + 1 gives the count including this tick. It runs ahead
  // of the early returns, so the cadence advances on ticks that don't probe.
  const std::uint32_t confirmed_ticks = statics.confirmed_ticks.fetch_add(1) + 1;
  const bool progression = readers.take_progression_text();
  const std::uint32_t rounds = statics.round_count.load();
  const LobbyCheck lobby = check_lobby(tick, rounds, readers);
  const bool reinit_force = reinit_forces_probe(tick, rounds, readers);

  // reinit_force stays out of forced on purpose: it earns a probe, but a probe that then reads
  // nothing must not end the match.
  const bool forced = progression || lobby.ends;
  if (tick.entry_phase == GameState::MatchEnded || rounds == 0 || !readers.ocr_ready()) return std::nullopt;
  // The tests short-circuit, so a forced tick never consults the gate.
  if (!forced && !reinit_force && !probe_allowed(tick, confirmed_ticks, rules)) return std::nullopt;

  std::uint8_t answer = readers.detect_match_end(frame);
  // Takes the answer as probed, before kEndScreenNothing is replaced by kEndScreenNoResult below.
  label_match_end_cause(tick.entry_phase, reinit_force, forced, answer);
  bool by_lobby = false;
  if (answer == kEndScreenNothing) {
    if (!forced) return std::nullopt;
    answer = kEndScreenNoResult;
    // When the progression screen and the lobby evidence both forced the probe, the end is not
    // credited to the lobby.
    by_lobby = lobby.ends && !progression;
  }
  return end_match(tick, answer, by_lobby, lobby, readers, rules);
}

}  // namespace orvek::detection
