/*
 * Checks the text that sums up score-reading cost and yield, and the counters behind it.
 * Recognition time booked per category and counted score events pile up in process-wide
 * singletons. A report prints them as differences from two baselines, one for the round and one
 * for the match. Each report moves the round baseline on, while a snapshot moves both, so the
 * order of counting, reporting and snapshotting decides what each block shows. Health counters go
 * another way: taking them also clears them.
 */
#include "ocr/score_stats.h"

#include <gtest/gtest.h>

#include "ocr/ocr_budget.h"

namespace orvek::ocr {
namespace {

class ScoreStatsTest : public ::testing::Test {
 protected:
  // The singletons outlive a test, so they are cleared on both sides: leftovers would shift the
  // exact totals expected here and in later tests.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    ScoreStats::instance().reset_for_test();
    OcrBudget::instance().reset_for_test();
  }
  // One recognition of `micros` under `category`.
  static void recognise(OcrProbeCategory category, std::uint64_t micros) {
    // The scope must be open when the time is booked, since the accounting call is given no
    // category itself.
    const ScopedOcrCategory scope(category);
    account_ocr_micros(micros);
  }
};

// With no OCR time at all the share has no divisor, so a dash stands in place of a percentage.
constexpr std::string_view kZeroBlock =
    "skor-serit OCR 0 cagri / 0 ms (- OCR suresi) → ham 0 · ★ 0 · ayristirma dar 0 genis 0 yarim 0 sayacsiz-yedek 0 · "
    "ret sayac-yok 0 dar-bos 0 genis-bos 0";

TEST_F(ScoreStatsTest, BlockPrintsTheCountersInTableOrderAndTheScoreShare) {
  ScoreStatValues values;
  // Score time is 412.7 of 667.7 ms in total, or 61.8 percent: the share rounds to 62 while the
  // milliseconds are cut to 412.
  values.categories[0] = {3, 412'700};
  values.categories[1] = {1, 95'000};
  values.categories[5] = {2, 160'000};
  // Distinct values 1 to 9 make two swapped counters show up in the text.
  for (std::size_t i = 0; i < kScoreCounterCount; ++i) values.counters[i] = i + 1;
  EXPECT_EQ(format_score_efficiency_block(values),
            "skor-serit OCR 3 cagri / 412 ms (%62 OCR suresi) → ham 1 · ★ 2 · ayristirma dar 3 genis 4 yarim 5 "
            "sayacsiz-yedek 6 · ret sayac-yok 7 dar-bos 8 genis-bos 9");
  EXPECT_EQ(format_score_efficiency_block(ScoreStatValues{}), kZeroBlock);
  values.categories = {};
  // Some OCR time but none of it for scores gives a real 0 percent, not the dash.
  values.categories[2] = {1, 10};
  EXPECT_NE(format_score_efficiency_block(values).find("(%0 OCR suresi)"), std::string::npos);
}

TEST_F(ScoreStatsTest, ReportsCoverTheRoundAndTheMatch) {
  // Before any baseline: both blocks show the totals since start, and the
  // match baseline becomes zero.
  recognise(OcrProbeCategory::score, 5'000);
  count_score(ScoreCounter::raw_pairs);
  recognise(OcrProbeCategory::banner, 5'000);
  const std::string first = score_efficiency_report(3, "banner");
  EXPECT_EQ(first,
            "[SKOR-VERIM] r3 kapanisi (banner) | round: skor-serit OCR 1 cagri / 5 ms (%50 OCR suresi) → ham 1 · ★ "
            "0 · ayristirma dar 0 genis 0 yarim 0 sayacsiz-yedek 0 · ret sayac-yok 0 dar-bos 0 genis-bos 0 | mac: "
            "skor-serit OCR 1 cagri / 5 ms (%50 OCR suresi) → ham 1 · ★ 0 · ayristirma dar 0 genis 0 yarim 0 "
            "sayacsiz-yedek 0 · ret sayac-yok 0 dar-bos 0 genis-bos 0 (D4h, yalniz olcum)");

  // Two reports in a row: the second round block is all zeros, the match block unchanged.
  const std::string second = score_efficiency_report(4, "score");
  // The first report moved the round baseline, and nothing was counted since.
  EXPECT_NE(second.find(std::string("round: ") + std::string(kZeroBlock) + " | mac: skor-serit OCR 1 cagri"),
            std::string::npos)
      << second;

  // A new match: both baselines move to now.
  snapshot_ocr_stats();
  // Only these 2 ms lie past the snapshot, so the share is 100 percent; the earlier banner time no
  // longer weighs in.
  recognise(OcrProbeCategory::score, 2'000);
  count_score(ScoreCounter::half_reads);
  const std::string third = score_efficiency_report(1, "timer");
  const std::string block =
      "skor-serit OCR 1 cagri / 2 ms (%100 OCR suresi) → ham 0 · ★ 0 · ayristirma dar 0 genis 0 yarim 1 "
      "sayacsiz-yedek 0 · ret sayac-yok 0 dar-bos 0 genis-bos 0";
  EXPECT_EQ(third, "[SKOR-VERIM] r1 kapanisi (timer) | round: " + block + " | mac: " + block +
                       " (D4h, yalniz olcum)");
}

TEST_F(ScoreStatsTest, DamagedBaselinesReportZerosAndStoreNothing) {
  recognise(OcrProbeCategory::score, 5'000);
  ScoreStats::instance().baselines.poison_for_test();
  // The 5 ms booked above stay out of both blocks: without readable baselines no difference is
  // formed.
  EXPECT_EQ(score_efficiency_report(2, "other"), "[SKOR-VERIM] r2 kapanisi (other) | round: " +
                                                     std::string(kZeroBlock) + " | mac: " + std::string(kZeroBlock) +
                                                     " (D4h, yalniz olcum)");
  snapshot_ocr_stats();
  EXPECT_TRUE(ScoreStats::instance().baselines.is_damaged());
}

TEST_F(ScoreStatsTest, HealthCountersAreTakenOnce) {
  count_score_read();
  count_score_read();
  count_score_pair();
  count_strip_timer_shape_hit(2);
  // An index outside the three slots is dropped, leaving the expected hits at 0, 0, 1.
  count_strip_timer_shape_hit(7);  // no such variant
  count_medium_after_wide_timer();
  EXPECT_EQ(take_score_health_counters(), (ScoreHealthCounters{2, 1, {0, 0, 1}, 1}));
  EXPECT_EQ(take_score_health_counters(), ScoreHealthCounters{});
}

}  // namespace
}  // namespace orvek::ocr
