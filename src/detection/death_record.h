#pragma once
// The death record of a round: where the player died, the direction the
// player faced, and the walk over recent frames that finds the place when no
// alive reading exists; plus the map a callout gives away. The game shows
// these only briefly and often after the fact, so the record is assembled
// from what was read before, at and after the death. A place is never taken
// from a spectator frame or guessed: without evidence it stays empty.
//
// Watch thread only; every write happens under the MatchContext write lock
// and a damaged lock makes these rules change nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/death_evidence.h"

namespace orvek::detection {

/// Copies the death moment's callout or the fresher alive sample into
/// death_location (never replacing one), and the damage direction into
/// death_direction when it was read fewer than 11 ticks before the death.
/// `cause`: "confirm", "late-rescue", "clutch-inferred" or "score-backup".
void build_death_record(std::string_view cause);

/// Logs the raw alive counts of the death and marks them as not measured
/// (the round keeps 0/0).
void log_death_detail(std::uint8_t allies_alive_raw, std::uint8_t enemies_alive_raw, std::string_view cause);

/// Infers and stores the map from a callout when no map is known yet. The
/// caller holds the write lock of `context`.
void fill_map_from_callout(MatchContext& context, const std::optional<std::string>& callout,
                           std::string_view source_label);

/// One buffered frame of the recent-frames ring, oldest first in the ring.
struct RingFrame {
  const capture::CaptureFrame* frame = nullptr;
  std::uint32_t tick = 0;  // live_round_ticks when it was taken
  FrameDeathState state = FrameDeathState::Unknown;
  /// The strip was read on the frame's own tick and showed no spectator sign.
  bool strip_clear = false;
  std::optional<std::uint64_t> age_ms;  // nothing when the instant is unknown
};

using LocationReader = std::function<std::optional<std::string>(const capture::CaptureFrame&)>;

/// What the ring walk reads with; the defaults are the real readers.
struct RingWalkReaders {
  StripReader strip;
  LocationReader location;
  std::function<bool()> engine_ready;
  /// The real spectator-strip and location readers and the OCR engine state.
  static RingWalkReaders standard();
};

/// For a death with no location at all: reads the callout from up to three
/// recent frames, newest first, that show neither the spectator strip nor
/// the combat report, and stores the first one found. Each buffered frame is
/// read at most once. The answer is the callout stored, if any.
std::optional<std::string> locate_death_by_ring_walk(std::span<const RingFrame> ring,
                                                     const RingWalkReaders& readers = RingWalkReaders::standard());

/// The frame's spectator strip (read afresh) shows a spectator sign.
[[nodiscard]] bool frame_shows_spectator(const capture::CaptureFrame& frame, const StripReader& reader);

/// Decimal text of a count.
[[nodiscard]] std::string format_count_text(std::uint64_t value);

}  // namespace orvek::detection
