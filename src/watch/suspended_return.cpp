/*
 * Settles, tick by tick, what becomes of a match that was held when the game closed.
 * decide_suspended_match copies the slot, compares the committed score with the total at the exit,
 * and either restores the held identity and empties the slot, or has the held match reported on
 * its own while the watch goes on. Outside a match, or without a readable score, it falls back on
 * the return time-out. The slot is locked just for a short copy or edit, so reporting starts with
 * the lock released.
 */
#include "watch/suspended_return.h"

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "detection/match_confirmation.h"
#include "detection/match_context.h"
#include "detection/score_policy.h"
#include "watch/suspended_match.h"

namespace orvek::watch {

namespace {

constexpr std::string_view kSameMatch = "aynı maça dönüldü — aynı UUID ve round'larla sürüyor";
constexpr std::string_view kNewMatch = "yeni maç";
constexpr std::string_view kNeverReturned = "oyun açık, maça dönülmedi";

/// While the game is back but no match is on screen: a tick in a match keeps
/// the wait alive; otherwise true once the wait has run out.
bool wait_for_return(bool match_on_screen) {
  const std::uint64_t now = activity_stamp(core::monotonic_ms());
  return suspended_match_slot().edit(
      [&](std::optional<PendingMatch>& held) {
        if (!held) return false;
        if (match_on_screen) {
          held->activity_ms = now;
          return false;
        }
        // A clock reading at or before the last activity counts as 0 ms away instead of wrapping;
        // 720,000 ms or more ends the wait.
        const std::uint64_t away = now > held->activity_ms ? now - held->activity_ms : 0;
        return away >= kReturnTimeoutMs;
      },
      false);
}

void report_as_new_match(app::AppHandle& app, WatchPorts& ports, detection::GameState phase, const std::string& score,
                         std::uint64_t loop_gen) {
  log::warn("f19", "askıdaki maç yerine YENİ maç başladı (durum={}, skor={}) — önceki maç raporlanıyor, izleme SÜRÜYOR",
            detection::game_state_name(phase), score);
  (void)resolve_pending_match(ports, app, kNewMatch, loop_gen);
}

}  // namespace

bool resume_pending_identity(bool score_ok, std::uint32_t score_total) {
  const std::optional<PendingMatch> held = suspended_match_slot().copy();
  if (!held) return false;
  const MatchSummary& summary = held->summary;
  // An unreadable score passes the exit total twice, so the two totals are equal and no side swap
  // can lie between them.
  return detection::restore_match_identity(summary.agent, summary.map, summary.mode, summary.side,
                                           held->score_total_at_exit,
                                           score_ok ? score_total : held->score_total_at_exit,
                                           summary.side_swaps_applied, summary.side_verified_round);
}

void decide_suspended_match(app::AppHandle& app, WatchPorts& ports, const detection::DetectionTickResult& result,
                            std::uint64_t loop_gen) {
  const std::optional<PendingMatch> held = suspended_match_slot().copy();
  // While the game stays closed the game-closed path counts the time.
  if (!held || held->timer_armed) return;
  const std::uint32_t exit_total = held->score_total_at_exit;

  const std::string score = detection::format_committed_score();
  const detection::ScorePairText numbers = detection::parse_score_pair_text(score);
  if (result.phase == detection::GameState::AgentSelect) {
    report_as_new_match(app, ports, result.phase, score, loop_gen);
    return;
  }
  if (result.in_match && numbers.valid) {
    // Equal totals count as the same match: after an exit at 5-4 (9), a return at 9 or 10 resumes
    // it, while 3 means a new one.
    if (numbers.sum < exit_total) {
      report_as_new_match(app, ports, result.phase, score, loop_gen);
      return;
    }
    (void)resume_pending_identity(numbers.valid, numbers.sum);
    // Comes after the restore, which reads the identity from the slot that this empties.
    discard_pending_match(kSameMatch);
    return;
  }
  if (!wait_for_return(result.in_match)) return;
  log::warn("f19",
            "Valorant açık ama {} dk içinde maça dönülmedi — askıdaki maç 'tamamlanmadı' olarak raporlanıyor, izleme "
            "sürüyor",
            kReturnTimeoutMinutes);
  (void)resolve_pending_match(ports, app, kNeverReturned, loop_gen);
}

}  // namespace orvek::watch
