#pragma once
// Keeping the match in progress: whenever its report rows change (a round
// closed, an answer arrived, a score was repaired), the body the report
// queue would get is written to the report store, so a crash or a kill of
// the program loses at most the round in play. The next start queues what
// was left (the store's recovery). The report and every between-match reset
// forget it (the watch ports).

#include <cstdint>
#include <limits>

namespace orvek::watch {

class WatchPorts;

class MatchProgressKeeper {
 public:
  /// Writes the match's body when its rows changed since the last look and
  /// the match could be queued (known owner, a match id, not yet reported).
  /// Watch thread, once per tick.
  void every_tick(WatchPorts& ports);

 private:
  std::uint64_t seen_revision_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace orvek::watch
