/*
 * Sends one warm-up request when a match's map and agent are known, after a row of gates on mode,
 * elapsed time, match id, frame and login. The gates before the pair is stored leave no trace, so
 * a later tick can try again. The pair lives as long as this stage, the time of the last start as
 * long as the process.
 */
#include "watch/warm_up_stage.h"

#include <algorithm>

#include "app/auth_session.h"
#include "core/clock.h"
#include "core/log.h"
#include "detection/mode_table.h"
#include "services/telemetry_queue.h"
#include "watch/match_info_stage.h"
#include "watch/session_state.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

namespace {

// A live round alone does not vouch for the agent; the match must be confirmed as well.
bool agent_known_for_match(const detection::DetectionTickResult& result) {
  const auto& statics = detection::detection_statics();
  return statics.agent_pick_confirmed.load() || statics.agent_locked_by_presentation.load() ||
         (result.phase == detection::GameState::LiveRound && statics.match_confirmed.load());
}

}  // namespace

WarmUpStatics& WarmUpStatics::instance() {
  static WarmUpStatics statics;
  return statics;
}

void WarmUpStage::every_tick(const detection::DetectionTickResult& result, const MatchInfo& info,
                             const std::shared_ptr<const capture::CaptureFrame>& frame) {
  const std::int64_t now = std::max<std::int64_t>(core::wall_clock_ms(), 0);
  const std::string match_id = MatchReportState::instance().match_id();
  if (info.map.empty() || info.agent.empty() || !agent_known_for_match(result)) return;
  if (warmup_pair_ && warmup_pair_->first == info.map && warmup_pair_->second == info.agent) return;
  if (detection::is_roundless_mode()) return;
  auto& last = WarmUpStatics::instance().last_warmup_at;
  const std::int64_t last_at = last.load();
  // Zero means no warm-up yet. After one at 1,000,000 ms, the next may start from 1,600,000 ms on.
  if (last_at > 0 && now - last_at < kWarmUpIntervalMs) return;
  if (match_id.empty()) return;
  // A whole-screen frame may show other programs; a later tick brings the game's own.
  if (!frame) return;

  warmup_pair_.emplace(info.map, info.agent);
  std::string token = app::auth_session().token();
  if (token.empty()) return;  // the pair stays remembered: not tried again this session

  // Stamped before the start, so a thread that fails to start also uses up the ten minutes.
  last.store(now);
  auto started = ports_.start_warm_up({info.map, info.agent, std::move(token), match_id, frame});
  if (!started) {
    // Round 1 is only slower without it; the match goes on.
    log::error("warmup", "warm-up thread could not start ({}) — warm-up skipped", started.error().detail);
    services::record_error_code("warmup_spawn_failed");
  }
}

}  // namespace orvek::watch
