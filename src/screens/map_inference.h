#pragma once
// When the map was never read from the HUD line or the loading screens, the
// callouts seen under the minimap still give it away: some names exist on
// one map only. Two different such callouts of the same map in a row name
// the map; a callout of another map in between starts over.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"

namespace orvek::screens {

struct MapSpecificCallout {
  std::string_view callout;  // lower case
  std::string_view map;      // as the log lines name it
};

inline constexpr auto MAP_SPECIFIC_CALLOUTS = std::to_array<MapSpecificCallout>({
    {"hookah", "Bind"},        {"showers", "Bind"},       {"lamps", "Bind"},         {"teleporter", "Bind"},
    {"bath", "Bind"},          {"hamam", "Bind"},         {"c long", "Haven"},       {"snowman", "Icebox"},
    {"kitchen", "Icebox"},     {"belt", "Icebox"},        {"tube", "Icebox"},        {"boiler", "Icebox"},
    {"mound", "Lotus"},        {"waterfall", "Lotus"},    {"silent drop", "Lotus"},  {"a root", "Lotus"},
    {"c waterfall", "Lotus"},  {"c mound", "Lotus"},      {"a stairs", "Lotus"},     {"sewer", "Split"},
    {"mail", "Split"},         {"vent", "Split"},         {"wine", "Ascent"},        {"catwalk", "Ascent"},
    {"pizza", "Ascent"},       {"dice", "Ascent"},        {"boathouse", "Ascent"},   {"pyramid", "Breeze"},
    {"chute", "Breeze"},       {"a dish", "Fracture"},    {"arcade", "Fracture"},    {"canteen", "Fracture"},
    {"a rope", "Fracture"},    {"dugout", "Pearl"},       {"flowers", "Pearl"},      {"b club", "Pearl"},
    {"mid plaza", "Pearl"},    {"mid shops", "Pearl"},    {"boba", "Sunset"},        {"a alley", "Sunset"},
    {"void", "Abyss"},         {"ascender", "Abyss"},     {"mid library", "Abyss"},  {"b gym", "Summit"},
    {"b trophy", "Summit"},    {"mid fountain", "Summit"}, {"a cave", "Summit"},     {"pocket", "Corrode"},
});
static_assert(MAP_SPECIFIC_CALLOUTS.size() == 48);

/// The lower-case map name once this callout confirms it (the second
/// different callout of one map in a row, and every further one), otherwise
/// nothing. Lower case because that is how every map comparison and
/// MatchContext spell map names.
[[nodiscard]] std::optional<std::string> infer_map_from_callouts(std::string_view callout);

/// Forgets the evidence (full match reset, and a new match's agent select).
void reset_map_inference();

/// The process-wide evidence. Lock order: `last_callout` is released before
/// `candidate` is taken; the two are never held together.
class MapInferenceState {
 public:
  static MapInferenceState& instance();

  core::Guarded<std::optional<std::string>> last_callout;  // key of the last counted callout
  core::Guarded<std::optional<std::string>> candidate;     // map name as logged
  std::atomic<std::uint32_t> evidence{0};

  void reset_for_test();

 private:
  MapInferenceState() = default;
};

}  // namespace orvek::screens
