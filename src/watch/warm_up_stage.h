#pragma once
// The warm-up of a newly recognised match: once the agent and the map are
// known (the agent locked in, or the match in its rounds), one warm-up
// request lets the web service prepare before round 1. At most one per ten
// minutes per process, one per (map, agent) in a session, never before the
// match has its id and never without a login. The request runs on a thread
// of its own; the tick never waits for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capture/capture_frame.h"
#include "detection/game_state.h"

namespace orvek::watch {

class WatchPorts;
struct MatchInfo;

inline constexpr std::int64_t kWarmUpIntervalMs = 600'000;

/// What the warm-up thread gets: owned copies and one reference to the frame.
struct WarmUpRequest {
  std::string map;
  std::string agent;
  std::string token;
  std::optional<std::string> match_id;
  std::shared_ptr<const capture::CaptureFrame> frame;
};

/// LAST_WARMUP_AT: Unix ms of the last warm-up started, 0 never; kept for the
/// life of the process.
class WarmUpStatics {
 public:
  [[nodiscard]] static WarmUpStatics& instance();
  std::atomic<std::int64_t> last_warmup_at{0};
  void reset_for_test() { last_warmup_at.store(0); }

 private:
  WarmUpStatics() = default;
};

class WarmUpStage {
 public:
  explicit WarmUpStage(WatchPorts& ports) : ports_(ports) {}

  /// `frame` is nothing when this tick's frame may not leave the machine.
  void every_tick(const detection::DetectionTickResult& result, const MatchInfo& info,
                  const std::shared_ptr<const capture::CaptureFrame>& frame);

 private:
  WatchPorts& ports_;
  /// Map and agent of the last attempt that passed the time and match-id gates.
  std::optional<std::pair<std::string, std::string>> warmup_pair_;
};

}  // namespace orvek::watch
