#pragma once
// The match information of an in-game tick: what the detection has read of
// the map, the mode, the side and the agent goes to the page once per change
// ("match-info-detected") and to the bridge's matchInfo slot on every tick
// that knows any of it. Watch thread only, except the announced key, which
// the watch start and the game-closed path empty.

#include <cstdint>
#include <string>

#include "core/json.h"
#include "services/report_sender.h"
#include "watch/announced_text.h"

namespace orvek::app {
class AppHandle;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

/// LAST_MATCH_INFO_KEY: "{watch_gen}#{payload}" of the last announcement.
class LastMatchInfoKey final : public AnnouncedText {
 public:
  [[nodiscard]] static LastMatchInfoKey& instance();

 private:
  LastMatchInfoKey() = default;
};

struct MatchInfo {
  std::string map;
  std::string mode;
  std::string side;
  std::string agent;

  [[nodiscard]] bool empty() const { return map.empty() && mode.empty() && side.empty() && agent.empty(); }
  /// {"agent","map","mode","side"}, empty texts included.
  [[nodiscard]] core::Json payload() const;
};

/// The match context's four texts, each through its own getter.
[[nodiscard]] MatchInfo read_match_info();

/// What the page is told of the match: the map, mode, side and agent the
/// player gave, each filled from the screen readings where none was given,
/// so the live view names the match as its report will.
[[nodiscard]] MatchInfo with_given_context(MatchInfo read, const services::ReportMatchContext& given);

/// Announces `info` when it is not empty: the event when the key changed,
/// the bridge slot every time.
void announce_match_info(app::AppHandle& app, app::DisplayControl& display, std::uint64_t watch_gen,
                         const MatchInfo& info);

}  // namespace orvek::watch
