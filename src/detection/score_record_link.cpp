#include "detection/score_record_link.h"

#include "core/clock.h"
#include "detection/counterless_title.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/score_latches.h"

namespace orvek::detection {

namespace {

class RecordScoreLink final : public ocr::ScoreReadLink {
 public:
  std::uint32_t committed_score_packed() override { return ScoreMarks::instance().committed_score_packed.load(); }
  std::uint32_t committed_high_score() override { return ScoreMarks::instance().committed_high_score.load(); }
  bool exchange_pixel_skip_logged() override { return detection::exchange_pixel_skip_logged(); }

  // The title where the counters stand is also what the recency test of the
  // match-end probe and the round's economy label ask about.
  void counterless_mode_title(std::uint64_t frame_id) override {
    detection_statics().mode_title_ms.store(static_cast<std::uint64_t>(core::monotonic_ms()));
    note_counterless_mode_title(frame_id);
  }
  void pair_confirmed(const ocr::ScorePair& pair) override { store_pixel_score(pair.first, pair.second); }
  void confirmed_pair_changed(const ocr::ScorePair& pair) override {
    (void)track_score_read_change(pair.first, pair.second);
  }
};

}  // namespace

ocr::ScoreReadLink& score_record_link() {
  static RecordScoreLink link;
  return link;
}

}  // namespace orvek::detection
