#pragma once
// The watch loop: one thread per watch session that sets itself up, then
// runs one tick after another — check that its session is still the current
// one, take the tick head's samples, look for the game, capture a frame, run
// the detection step — and waits between ticks in 100 ms slices while
// WATCHING stays set. The tick is its own function returning how long to
// wait and whether to leave, so tests step ticks without the thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "services/switches.h"
#include "watch/capture_stage.h"
#include "watch/game_closed_stage.h"
#include "watch/match_progress.h"
#include "watch/in_match_overlay.h"
#include "watch/match_boundary.h"
#include "watch/match_end_stage.h"
#include "watch/presence_stage.h"
#include "watch/round_stages.h"
#include "watch/warm_up_stage.h"
#include "watch/watch_ports.h"

namespace orvek::app {
class AppHandle;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

/// What start_watching hands to the new watch thread.
struct WatchLoopContext {
  app::AppHandle* app = nullptr;  // outlives every watch thread
  std::uint64_t watch_gen = 0;    // never 0 for a real session
};

struct TickOutcome {
  std::chrono::milliseconds wait{0};
  bool leave = false;
  friend bool operator==(const TickOutcome&, const TickOutcome&) = default;
};

/// Process-wide values of the loop's start-up.
class LoopStatics {
 public:
  [[nodiscard]] static LoopStatics& instance();
  /// The recognition model flags were counted once in this process.
  std::atomic<bool> ocr_model_flags_sent{false};  // OCR_MODEL_FLAGS_SENT
  void reset_for_test() { ocr_model_flags_sent.store(false); }

 private:
  LoopStatics() = default;
};

/// The loop's only wait: up to `duration` in slices of at most 100 ms,
/// checking WATCHING before each; true when the whole time passed.
bool wait_while_watching(std::chrono::milliseconds duration, std::stop_token stop = {});

inline constexpr std::chrono::milliseconds kConfirmedPacing{1000};
inline constexpr std::chrono::milliseconds kUnconfirmedPacing{3000};
inline constexpr std::chrono::milliseconds kIdlePreMatchWait{2500};

class WatchLoop {
 public:
  /// Everything must outlive the loop.
  WatchLoop(WatchLoopContext context, app::DisplayControl& display, WatchPorts& ports);

  /// Priority, perf mark, desktop duplication, recognition engine, the first
  /// status, the per-session resets. Never fails: each failure is logged,
  /// counted and, where the player must act, shown as a warning.
  void start_up();
  /// One tick.
  [[nodiscard]] TickOutcome tick();
  /// The way out, whatever ended the loop.
  void finish();
  /// start_up, ticks and their waits until one says leave (or `stop`), finish.
  void run(std::stop_token stop);

  [[nodiscard]] bool game_seen() const { return game_seen_; }

 private:
  [[nodiscard]] bool session_is_current() const;
  [[nodiscard]] TickOutcome game_present_tick();
  /// `frame_verified` false: the frame is read but never leaves the machine.
  [[nodiscard]] TickOutcome detection_stage(std::shared_ptr<const capture::CaptureFrame> frame, bool frame_verified);
  /// What the tick tells the page and the in-game display about the match.
  void match_stages(const detection::DetectionTickResult& result,
                    const std::shared_ptr<const capture::CaptureFrame>& sendable_frame);
  [[nodiscard]] static TickOutcome pacing();
  /// The end of an in-match or game-absent tick: its statistics, then the pacing wait.
  [[nodiscard]] TickOutcome end_of_tick();
  void start_ocr_engine();

  WatchLoopContext context_;
  app::DisplayControl& display_;
  WatchPorts& ports_;
  PresenceStage presence_;
  CaptureStage capture_;
  MatchBoundary boundary_;
  GameClosedStage closed_{*context_.app, ports_, context_.watch_gen};
  LoopEnding ending_;
  WarmUpStage warm_up_;
  InMatchOverlay overlay_;
  MatchProgressKeeper progress_;
  services::PerfProbeMode probe_ = services::PerfProbeMode::Off;
  bool game_seen_ = false;
  std::uint64_t tick_no_ = 0;
  std::int64_t tick_started_ms_ = 0;  // monotonic
  std::optional<RoundStages> rounds_;  // while the round stages are wired in
  std::stop_token stop_;  // the thread's, once run() started
};

/// Body of the watch thread: the loop, with the panic guard of its session
/// when the loop throws.
void enter_watch_thread(WatchLoopContext context, app::DisplayControl& display, WatchPorts& ports,
                        std::stop_token stop);

}  // namespace orvek::watch
