#pragma once
// The presentation screen between agent select and the first round: VS, map
// and mode in the centre, the two teams in a left and a right column of five
// rows, the player's own row glowing warm. The reader finds the own row,
// reads the player's name and agent from it, decides the side from the
// header text or else its colour, and hands side and (before the first
// round) map to its caller's link. Watch thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "screens/presentation_record_link.h"

namespace orvek::screens {

/// The player's agent from the own row, or nothing: no presentation screen,
/// no glowing row, or the row's agent unreadable or ambiguous. Side and map
/// are handed to `link` even when no agent is read.
[[nodiscard]] std::optional<std::string> read_presentation_screen(const capture::CaptureFrame& frame,
                                                                  PresentationRecordLink& link);

// --- the pixel rules, exposed for their tests ---

/// The own row's glow: R > 180, B <= 129, R - B > 70 and R >= G.
[[nodiscard]] constexpr bool is_row_glow_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r > 180 && b <= 129 && r - b > 70 && r >= g;
}
/// The attackers' colour of the side header.
[[nodiscard]] constexpr bool is_header_cyan_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int gb = g - b;
  return r <= 179 && g >= 131 && b >= 131 && g - r >= 36 && b - r >= 36 && gb < 80 && gb > -80;
}
/// The defenders' colour; only tested on pixels that are not cyan.
[[nodiscard]] constexpr bool is_header_red_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r >= 161 && g <= 159 && b <= 179 && r - g >= 46 && r - b >= 26;
}

enum class TeamColumn : std::uint8_t { left, right };
inline constexpr std::size_t kTeamRows = 5;
inline constexpr std::uint32_t kMinGlowPixels = 100;

struct RowGlowScan {
  /// Glowing pixels per column (left, right) and row (top to bottom).
  std::array<std::array<std::uint32_t, kTeamRows>, 2> counts{};
  TeamColumn column = TeamColumn::left;
  std::size_t row = 0;
  std::uint32_t best = 0;
  /// The best cell has at least kMinGlowPixels; ties keep the earlier cell
  /// (left before right, upper before lower).
  [[nodiscard]] bool found() const { return best >= kMinGlowPixels; }
};
[[nodiscard]] RowGlowScan scan_row_glow(const capture::CaptureFrame& frame);

struct HeaderColourCount {
  std::uint32_t cyan = 0;
  std::uint32_t red = 0;
};
/// Cyan and red pixels of the patch beside the side header.
[[nodiscard]] HeaderColourCount count_header_colours(const capture::CaptureFrame& frame);
inline constexpr std::uint32_t kHeaderColourThreshold = 30;
/// "attacking" for a clear cyan majority, "defending" for a clear red one.
[[nodiscard]] std::optional<std::string_view> side_from_header_colours(const HeaderColourCount& count);

/// The reader's own process-wide state: the calibration crops are written
/// once per run.
class PresentationMarks {
 public:
  static PresentationMarks& instance();
  std::atomic<bool> calibration_written{false};
  void reset_for_test() { calibration_written.store(false); }

 private:
  PresentationMarks() = default;
};

}  // namespace orvek::screens
