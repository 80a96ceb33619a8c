#pragma once
// What the presentation-screen reader asks of the match and hands over while
// it reads: whether a round was counted yet, and the side and map the screen
// shows. The caller's link applies them at the moment the reader finds them,
// before the reader goes on to the player's own row.
//
// Watch thread, inside the caller's read.

#include <optional>
#include <string_view>

namespace orvek::screens {

class PresentationRecordLink {
 public:
  PresentationRecordLink() = default;
  PresentationRecordLink(const PresentationRecordLink&) = delete;
  PresentationRecordLink& operator=(const PresentationRecordLink&) = delete;
  virtual ~PresentationRecordLink() = default;

  /// No round of the match was counted yet (the map is taken only then).
  [[nodiscard]] virtual bool before_first_round() = 0;
  /// The side of the header ("attacking" or "defending") and, before the
  /// first round, a map named in the centre; `before_first_round` as the
  /// reader was told it.
  virtual void side_and_map_shown(std::optional<std::string_view> side, std::optional<std::string_view> map,
                                  bool before_first_round) = 0;
};

}  // namespace orvek::screens
