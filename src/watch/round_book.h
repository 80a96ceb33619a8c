#pragma once
// What the watch loop remembers about the rounds it has sent to the AI, shared
// with the stop, finalisation and reset paths: the keys of the deaths already
// sent, the dispatch ids, the last round whose end was handled and the death
// that a retroactive round close kept for the live round.
//
// Each value is a single atomic read and written on its own; none of them is
// consistent with another, and no rule needs them to be.

#include <atomic>
#include <cstdint>

#include "watch/recent_frames.h"

namespace orvek::watch {

class RoundBook {
 public:
  [[nodiscard]] static RoundBook& instance();

  /// The next snapshot's dispatch id: 1, 2, … for the life of the process.
  std::uint64_t next_dispatch_id() { return dispatch_counter.fetch_add(1) + 1; }

  std::atomic<std::uint64_t> dispatch_counter{0};
  std::atomic<DeathKey> last_prefetch_key{0};  // the last death-time request started
  /// The dispatch id of that request: clearing a stale prefetch frees only its gate.
  std::atomic<std::uint64_t> last_prefetch_dispatch{0};
  std::atomic<DeathKey> last_dispatch_key{0};  // the last request started for a death
  /// A death-time request a retroactive close found to belong to the live round.
  std::atomic<DeathKey> retro_kept_key{0};
  /// The last round whose end the loop handled ("son_feedback_round").
  std::atomic<std::uint32_t> last_feedback_round{0};

  /// The between-match reset: every key and the round mark; the counter keeps counting.
  void clear_match_keys();
  void reset_for_test();

 private:
  RoundBook() = default;
};

[[nodiscard]] inline RoundBook& round_book() { return RoundBook::instance(); }

}  // namespace orvek::watch
