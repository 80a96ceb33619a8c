#pragma once
// What the round-banner reader hands over while it reads: the buy-phase,
// match-point and half-end titles, the map a banner names, the spike plant
// and the side a banner implies. The caller's link applies them to the match
// at the moment the reader finds them, so its log lines stand where they
// belong among the reader's.
//
// Watch thread, inside the caller's read.

#include <cstdint>
#include <string_view>

namespace orvek::screens {

class BannerRecordLink {
 public:
  BannerRecordLink() = default;
  BannerRecordLink(const BannerRecordLink&) = delete;
  BannerRecordLink& operator=(const BannerRecordLink&) = delete;
  virtual ~BannerRecordLink() = default;

  /// A match-point title.
  virtual void match_point_title() = 0;
  /// A half-end title.
  virtual void half_time_title() = 0;
  /// Every banner read: whether it held buy-phase words or a round number,
  /// and that round (0 for none).
  virtual void buy_phase_banner(bool found, std::uint32_t round) = 0;
  /// A map the banner names (one of the map names); the match's map is
  /// filled only while it is empty.
  virtual void map_named(std::string_view map) = 0;
  virtual void spike_planted() = 0;
  /// "attacking" or "defending"; `notice_absent` when the banner held no
  /// spike-carrier notice.
  virtual void side_hint(std::string_view side, bool notice_absent) = 0;
};

}  // namespace orvek::screens
