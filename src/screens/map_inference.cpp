/*
 * Counts evidence for one map across calls and gives the map's name once two pieces have come in.
 * A callout is trimmed and lower-cased, looked up in the table, compared with the last counted
 * one, and then either supports the candidate map or replaces it. The evidence sits in one
 * process-wide object and lasts until reset_map_inference clears it.
 */
#include "screens/map_inference.h"

#include <algorithm>

#include "core/log.h"
#include "ocr/unicode_text.h"
#include "screens/callout_log.h"

namespace orvek::screens {
namespace {

std::optional<std::string_view> map_proven_by(std::string_view key) {
  const auto row = std::find_if(MAP_SPECIFIC_CALLOUTS.begin(), MAP_SPECIFIC_CALLOUTS.end(),
                                [&](const MapSpecificCallout& r) { return r.callout == key; });
  if (row == MAP_SPECIFIC_CALLOUTS.end()) return std::nullopt;
  return row->map;
}

/// True when `key` is new evidence, i.e. not the callout counted last. A
/// damaged lock skips the test and lets the call go on.
bool note_new_callout(const std::string& key) {
  auto& last = MapInferenceState::instance().last_callout;
  if (last.is_damaged()) return true;
  return last.write([&](std::optional<std::string>& value) {
    if (value == key) return false;
    value = key;
    return true;
  });
}

/// What one supporting callout did to the candidate, logged after the lock.
struct Step {
  enum class Kind { first, conflict, support };
  Kind kind;
  std::string previous;  // the candidate before a conflict
  std::uint32_t count;
};

}  // namespace

MapInferenceState& MapInferenceState::instance() {
  static MapInferenceState state;
  return state;
}

void MapInferenceState::reset_for_test() {
  last_callout.reset_for_test();
  candidate.reset_for_test();
  evidence.store(0);
}

std::optional<std::string> infer_map_from_callouts(std::string_view callout) {
  const std::string key = ocr::lower_case_full(ocr::trim_white_space(callout));
  if (key.empty()) return std::nullopt;
  const std::optional<std::string_view> map = map_proven_by(key);
  // The table test comes first, so a callout that proves no map is never stored as the last one:
  // hookah, a name outside the table, then hookah again still counts once.
  if (!map || !note_new_callout(key)) return std::nullopt;

  MapInferenceState& state = MapInferenceState::instance();
  if (state.candidate.is_damaged()) return std::nullopt;
  const Step step = state.candidate.write([&](std::optional<std::string>& candidate) {
    if (!candidate || *candidate != *map) {
      Step restart{candidate ? Step::Kind::conflict : Step::Kind::first, candidate.value_or(""), 1};
      candidate = std::string(*map);
      // The conflicting callout is itself the first evidence for the new map, so wine after hookah
      // and showers leaves Ascent at 1, not 0.
      state.evidence.store(1);
      return restart;
    }
    return Step{Step::Kind::support, *candidate, state.evidence.fetch_add(1) + 1};
  });

  const std::string shown_key = callout_for_log(key);
  switch (step.kind) {
    case Step::Kind::first:
      log::info("map-infer", "ilk kanıt: '{}' → aday '{}' (1/2)", shown_key, *map);
      return std::nullopt;
    case Step::Kind::conflict:
      log::info("map-infer", "çelişki: '{}' → '{}' (callout: '{}'), sayaç sıfırlandı", step.previous, *map, shown_key);
      return std::nullopt;
    case Step::Kind::support:
      break;
  }
  // The first callout stores 1, so a support normally gives 2 or more; it gives 1 when a reset has
  // zeroed the count but not yet cleared the candidate.
  if (step.count < 2) {
    log::info("map-infer", "aday '{}' doğrulanıyor ({}/2, callout: '{}')", *map, step.count, shown_key);
    return std::nullopt;
  }
  log::info("map-infer", "✅ harita '{}' KESİNLEŞTİ ({} farklı özgü callout, son: '{}')", *map, step.count, shown_key);
  return ocr::lower_case_ascii(*map);
}

void reset_map_inference() {
  MapInferenceState& state = MapInferenceState::instance();
  state.evidence.store(0);
  state.candidate.assign(std::nullopt);
  // Without this, the last callout of the old match would be refused as a repeat in the new one.
  state.last_callout.assign(std::nullopt);
}

}  // namespace orvek::screens
