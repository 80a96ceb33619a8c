/*
 * Turns the texts known about the match into one JSON payload and hands it to two receivers with
 * different rhythms. Readings come from the detection context, the player's own entries can
 * override them, and the result is announced: the page event is held back by a process-wide key,
 * while the bridge slot is rewritten on each non-empty call.
 */
#include "watch/match_info_stage.h"

#include <string>

#include "app/app_handle.h"
#include "app/neighbours.h"
#include "detection/match_context.h"

namespace orvek::watch {

LastMatchInfoKey& LastMatchInfoKey::instance() {
  static LastMatchInfoKey key;
  return key;
}

core::Json MatchInfo::payload() const { return {{"agent", agent}, {"map", map}, {"mode", mode}, {"side", side}}; }

MatchInfo read_match_info() {
  // The values follow the struct's declaration order; all four are strings, so a swapped pair
  // would still compile.
  return {detection::get_match_map(), detection::get_match_mode(), detection::get_match_side(),
          detection::get_match_agent()};
}

MatchInfo with_given_context(MatchInfo read, const services::ReportMatchContext& given) {
  const auto prefer = [](std::string& field, const std::string& value) {
    // An empty entry means not given and keeps the reading.
    if (!value.empty()) field = value;
  };
  prefer(read.map, given.map);
  prefer(read.mode, given.mode);
  prefer(read.side, given.side);
  prefer(read.agent, given.agent);
  return read;
}

void announce_match_info(app::AppHandle& app, app::DisplayControl& display, std::uint64_t watch_gen,
                         const MatchInfo& info) {
  if (info.empty()) return;
  const core::Json payload = info.payload();
  std::string text = core::dump_json(payload);
  // The generation in the key: a new session announces the same match again.
  if (LastMatchInfoKey::instance().replace_if_changed(std::to_string(watch_gen) + "#" + text)) {
    (void)app.emit_all("match-info-detected", payload);
  }
  // Moved only after the key was built from the same text.
  display.set_bridge_slot(app::BridgeSlot::match_info, std::move(text));
}

}  // namespace orvek::watch
