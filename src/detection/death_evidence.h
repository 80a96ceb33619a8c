#pragma once
// The spectating and health signals of a live round: the spectator strip
// read once per tick, the spectating tests on its text, the health reading
// behind the aspect-ratio gate, the revive rule that withdraws a death when
// the spectator view goes away and live health returns, and the weak
// spectator mark. The detection step decides when each runs and what a
// positive signal does. Watch thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "ocr/observer_strip.h"

namespace orvek::detection {

using StripReader = std::function<ocr::SpectatorStripReading(const capture::CaptureFrame&)>;
using HpReader = std::function<std::optional<std::uint8_t>(const capture::CaptureFrame&)>;

struct StripText {
  std::string text;
  std::string status;  // the reader's "ok", "garbage", "overlay" or "ocr-yok"
  friend bool operator==(const StripText&, const StripText&) = default;
};

/// The spectator strip of one tick: read at most once, whatever asks for it.
/// A failed read stays failed for the rest of the tick.
class StripCell {
 public:
  explicit StripCell(StripReader reader = ocr::read_spectator_strip) : reader_(std::move(reader)) {}

  [[nodiscard]] bool is_read() const { return read_; }
  /// A copy of the tick's strip text; reads the frame the first time only.
  [[nodiscard]] std::optional<StripText> get(const capture::CaptureFrame& frame);

 private:
  StripReader reader_;
  bool read_ = false;
  std::optional<StripText> value_;
};

struct HpReading {
  bool ok = false;
  std::uint8_t hp = 0;
  friend bool operator==(const HpReading&, const HpReading&) = default;
};

/// The health reading of one tick, gated once and then reused.
class HpCell {
 public:
  explicit HpCell(HpReader reader);
  HpCell();

  [[nodiscard]] const std::optional<HpReading>& stored() const { return value_; }
  void store(HpReading reading) { value_ = reading; }
  [[nodiscard]] std::optional<std::uint8_t> read_raw(const capture::CaptureFrame& frame) const { return reader_(frame); }

 private:
  HpReader reader_;
  std::optional<HpReading> value_;
};

/// The frame's width-to-height class; the variant names are what the logs print.
enum class AspectProfile : std::uint8_t { W16x9, W16x10, S4x3, U21x9, Other };
[[nodiscard]] AspectProfile classify_aspect(std::uint32_t width, std::uint32_t height) noexcept;
[[nodiscard]] std::string_view aspect_profile_name(AspectProfile profile) noexcept;

/// The strip text of this tick (cached in the cell).
[[nodiscard]] std::optional<StripText> cached_strip_text(StripCell& cell, const capture::CaptureFrame& frame);

/// Spectate words or an ally agent's name on the strip.
[[nodiscard]] bool is_spectating_now(StripCell& cell, const capture::CaptureFrame& frame);

/// The switch-player prompt on the strip.
[[nodiscard]] bool strip_shows_spectate(StripCell& cell, const capture::CaptureFrame& frame);

/// Spectate words, the switch-player prompt or an ally agent's name in a
/// strip text the caller already holds.
[[nodiscard]] bool strip_text_shows_spectator(std::string_view text);

/// Whether a health reading counts as alive, with the reading passed through.
/// A failed read and a reading of 0 never count (0 is death evidence, not
/// life), nor one taken while the strip shows the switch-player prompt.
struct AliveVerdict {
  bool alive = false;
  std::uint8_t hp = 0;
  friend bool operator==(const AliveVerdict&, const AliveVerdict&) = default;
};
[[nodiscard]] AliveVerdict read_strip_spectate_words(bool hp_ok, std::uint8_t hp, StripCell& cell,
                                                     const capture::CaptureFrame& frame);

/// A teammate's agent name in the text (names of 4 bytes or more; a text of 3
/// characters or fewer never matches; a damaged list answers false).
[[nodiscard]] bool is_ally_agent_name(std::string_view text);

/// Health through the aspect gate: off 16:9 a reading counts only once a
/// reading of exactly 100 proved the crop at this frame size
/// (ORVEK_GEOM_GATE=0 turns the gate off). Cached in the cell, so the frame
/// is read at most once per tick whatever the outcome.
[[nodiscard]] HpReading read_hp_with_aspect_check(HpCell& cell, const capture::CaptureFrame& frame);

/// The revive rule, on even LiveRound ticks while the death is latched: after
/// 30 evaluated frames without a spectator sign and 16 ticks since the death,
/// a live health reading clears the death; after 90 such frames it is
/// cleared even without one. A frame whose strip could not be read only
/// counts; the rule judges on frames with readable strip text.
void suppress_revive_death(const std::optional<StripText>& strip, HpCell& cell, const capture::CaptureFrame& frame);

/// The switch-player prompt when the strict tests missed; the first mark of a
/// round is logged and turns the clutch veto off for the round.
[[nodiscard]] bool weak_spectator_mark(const std::optional<StripText>& strip, bool strict_hit);

/// "Some(87)" or "None", as the health lines print a reading.
[[nodiscard]] std::string hp_reading_text(const HpReading& reading);

}  // namespace orvek::detection
