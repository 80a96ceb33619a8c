#pragma once
// A new match that begins while the previous one was never reported. Two
// pieces of evidence are needed: the detection step wiped the match context
// on entering agent select while the report still held a scored round (and
// no suspended match was waiting), and the newly confirmed match's first
// committed score sits well behind what the old rounds had reached. Then the
// old match is reported on its own and everything starts over.

#include <cstdint>
#include <optional>
#include <string_view>

#include "coach/vision_facts.h"

namespace orvek::app {
class AppHandle;
}

namespace orvek::watch {

class WatchPorts;

/// The score total of the newest report row with a readable "A-B" score.
[[nodiscard]] std::optional<std::uint64_t> last_report_score_total();

class MatchBoundary {
 public:
  struct Frozen {
    coach::UiMatchContext context;
    std::uint64_t ledger_total = 0;
  };

  /// `watch_gen`: the loop's session; a boundary whose report outlives it
  /// leaves the newer session's records alone.
  MatchBoundary(app::AppHandle& app, WatchPorts& ports, std::uint64_t watch_gen = 0)
      : app_(app), ports_(ports), watch_gen_(watch_gen) {}

  /// The wipe counter as the loop starts; earlier wipes are no evidence.
  void start_session();
  /// Both evidence checks of one tick; `committed_score` as the detection step rendered it.
  void every_tick(std::string_view committed_score);

  [[nodiscard]] const std::optional<Frozen>& frozen() const { return frozen_; }

 private:
  void first_evidence();
  void second_evidence(std::string_view score);
  void declare(const Frozen& frozen, std::string_view first_score);

  app::AppHandle& app_;
  WatchPorts& ports_;
  std::uint64_t watch_gen_ = 0;
  std::uint32_t last_wipe_count_ = 0;
  std::optional<Frozen> frozen_;
};

}  // namespace orvek::watch
