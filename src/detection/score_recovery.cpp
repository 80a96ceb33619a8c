/*
 * Counts how often a pair that contradicts the committed score is read, and commits it once it has
 * stood on enough distinct match frames, with an age condition that depends on the rule. Three
 * rules share this counting through ScoreCandidate, each with its own run in the
 * ScoreRecoveryState singleton, while the misread correction keeps a simpler streak beside them. A
 * rule gets the MatchContext already write-locked, tests that the pair lies in its window, counts
 * it, and then either waits or commits and empties its candidate. The order matters, because a
 * read outside the window must not lengthen a run.
 */
#include "detection/score_recovery.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/detection_utils.h"
#include "detection/game_state.h"
#include "detection/score_latches.h"

namespace orvek::detection {
namespace {

// The catch-up and time-based windows adjoin without overlap, so a pair that is ahead feeds at
// most one of them. A gain of 0 or 1 feeds neither.
constexpr std::uint32_t kCatchUpMinDelta = 2;
constexpr std::uint32_t kCatchUpMaxDelta = 4;
constexpr std::uint32_t kByTimeMinDelta = 5;
constexpr std::uint32_t kByTimeMaxDelta = 13;
constexpr std::uint32_t kCrossLockMaxGap = 4;

constexpr std::uint32_t kMinStreak = 3;
constexpr std::uint32_t kFullStreak = 6;
constexpr std::uint32_t kCrossLockStreak = 4;
constexpr std::uint64_t kCatchUpAgeS = 60;
constexpr std::uint64_t kByTimeAgeS = 75;
constexpr std::uint64_t kCrossLockAgeS = 90;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

std::uint32_t match_frame() { return detection_statics().match_frame_count.load(); }

// Compares totals only, so callers test each side themselves: 3-6 against a committed 5-2 gives 2
// although the left side fell. A total that is not ahead gives 0, because the unsigned subtraction
// would otherwise wrap to a huge gain.
std::uint32_t gain(std::uint32_t left, std::uint32_t right, std::uint32_t committed_left,
                   std::uint32_t committed_right) {
  const std::uint32_t sum = left + right;
  const std::uint32_t committed = committed_left + committed_right;
  return sum > committed ? sum - committed : 0;
}

// The caller must hold the MatchContext write lock. Record and latch are set together so that the
// two do not name different scores.
void commit(MatchContext& context, std::uint32_t left, std::uint32_t right) {
  context.committed_score = ScorePair{left, right};
  latch_committed_score(left, right);
}

bool plausible(const MatchContext& context, std::uint32_t left, std::uint32_t right) {
  return score_pair_fits_mode(left, right, context.mode);
}

}  // namespace

std::optional<ScoreCandidate::Counted> ScoreCandidate::count(ScorePair read, std::uint32_t frame) {
  // Several reads of one match frame are one piece of evidence, so the repeat leaves the streak as
  // it is.
  if (frame == last_frame_.load()) return std::nullopt;
  if (run_.is_damaged()) return std::nullopt;
  const std::uint64_t now = now_ms();
  std::uint64_t first_seen = now;
  run_.write([&](std::optional<Run>& run) {
    if (!run) {
      run = Run{read, now};
      streak_.store(1);
    } else if (run->pair == read) {
      streak_.fetch_add(1);
    } else if (read.left < run->pair.left || read.right < run->pair.right ||
               (read.left + read.right) - (run->pair.left + run->pair.right) > 1) {
      // A side fell or the total grew by 2 or more. The sides are tested first, which keeps the
      // unsigned difference from wrapping. After 7-5, a read of 8-5 stays in the run, while 8-6
      // starts a new one with streak 1 and age 0.
      run = Run{read, now};
      streak_.store(1);
    } else {
      // Moved up by at most one round on the way: the same run goes on.
      run->pair = read;
      streak_.fetch_add(1);
    }
    // A run that moved up a round keeps its first time, so its age covers the earlier pairs too.
    first_seen = run->first_seen_ms;
  });
  last_frame_.store(frame);
  return Counted{streak_.load(), elapsed_between(now, first_seen) / 1000};
}

void ScoreCandidate::clear() {
  drop_run();
  last_frame_.store(kNoRound);
}

void ScoreCandidate::drop_run() {
  run_.assign(std::nullopt);
  streak_.store(0);
}

ScoreRecoveryState& ScoreRecoveryState::instance() {
  static ScoreRecoveryState state;
  return state;
}

void ScoreRecoveryState::clear_correction() {
  correction_pair.assign(std::nullopt);
  correction_streak.store(0);
}

void ScoreRecoveryState::clear() {
  catch_up.clear();
  by_time.clear();
  cross_lock.clear();
  clear_correction();
  recovery_jump.store(0);
}

bool catch_up_score_age(MatchContext& context, std::uint32_t left, std::uint32_t right, std::uint32_t committed_left,
                        std::uint32_t committed_right) {
  auto& candidate = ScoreRecoveryState::instance().catch_up;
  const std::uint32_t delta = gain(left, right, committed_left, committed_right);
  if (left < committed_left || right < committed_right || delta < kCatchUpMinDelta || delta > kCatchUpMaxDelta) {
    // A read outside the window breaks the run, so the streak needs reads that all lie inside it.
    candidate.drop_run();
    return false;
  }
  const auto counted = candidate.count({left, right}, match_frame());
  if (!counted) return false;
  // Streaks 1 and 2 always wait, 3 to 5 also need 60 s, and from 6 on age no longer matters.
  if (counted->streak < kMinStreak || (counted->streak < kFullStreak && counted->age_s < kCatchUpAgeS)) return false;
  log::warn("score-promote", "★ {}-{} kabul — {} okuma{} (commit {}-{} geride kalmisti, delta {})", left, right,
            counted->streak, counted->streak < kFullStreak ? " + 60sn yas (aclik catch-up)" : "", committed_left,
            committed_right, delta);
  commit(context, left, right);
  candidate.clear();
  return true;
}

bool accept_score_by_time(MatchContext& context, std::uint32_t left, std::uint32_t right,
                          std::uint32_t committed_left, std::uint32_t committed_right) {
  auto& state = ScoreRecoveryState::instance();
  auto& candidate = state.by_time;
  if (!plausible(context, left, right)) {
    candidate.drop_run();
    return false;
  }
  const std::uint32_t delta = gain(left, right, committed_left, committed_right);
  if (left < committed_left || right < committed_right || delta < kByTimeMinDelta || delta > kByTimeMaxDelta) {
    // Unlike an implausible pair above, a plausible one outside the window leaves the run
    // standing, so a stray read of the committed score does not cost the streak.
    return false;
  }
  const auto counted = candidate.count({left, right}, match_frame());
  if (!counted) return false;
  if (counted->streak < kMinStreak || (counted->streak < kFullStreak && counted->age_s < kByTimeAgeS)) {
    log::info("score-adopt", "aday {}-{} streak {}/{} yas={}s (committed {}-{}, delta {})", left, right,
              counted->streak, kFullStreak, counted->age_s, committed_left, committed_right, delta);
    return false;
  }
  log::warn("score-adopt",
            "★★ {}-{} BENİMSENDİ — {} farklı-kare tutarlı okuma ({}sn){}; committed {}-{} gerçeğin {} round "
            "gerisindeydi (kalıcı-kilit kurtarması)",
            left, right, counted->streak, counted->age_s, counted->streak < kFullStreak ? " — zaman-tabanlı kabul" : "",
            committed_left, committed_right, delta);
  commit(context, left, right);
  // Keeps the size of the jump: 3-2 to 8-4 stores 7.
  state.recovery_jump.store(delta);
  candidate.clear();
  return true;
}

bool wedge_score_candidate(MatchContext& context, std::uint32_t left, std::uint32_t right,
                           std::uint32_t committed_left, std::uint32_t committed_right) {
  auto& state = ScoreRecoveryState::instance();
  // One side must rise while the other falls, as with 4-5 against a committed 6-3. The totals may
  // differ by at most 4 in either direction; here they are both 9.
  const bool crosses = (left > committed_left && right < committed_right) ||
                       (left < committed_left && right > committed_right);
  const std::uint32_t sum = left + right;
  const std::uint32_t committed = committed_left + committed_right;
  const std::uint32_t gap = sum > committed ? sum - committed : committed - sum;
  if (!crosses || !plausible(context, left, right) || gap > kCrossLockMaxGap) return false;
  const auto counted = state.cross_lock.count({left, right}, match_frame());
  if (!counted) return false;
  // Both conditions must hold. There is no streak that replaces the age here, since the pair takes
  // rounds away from one side.
  if (counted->streak < kCrossLockStreak || counted->age_s < kCrossLockAgeS) {
    log::info("score-wedge", "aday {}-{} n={}/{} yas={}s (committed {}-{} ile capraz-uyumsuz)", left, right,
              counted->streak, kCrossLockStreak, counted->age_s, committed_left, committed_right);
    return false;
  }
  log::warn("score-wedge",
            "★★ {}-{} BENİMSENDİ — committed {}-{} ÇAPRAZ-KİLİTTİ (taraf-uyumsuz misread); {} farklı-kare, {}sn "
            "boyunca committed'ı doğrulayan tek okuma gelmedi",
            left, right, committed_left, committed_right, counted->streak, counted->age_s);
  commit(context, left, right);
  // Stores the largest gap this rule admits, not the actual one, which can be 0 when the totals
  // agree.
  state.recovery_jump.store(kCrossLockMaxGap);
  clear_score_candidate();
  return true;
}

// Follows the same continuity as ScoreCandidate::count, an equal pair or one round more, but
// without frame or age, so two offers on one frame count twice. Any other pair starts again at 1.
std::uint32_t feed_score_correction(std::uint32_t left, std::uint32_t right) {
  auto& state = ScoreRecoveryState::instance();
  if (state.correction_pair.is_damaged()) return 0;
  const ScorePair read{left, right};
  state.correction_pair.write([&](std::optional<ScorePair>& pair) {
    if (pair && *pair == read) {
      state.correction_streak.fetch_add(1);
    } else if (pair && left >= pair->left && right >= pair->right && (left + right) - (pair->left + pair->right) <= 1) {
      pair = read;
      state.correction_streak.fetch_add(1);
    } else {
      pair = read;
      state.correction_streak.store(1);
    }
  });
  return state.correction_streak.load();
}

void clear_score_candidate() { ScoreRecoveryState::instance().cross_lock.clear(); }

}  // namespace orvek::detection
