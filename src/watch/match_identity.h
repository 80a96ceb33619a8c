#pragma once
// The parts of an in-match tick that keep the match's identity honest: the
// round mark follows the detection step's round counter down when it goes
// back, and a match in its rounds gets a random id that the report, the
// round requests and the queued report all carry.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "capture/capture_frame.h"
#include "core/result.h"
#include "detection/game_state.h"

namespace orvek::watch {

class WatchPorts;

/// The 36-character lower-case hyphenated form of `bytes` with the version-4
/// and variant bits set.
[[nodiscard]] std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);
/// The operating system's random source as the match ids read it.
class RandomSource {
 public:
  [[nodiscard]] static RandomSource& instance();
  /// Fills `bytes`; false when the source gave fewer.
  [[nodiscard]] bool fill(std::array<std::uint8_t, 16>& bytes);
  /// Every later fill fails, as a source without entropy would.
  void fail_for_test() { failing_for_test_.store(true); }
  void reset_for_test() { failing_for_test_.store(false); }

 private:
  RandomSource() = default;
  std::atomic<bool> failing_for_test_{false};
};

/// A version-4 UUID from the operating system's random source;
/// "random_unavailable" when it cannot give 16 bytes.
[[nodiscard]] Result<std::string> random_uuid_v4();
/// A version-4-shaped UUID that needs no random source: a generator seeded
/// with both clocks, the process id and a per-process counter, so no two
/// calls start from the same seed. Only for an id that must exist when the
/// random source fails.
[[nodiscard]] std::string fallback_uuid_v4();

/// BuyPhase, LiveRound or PostRound: the match is in its rounds.
[[nodiscard]] bool is_round_phase(detection::GameState phase) noexcept;

/// Lowers the handled-round mark to ROUND_COUNT when the counter went back,
/// so the death and round-end stages act on the replayed rounds again.
void follow_round_counter_back();

inline constexpr std::uint32_t kMaxCalibrationDumps = 60;

/// Calibration dumps made in this process (CALIBRATION_DUMPS); never reset
/// outside tests.
class CalibrationDumps {
 public:
  [[nodiscard]] static CalibrationDumps& instance();
  std::atomic<std::uint32_t> made{0};
  void reset_for_test() { made.store(0); }

 private:
  CalibrationDumps() = default;
};

/// While the calibration dump is on, the whole frame as "calibNN_<phase>",
/// at most kMaxCalibrationDumps times per process.
void dump_calibration_frame(const capture::CaptureFrame& frame, detection::GameState phase);

/// Recomputes the account hash telemetry sends from the current login.
void refresh_user_hash();

/// A round phase with no match id yet issues one: the report latch, its
/// phase and the victory-screen claim start over and the account hash is
/// refreshed. Other phases, or an id already set, leave everything alone.
void issue_match_id_if_needed(detection::GameState phase, WatchPorts& ports);

}  // namespace orvek::watch
