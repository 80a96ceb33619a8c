#pragma once
// The score rules on a clean record and the test clock: every score latch,
// candidate and sync counter back to its start, and a way to replay a table
// of offers frame by frame.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detection/game_state.h"
#include "detection/record_fixture.h"
#include "detection/round_sync.h"
#include "detection/score_latches.h"
#include "detection/score_policy.h"
#include "detection/score_recovery.h"
#include "ocr/ocr_budget.h"
#include "ocr/score_strip_reader.h"
#include "services/switches.h"

namespace orvek::detection {

inline void reset_score_rules_for_test() {
  ScoreRecoveryState::instance().reset_for_test();
  ScorePolicyState::instance().reset_for_test();
  RoundSyncState::instance().reset_for_test();
  RoundDriftMarks::instance().reset_for_test();
  ScoreLatchState::instance().reset_for_test();
  ocr::ScoreStripState::instance().reset_for_test();
  ocr::OcrBudget::instance().reset_for_test();
}

/// One offer of a replayed table: the match frame it is read on, the time
/// since the previous offer, the pair, and what must follow.
struct Offer {
  std::uint32_t frame = 0;
  std::int64_t after_ms = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint8_t verdict = kScoreRejected;
  ScorePair committed_after;
  ScoreSource source = ScoreSource::Ocr;
};

class ScoreRulesTest : public RecordTest {
 protected:
  ScoreRulesTest() { reset_score_rules_for_test(); }
  ~ScoreRulesTest() override { reset_score_rules_for_test(); }

  /// One table row starts from a clean record and clean score rules, and
  /// with the switches read again when `reread_switches` (its own env).
  void start_case(bool reread_switches = false) {
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    if (reread_switches) services::reset_switches_for_test();
    logs_.clear();
  }

  static DetectionStatics& statics() { return detection_statics(); }
  static void set_frame(std::uint32_t frame) { statics().match_frame_count.store(frame); }
  static void set_rounds(std::uint32_t rounds) { statics().round_count.store(rounds); }
  static std::uint32_t rounds() { return statics().round_count.load(); }

  /// A match in progress: mode, committed score (latched like a real
  /// commit), the counter at its total and a frame count past the young-match gate.
  void start_at(std::string mode, ScorePair committed) {
    edit([&](MatchContext& c) {
      c.mode = mode;
      c.committed_score = committed;
      c.previous_score = committed;
    });
    latch_committed_score(committed.left, committed.right);
    set_rounds(committed.left + committed.right);
    set_frame(100);
  }

  static std::optional<ScorePair> committed() { return record().committed_score; }

  /// Adds ledger rows with unknown results.
  void add_unknown_rounds(std::vector<std::uint32_t> rounds) {
    edit([&](MatchContext& c) {
      for (const auto r : rounds) {
        RoundRecord record;
        record.round_index = r;
        c.round_ledger.push_back(record);
      }
    });
  }

  static std::optional<bool> result_of(std::uint32_t round) {
    for (const auto& r : record().round_ledger) {
      if (r.round_index == round) return r.result_known ? std::optional<bool>(r.won) : std::nullopt;
    }
    return std::nullopt;
  }

  void play(const std::vector<Offer>& offers) {
    for (std::size_t i = 0; i < offers.size(); ++i) {
      const Offer& o = offers[i];
      SCOPED_TRACE("offer " + std::to_string(i) + ": " + std::to_string(o.left) + "-" + std::to_string(o.right) +
                   " frame " + std::to_string(o.frame));
      advance_ms(o.after_ms);
      set_frame(o.frame);
      EXPECT_EQ(apply_score_change(o.left, o.right, o.source), o.verdict);
      EXPECT_EQ(committed(), std::optional<ScorePair>(o.committed_after));
    }
  }
};

}  // namespace orvek::detection
