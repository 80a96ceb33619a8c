#pragma once
// Scripted seams of the detection step: readings set per tick instead of
// text recognition, and rules that record what the step asked of them. The
// scripted rules forward to the real rules unless a test scripts an answer,
// so the record and the counters move as they do in the program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detection/detection_seams.h"

namespace orvek::detection {

class ScriptedReaders : public DetectionReaders {
 public:
  /// The score reading of the next read; nothing read when absent.
  std::optional<ocr::ScorePairReading> score;
  std::optional<ocr::StripTimerSnapshot> timer;

  std::vector<std::uint64_t> epochs_set;
  /// The cache key each score read saw.
  std::vector<std::uint64_t> epochs_at_read;
  std::uint64_t epoch = 0;
  std::uint32_t epoch_clears = 0;
  std::uint32_t exemptions = 0;

  ocr::ScorePairReading read_score_pair(const capture::CaptureFrame&) override {
    epochs_at_read.push_back(epoch);
    return score.value_or(ocr::ScorePairReading{});
  }
  std::optional<ocr::StripTimerSnapshot> round_timer_snapshot() override { return timer; }
  void set_score_cache_epoch(std::uint64_t value) override {
    epoch = value;
    epochs_set.push_back(value);
  }
  void clear_score_cache_epoch() override {
    epoch = 0;
    ++epoch_clears;
  }
  void open_score_strip_exemption() override { ++exemptions; }

  /// A raw pair, or one the reader's stability gate confirmed.
  void read(std::uint32_t left, std::uint32_t right, bool confirmed) {
    ocr::ScorePairReading reading;
    reading.raw = ocr::ScorePair{left, right};
    if (confirmed) reading.confirmed = reading.raw;
    score = reading;
  }
};

class ScriptedRules : public RealDetectionRules {
 public:
  std::optional<std::uint8_t> match_end_verdict;
  std::optional<ScoreFinal> score_final;
  std::optional<std::uint32_t> last_round;
  std::optional<std::string> stage;
  bool side_pending = false;

  std::vector<std::uint32_t> side_rounds;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> offers;
  std::uint32_t match_end_checks = 0;

  std::uint8_t check_match_end_by_score() override {
    ++match_end_checks;
    return match_end_verdict ? *match_end_verdict : RealDetectionRules::check_match_end_by_score();
  }
  ScoreFinal end_match_if_score_final() override {
    return score_final ? *score_final : RealDetectionRules::end_match_if_score_final();
  }
  std::uint32_t final_round_count(GameState phase, bool ends, std::uint32_t total) override {
    return last_round ? *last_round : RealDetectionRules::final_round_count(phase, ends, total);
  }
  void reconcile_side_with_ocr(std::uint32_t round) override { side_rounds.push_back(round); }
  bool side_reconcile_pending() override { return side_pending; }
  std::uint8_t apply_score_change(std::uint32_t left, std::uint32_t right) override {
    offers.emplace_back(left, right);
    return RealDetectionRules::apply_score_change(left, right);
  }
  std::string round_stage_of() override { return stage ? *stage : RealDetectionRules::round_stage_of(); }
};

}  // namespace orvek::detection
