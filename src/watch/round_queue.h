#pragma once
// Round-end requests that found the AI call gate taken wait here, oldest
// first, until a later tick finds the gate free. Each snapshot carries a
// full-size frame, so a backlog sheds images first and whole rounds last.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "coach/round_dispatch.h"
#include "core/guarded.h"

namespace orvek::watch {

inline constexpr std::size_t kRoundQueueCap = 8;
inline constexpr std::size_t kRoundQueueFramelessFrom = 4;

enum class TrimOutcome : std::uint8_t { None = 0, FrameDropped = 1, Removed = 2 };

struct TrimResult {
  TrimOutcome outcome = TrimOutcome::None;
  std::uint32_t round = 0;
  friend bool operator==(const TrimResult&, const TrimResult&) = default;
};

/// Makes room for one more snapshot: with the cap reached the oldest goes;
/// otherwise, from `kRoundQueueFramelessFrom` queued on, the oldest snapshot
/// that still has a frame loses it.
TrimResult trim_round_queue(std::deque<coach::RoundSnapshot>& queue);

class RoundQueue {
 public:
  [[nodiscard]] static RoundQueue& instance();

  struct Queued {
    TrimResult trim;
    std::size_t length = 0;  // after the append
    /// The snapshot the cap pushed out, when one was.
    std::optional<coach::RoundSnapshot> removed;
  };
  /// Trims and appends; nothing when the lock is damaged (the snapshot is lost).
  [[nodiscard]] std::optional<Queued> push(coach::RoundSnapshot snapshot);

  /// The oldest snapshot, taken out only when `start` accepts it (it is
  /// called under the lock, so a start cannot race another); with the queue
  /// length left after the take. Nothing when empty or damaged.
  template <typename Start>
  bool start_oldest(Start&& start) {
    if (snapshots_.is_damaged()) return false;
    return snapshots_.write([&](std::deque<coach::RoundSnapshot>& queue) {
      if (queue.empty()) return false;
      if (!start(queue.front(), queue.size() - 1)) return false;
      queue.pop_front();
      return true;
    });
  }

  /// 0 while the lock is damaged.
  [[nodiscard]] std::size_t length() const;
  /// Empties the queue (the between-match reset), returning what it held.
  std::vector<coach::RoundSnapshot> take_all();

  void reset_for_test() { snapshots_.reset_for_test(); }
  void poison_for_test() { snapshots_.poison_for_test(); }

 private:
  RoundQueue() = default;
  core::Guarded<std::deque<coach::RoundSnapshot>> snapshots_;
};

[[nodiscard]] inline RoundQueue& round_queue() { return RoundQueue::instance(); }

}  // namespace orvek::watch
