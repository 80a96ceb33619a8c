#pragma once
// What the detection step and its stages share within and across ticks: the
// step's own process-wide state and the tick's context handed from stage to
// stage. Kept apart from the step itself so the stages need not include the
// step that calls them.
//
// Watch thread only, one tick at a time.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "detection/game_state.h"
#include "detection/death_evidence.h"
#include "ocr/round_timer.h"

namespace orvek::detection {

/// A score sync runs on ticks whose number is a multiple of this.
inline constexpr std::uint32_t kScoreSyncEvery = 3;
/// Drift confirmations that close the missed round.
inline constexpr std::uint32_t kRetroConfirmations = 3;
/// A death at least this long after the drift was first seen stays with the live round.
inline constexpr std::uint64_t kRetroKeepMarginMs = 20000;

/// The step's own state besides DetectionStatics and RoundDriftMarks.
class DetectionStepState {
 public:
  static DetectionStepState& instance();

  /// ROUND_COUNT up to which the side was reconciled.
  std::atomic<std::uint32_t> side_reconciled_round{0};
  /// Log-once keys (pack_score of the pair; 0 none) and the four-lane key of
  /// the out-of-window adoption line (all ones none).
  std::atomic<std::uint32_t> impossible_logged{0};
  std::atomic<std::uint32_t> observation_logged{0};
  std::atomic<std::uint64_t> adopt_delta_logged{~std::uint64_t{0}};
  /// The last huge drift (process clock).
  core::Guarded<std::optional<std::uint64_t>> huge_drift_ms;
  /// The strip timer snapshot of this tick's start and when it was taken.
  std::optional<ocr::StripTimerSnapshot> tick_timer;
  std::uint64_t tick_timer_ms = 0;

  void clear();
  void reset_for_test() { clear(); }

 private:
  DetectionStepState() = default;
};

/// The line of 60 "═" that frames an important event in the log.
[[nodiscard]] std::string event_separator();

/// A huge score drift was seen at most `window_ms` ago.
[[nodiscard]] bool huge_drift_seen_within(std::uint64_t window_ms);

/// What the score stages hand back: a result when the tick ends there.
struct TickContext {
  std::uint32_t tick_id = 0;
  GameState entry_phase = GameState::QueueOrLobby;
  std::uint32_t round_count = 0;
  bool match_confirmed = false;
  /// Pixel HUD features of this tick: how many passed, and whether F1 and F3 were among them.
  std::uint32_t hud_features_passed = 0;
  bool hud_f1 = false;
  bool hud_f3 = false;
  /// The score sync read a score pair off this tick's frame: the round's HUD is on it.
  bool round_score_read = false;
  /// The health reading, when a stage before the round stages took it; the
  /// round stages start from it, so the number is read once a tick.
  std::optional<HpReading> health;
};

}  // namespace orvek::detection
