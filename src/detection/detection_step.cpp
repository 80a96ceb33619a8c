#include "detection/detection_step.h"

#include "core/clock.h"
#include "core/log.h"
#include "detection/first_confirm.h"
#include "detection/round_stages.h"
#include "detection/round_sync.h"
#include "detection/score_sync.h"
#include "detection/step_stages.h"

namespace orvek::detection {

namespace {

// Clears the score cache key on every way out of the step.
class ScoreEpochGuard {
 public:
  explicit ScoreEpochGuard(DetectionReaders& readers) : readers_(readers) {}
  ~ScoreEpochGuard() { readers_.clear_score_cache_epoch(); }
  ScoreEpochGuard(const ScoreEpochGuard&) = delete;
  ScoreEpochGuard& operator=(const ScoreEpochGuard&) = delete;

 private:
  DetectionReaders& readers_;
};

DetectionTickResult force_end() {
  auto& statics = detection_statics();
  const GameState previous = statics.phase();
  statics.match_ended_ticks.store(0);
  statics.set_phase(GameState::MatchEnded);
  const std::string score = format_committed_score();
  log::info("end-match", "force tüketildi — {} → MatchEnded (sonuç yok, skor değişmedi: {})",
            game_state_name(previous), score);
  DetectionTickResult result;
  result.score_text = score;
  result.labels = default_tick_labels();
  result.round = statics.round_count.load();
  result.in_match = true;
  result.round_won = kRoundUnknown;
  result.phase = GameState::MatchEnded;
  result.previous_phase = previous;
  return result;
}

// The match confirmation waits for round evidence before the first-confirm
// delay counts: a confirmation later rolled back must not be measured.
void report_first_confirm(const TickContext& tick) {
  if (tick.round_count == 0 || !tick.match_confirmed) return;
  const std::uint64_t delay = FirstConfirmState::instance().pending_first_confirm_ms.exchange(0);
  if (delay == 0) return;
  log::info("match",
            "(D4c) ilk onay round kanıtıyla kesinleşti (tamamlanan round {}) — ilk-onay telemetrisi yazıldı (kova {}, "
            "{} ms)",
            tick.round_count, first_confirm_bucket(delay), delay);
  log_first_confirm_bucket(delay);
}

}  // namespace

DetectionTickResult run_detection_tick(const capture::CaptureFrame& frame, DetectionReaders& readers,
                                       DetectionRules& rules) {
  auto& statics = detection_statics();
  const ScoreEpochGuard epoch_guard(readers);

  if (statics.force_end_requested.exchange(false)) return force_end();

  TickContext tick;
  tick.tick_id = statics.tick_count.fetch_add(1);
  readers.set_score_cache_epoch(static_cast<std::uint64_t>(tick.tick_id) + 1);
  auto& step = DetectionStepState::instance();
  step.tick_timer = readers.round_timer_snapshot();
  step.tick_timer_ms = step.tick_timer ? static_cast<std::uint64_t>(core::monotonic_ms()) : 0;
  statics.hud_spectator_code.store(0);
  statics.strip_clear.store(false);
  tick.entry_phase = statics.phase();
  tick.round_count = statics.round_count.load();
  tick.match_confirmed = statics.match_confirmed.load();
  // One frame of the match per confirmed tick, counted before any stage reads
  // the score: the recovery rules count a pair once per frame, and the first
  // score waits until the match is old enough to trust a large one.
  if (tick.match_confirmed) statics.match_frame_count.fetch_add(1);
  report_first_confirm(tick);

  reconcile_sides(rules);
  if (auto ended = match_end_by_score(tick, rules)) return *ended;
  if (auto retro = score_sync(frame, tick, readers, rules)) return *retro;
  lock_mode(frame, tick, readers, rules);
  pick_up_identity(frame, tick, readers, rules);
  if (auto select = detect_agent_select(frame, tick, readers, rules)) return *select;
  if (auto ended = confirm_match(frame, tick, readers, rules)) return *ended;
  if (!statics.match_confirmed.load()) return unconfirmed_tail(tick);
  if (auto ended = probe_match_end(frame, tick, readers, rules)) return *ended;
  return run_round_stages(frame, tick, readers, rules);
}

DetectionTickResult run_detection_tick(const capture::CaptureFrame& frame) {
  static RealDetectionReaders readers;
  static RealDetectionRules rules;
  return run_detection_tick(frame, readers, rules);
}

}  // namespace orvek::detection
