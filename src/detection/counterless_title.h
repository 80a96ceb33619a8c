#pragma once
// A mode title where the round counters should stand ("COMPETITIVE" on the
// score strip) is how the game shows the end of a match before the end
// screen. Seen on two different frames within 30 s it opens a 25 s window in
// which the match-end probe runs on its short interval.
//
// Watch thread. The sighting slot has its own lock; the window end is atomic.

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/guarded.h"

namespace orvek::detection {

/// Called by the score strip reader with the detection tick's frame id (0:
/// outside a detection step, ignored).
void note_counterless_mode_title(std::uint64_t frame_id);

/// The end of the window on the program clock; 0 = none opened.
[[nodiscard]] std::uint64_t match_end_probe_until();

class CounterlessTitleState {
 public:
  static CounterlessTitleState& instance();

  struct Sighting {
    std::uint64_t frame_id = 0;
    std::uint64_t seen_ms = 0;
  };
  core::Guarded<std::optional<Sighting>> sighting;
  std::atomic<std::uint64_t> probe_until_ms{0};  // match_end_probe_until

  /// Back to no sighting and no window (the full match reset).
  void clear();
  void reset_for_test() { clear(); }

 private:
  CounterlessTitleState() = default;
};

}  // namespace orvek::detection
