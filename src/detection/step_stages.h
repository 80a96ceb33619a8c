#pragma once
// The detection step's stages between the score sync and the round stages:
// the match identity (mode, agent, map, side, allies) picked up before the
// first round, the agent-select screen with the per-match wipe, the match
// confirmation from the HUD with its pre-match guard and the HUD-less reset,
// the match-end probes of a confirmed match, and the tail of a tick without
// a confirmed match.
//
// Watch thread only, inside one detection step. The state below is
// process-wide so the watch loop's logs and the full reset can reach it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "capture/capture_frame.h"
#include "core/guarded.h"
#include "core/log.h"
#include "detection/detection_seams.h"
#include "detection/hud_features.h"
#include "detection/match_context.h"
#include "detection/step_state.h"

namespace orvek::detection {

/// Ticks after the last agent-select sighting during which the match cannot be confirmed.
inline constexpr std::int64_t kAgentSelectLatchTicks = 14;
/// Consecutive confirmed ticks without the HUD that end a confirmed match.
inline constexpr std::uint32_t kHudlessTicksLimit = 120;
/// Pixel-HUD ticks in a row that confirm a match.
inline constexpr std::uint32_t kPixelConfirmTicks = 3;
/// Whole-frame calibration dumps per process, for each of the two name prefixes.
inline constexpr std::uint32_t kMaxCalibrationDumps = 80;
/// A presentation map older than this is not re-applied after the wipe.
inline constexpr std::uint64_t kPresentationMapMaxAgeMs = 120000;

/// Why the pre-match guard holds the confirmation back.
enum class ConfirmBlock : std::uint8_t { None = 0, AgentSelectLatch = 1, PresentationLock = 2, LobbyRecent = 3 };
/// "none", "agent-select-latch", "presentation-lock", "lobby-recent".
[[nodiscard]] std::string_view confirm_block_name(ConfirmBlock block) noexcept;

class StepStageState {
 public:
  static StepStageState& instance();

  // --- pick-up and agent select ---
  /// Set at the first agent-select entry of a match; gates the per-match wipe.
  std::atomic<bool> agent_select_seen{false};
  /// Whole-frame dumps written before the first live round and after it;
  /// never reset, so a forgotten switch cannot fill the disk.
  std::atomic<std::uint32_t> vsdiag_dumps{0};
  std::atomic<std::uint32_t> livediag_dumps{0};
  /// The picking-read time whose observation line was last written.
  std::atomic<std::int64_t> picking_logged_at{0};

  // --- confirmation ---
  /// This tick's pre-match guard (kept for the watch loop's logs).
  std::atomic<bool> block{false};
  std::atomic<bool> block_latch{false};
  std::atomic<std::uint8_t> block_reason{0};
  std::atomic<std::uint32_t> roster_strip_hits{0};
  std::atomic<std::uint32_t> blocked_confirms{0};
  std::atomic<std::uint64_t> blocked_logged_ms{0};
  std::atomic<std::uint32_t> prematch_lines{0};
  std::atomic<std::uint64_t> prematch_logged_ms{0};
  /// The last pixel-HUD test.
  core::Guarded<HudFeatures> hud_snapshot;

  // --- match-end probes ---
  /// The last "lobby evidence but HUD seen" line (10 s apart).
  std::atomic<std::uint64_t> lobby_hud_logged_ms{0};

  /// The full match reset: everything but the dump counters.
  void clear();
  void reset_for_test();

 private:
  StepStageState() = default;
};

/// The agent-select latch: the screen was seen fewer than 14 ticks before `tick_id`.
[[nodiscard]] bool agent_select_latch_holds(std::uint32_t tick_id);

/// A result in `phase` with the committed score, default labels, nothing
/// ended or died, an undecided result and ROUND_COUNT; callers change what
/// their exit reports differently.
[[nodiscard]] DetectionTickResult tick_result(const TickContext& tick, GameState phase);

/// What a tick reports on the agent-select screen (round 0, nothing ended).
[[nodiscard]] DetectionTickResult agent_select_result(const TickContext& tick);

// Stage 6: the mode from the top-left HUD line.
void lock_mode(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers,
               DetectionRules& rules);
// Stage 7: lock-in row, hover, calibration frames, loading screen, presentation screen.
void pick_up_identity(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers,
                      DetectionRules& rules);

/// The in-round HUD is on this frame: the score sync read a round score off
/// it, or, in a confirmed match, the health number reads above 0. Neither
/// stands on the loading or the agent-select screen, and a round's frame
/// prints no mode, so the large reads of those are not made on such a
/// frame. The health reading stays in the tick for
/// the round stages; without a confirmed match they do not run, and no
/// health is read here.
[[nodiscard]] bool round_hud_on_frame(const capture::CaptureFrame& frame, TickContext& tick,
                                      DetectionReaders& readers);
// Stage 8: a result when the agent-select screen is up.
[[nodiscard]] std::optional<DetectionTickResult> detect_agent_select(const capture::CaptureFrame& frame,
                                                                     TickContext& tick, DetectionReaders& readers,
                                                                     DetectionRules& rules);
// Stage 9: the pixel HUD test, the pre-match guard, confirmation and the
// HUD-less end. Fills the tick's HUD fields; a result when the tick ends here.
[[nodiscard]] std::optional<DetectionTickResult> confirm_match(const capture::CaptureFrame& frame, TickContext& tick,
                                                               DetectionReaders& readers, DetectionRules& rules);
// Stage 10, first part: a result when the match ended on the final screen or lobby evidence.
[[nodiscard]] std::optional<DetectionTickResult> probe_match_end(const capture::CaptureFrame& frame,
                                                                 const TickContext& tick, DetectionReaders& readers,
                                                                 DetectionRules& rules);
// Stage 11: the tick of an unconfirmed match.
[[nodiscard]] DetectionTickResult unconfirmed_tail(const TickContext& tick);

/// The per-match wipe of the first agent-select entry.
void wipe_match_context();

/// Log lines gathered while the record's write lock is held, written in
/// order once it is released (no logging under a data lock).
class HeldLines {
 public:
  HeldLines() = default;
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  ~HeldLines() { flush(); }

  template <typename... Args>
  void info(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
    add(log::Level::info, tag, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
    add(log::Level::warn, tag, format, std::forward<Args>(args)...);
  }
  /// Writes what was gathered and forgets it.
  void flush() noexcept;

 private:
  struct Line {
    log::Level level;
    std::string tag;
    std::string text;
  };
  template <typename... Args>
  void add(log::Level level, std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (!log::enabled(level)) return;
    try {
      lines_.push_back({level, std::string(tag), fmt::format(format, std::forward<Args>(args)...)});
    } catch (...) {
      // A line that cannot be built is dropped; the record's write goes on.
    }
  }
  std::vector<Line> lines_;
};

enum class ModeWrite : std::uint8_t { Same, Refused, Stored };
/// The mode rule of the mode lock and the agent-select HUD reading: a
/// Gauntlet reading never replaces another known mode (the refusal goes to
/// `lines`). Call under the record's write lock.
ModeWrite write_detected_mode(MatchContext& context, const std::string& reading, HeldLines& lines);

}  // namespace orvek::detection
