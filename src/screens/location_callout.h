#pragma once
// The location line under the minimap: where the player is, as a callout
// name of the current map. A wrong place is worse than none (it goes into
// the death analysis), so every read runs three recognition strategies and
// takes a callout only when two of them agree on it, after each text passed
// the spawn barriers, the site-letter gate and the mid-prefix gate.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_frame.h"

namespace orvek::screens {

/// The location line, as fractions of the frame (not a named screen region).
/// The name is centred over the minimap, one text line below the top edge:
/// a band across the whole corner also takes in the performance overlay
/// printed above it and the end of the score strip beside it, whose words
/// and portraits the engine reads into the line.
struct LocationLineRegion {
  static constexpr double x = 0.045;
  static constexpr double y = 0.014;
  static constexpr double w = 0.108;
  static constexpr double h = 0.03;
};

/// What one read collects across its strategies; dropped at its end.
struct LocationWorkLists {
  std::vector<std::string> raw;       // first 24 characters of every text looked at
  std::vector<std::string> accepted;  // full text of each strategy that gave a callout
};

/// The texts of the three strategies, in strategy order: plain at scale 1,
/// plain at scale 2, binarised at scale 2 with threshold 160.
using LocationStrategyTexts = std::array<std::optional<std::string>, 3>;

/// The canonical callout of the frame's location line on `map` (the match's
/// map as far as it is known; empty for none), or nothing. Watch thread.
[[nodiscard]] std::optional<std::string> read_location_callout(const capture::CaptureFrame& frame,
                                                               std::string_view map);

/// A callout that names a place. The line shows the side's spawn label
/// instead while the player is in spawn, which comes back as a callout only
/// with the spawn rejection switched off; the side sweeps look for that
/// label, so they need not run while the line names a place.
[[nodiscard]] bool names_a_place(std::string_view callout);

/// The three strategy texts of the frame (nothing where a strategy read nothing).
[[nodiscard]] LocationStrategyTexts recognize_location_line(const capture::CaptureFrame& frame);

/// The two-of-three decision over the strategy texts, with its log lines.
[[nodiscard]] std::optional<std::string> decide_location_callout(const LocationStrategyTexts& texts,
                                                                 std::string_view map);

/// One recognised text through the filters, the phrase cut, the
/// canonicalisation and the gates; records into `lists`.
[[nodiscard]] std::optional<std::string> location_from_ocr_text(std::string_view text, std::string_view map,
                                                                LocationWorkLists& lists);

/// The callouts of the texts that exist, in strategy order.
[[nodiscard]] std::vector<std::string> collect_location_candidates(const LocationStrategyTexts& texts,
                                                                   std::string_view map, LocationWorkLists& lists);

/// The accepted texts behind the winner, trimmed and cut to 40 characters,
/// where they differ from the winner other than in case.
[[nodiscard]] std::vector<std::string> agreeing_raw_texts(const std::vector<std::string>& accepted,
                                                          const std::vector<std::string>& callouts,
                                                          std::string_view winner);

}  // namespace orvek::screens
