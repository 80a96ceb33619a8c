#pragma once
// The frames of the live round that the watch loop keeps for the AI request
// of a death, and the pick of the one frame that goes out with it.
//
// A death is usually confirmed a tick or two after it happened, by which time
// the screen shows the death screen or a teammate's view. So the loop keeps
// the last few frames of the round, shared rather than copied, and at death
// time sends the best of them: a clear frame of the player's own view wins
// over a spectating one even when the spectating frame looks better.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_frame.h"
#include "detection/game_state.h"

namespace orvek::watch {

/// One death: its sequence number in the upper half, its round in the lower; 0 = none.
using DeathKey = std::uint64_t;

[[nodiscard]] constexpr DeathKey make_death_key(std::uint32_t death_seq, std::uint32_t round) noexcept {
  return (static_cast<std::uint64_t>(death_seq) << 32) | round;
}
[[nodiscard]] constexpr std::uint32_t key_seq(DeathKey key) noexcept { return static_cast<std::uint32_t>(key >> 32); }
[[nodiscard]] constexpr std::uint32_t key_round(DeathKey key) noexcept {
  return static_cast<std::uint32_t>(key & 0xffff'ffffu);
}

/// A set key names the death (seq, round): by its sequence number when there
/// is one, else by a key without sequence number for the same round.
[[nodiscard]] constexpr bool key_matches(DeathKey key, std::uint32_t death_seq, std::uint32_t round) noexcept {
  if (key == 0) return false;
  if (death_seq != 0) return key_seq(key) == death_seq;
  return key_seq(key) == 0 && key_round(key) == round;
}

struct RecentFrame {
  std::shared_ptr<const capture::CaptureFrame> frame;
  std::uint32_t live_round_ticks = 0;
  detection::FrameDeathState state = detection::FrameDeathState::Unknown;
  bool strip_without_spectator = false;
  std::int64_t added_ms = 0;  // monotonic
};

/// The frames of the current live round, oldest first, at most five.
class RecentFrames {
 public:
  static constexpr std::size_t kCapacity = 5;

  void push(RecentFrame entry);
  void clear() { entries_.clear(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] const std::deque<RecentFrame>& entries() const { return entries_; }

 private:
  std::deque<RecentFrame> entries_;
};

/// The published per-tick state byte; unknown values read as Unknown.
[[nodiscard]] detection::FrameDeathState frame_death_state_from_byte(std::uint8_t value) noexcept;

struct BestFrame {
  capture::CaptureFrame frame;  // a copy
  std::string kind;             // "alive", "death-screen", … as the request names it
  std::size_t index = 0;
};

/// The frame to send with a death. Precondition: `frames` is not empty.
/// Logs the "[FRAME-SCORE]" line.
[[nodiscard]] BestFrame pick_best_frame(const RecentFrames& frames);

}  // namespace orvek::watch
