#pragma once
// The loading screen before a match: the map's name in large letters near
// the top centre, the side label at the top left, the mode under the map
// name and the player's team down the left. A loading screen whose side and
// team were read but whose map title was not is reported once per match, and
// the time of that sighting is left for the presentation-screen reader.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_frame.h"

namespace orvek::ocr {

struct LoadingScreenReading {
  std::vector<std::string_view> allies;  // entries of AGENT_NAMES, in that order
  std::optional<std::string> map;        // one of MAP_NAMES
  std::optional<std::string> side;       // "attacking" or "defending"
  std::optional<std::string> mode;       // a mode key of detect_game_mode
  std::optional<std::string> self_agent;  // the agent beside the player's own name
  friend bool operator==(const LoadingScreenReading&, const LoadingScreenReading&) = default;
};

/// Why the map title region gave no usable text.
enum class MapRegionClass : std::uint8_t { empty, blank, garbage, overlay };
/// "EMPTY", "BLANK", "GARBAGE", "OVERLAY".
[[nodiscard]] std::string_view map_region_class_name(MapRegionClass value);

/// Takes the text of a map-title region that named no map, at the moment it
/// is read: the round banner of a match already running shows in the same
/// place.
using UnplacedTitleHandoff = std::function<void(std::string_view text)>;

/// What the loading screen shows; nothing when neither map nor side was
/// read, or when the map is missing and no ally agent was read. Watch thread.
[[nodiscard]] std::optional<LoadingScreenReading> read_loading_screen(const capture::CaptureFrame& frame,
                                                                      const UnplacedTitleHandoff& unplaced_title);

/// The first map name, in vocabulary order, held by the folded text or by
/// that text without blanks ("hav en").
[[nodiscard]] std::optional<std::string> find_loading_map_name(std::string_view folded);

/// The two process-wide marks of the map-title miss report.
class LoadingScreenMarks {
 public:
  static LoadingScreenMarks& instance();

  /// LOADING_MAP_MISS_REPORTED: the report fired since the last full reset.
  std::atomic<bool> map_miss_reported{false};
  /// LOADING_SCREEN_VERIFIED_AT: process-clock ms of the reported sighting; 0 for none.
  std::atomic<std::int64_t> verified_at{0};

  /// The full match reset: no report yet, no sighting.
  void clear() {
    map_miss_reported.store(false);
    verified_at.store(0);
  }
  /// The sighting's time, leaving none behind (0 when there was none).
  [[nodiscard]] std::int64_t take_verified_at() { return verified_at.exchange(0); }
  void reset_for_test() { clear(); }

 private:
  LoadingScreenMarks() = default;
};

}  // namespace orvek::ocr
