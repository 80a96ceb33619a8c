/*
 * Passes each event of the round-banner reader on to the banner notes, the side rule or the match
 * record through one stateless link object. Only the map is handled here, and it never replaces a
 * map already set.
 */
#include "detection/banner_record_link.h"

#include <string>

#include "core/log.h"
#include "detection/banner_notes.h"
#include "detection/match_context.h"
#include "detection/side_rules.h"

namespace orvek::detection {

namespace {

// The banner reader's own tag: the line belongs with its other lines.
constexpr std::string_view kBannerTag = "OCR-BANNER";

void fill_map_from_banner(std::string_view map) {
  if (!get_match_map().empty()) return;
  bool filled = false;
  (void)write_match_context([&](MatchContext& record) {
    // Tested again inside the write, since the map may have been set after the check above. If the
    // write does not run, `filled` stays false and nothing is logged.
    if (!record.map.empty()) return;
    record.map = std::string(map);
    filled = true;
  });
  if (filled) log::info(kBannerTag, "Map detected from banner text (fill-only): {}", map);
}

class RecordBannerLink final : public screens::BannerRecordLink {
 public:
  void match_point_title() override { note_match_point_banner(); }
  void half_time_title() override { note_half_time_banner(); }
  void buy_phase_banner(bool found, std::uint32_t round) override { note_banner_in_buy_phase(found, round); }
  void map_named(std::string_view map) override { fill_map_from_banner(map); }
  void spike_planted() override { latch_spike_planted(); }
  void side_hint(std::string_view side, bool notice_absent) override { side_from_banner(side, notice_absent); }
};

}  // namespace

screens::BannerRecordLink& banner_record_link() {
  static RecordBannerLink link;
  return link;
}

}  // namespace orvek::detection
