#include "ocr/score_pair_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <span>

#include "detection/match_reset.h"
#include "detection/score_record_link.h"
#include "fixtures/score_digits.h"
#include "ocr/score_reader_rig.h"

namespace orvek::ocr {
namespace {

using Pair = std::optional<ScorePair>;

class ScorePairReaderTest : public test::ScoreReaderTest {
 protected:
  static const capture::CaptureFrame& digits(std::uint8_t left, std::uint8_t right) {
    static std::map<int, capture::CaptureFrame> frames;
    auto [it, fresh] = frames.try_emplace(left * 10 + right);
    if (fresh) it->second = fixtures::score_digits_frame(1920, 1080, left, right);
    return it->second;
  }
  static const capture::CaptureFrame& blank() {
    // No glyph above 3; small, since the strip path only needs some frame.
    static const capture::CaptureFrame frame = fixtures::score_digits_frame(640, 360, 9, 9);
    return frame;
  }
};

TEST_F(ScorePairReaderTest, StabilityGateConfirmsAPairReadFor1200Ms) {
  struct Step {
    const char* name;
    std::int64_t advance_ms;
    std::uint8_t left, right;
    bool confirmed;
    std::size_t star_lines;  // "★ l-r" lines so far for this pair
  };
  const Step steps[] = {
      {"first read", 0, 2, 1, false, 0},
      {"1.1 s later", 1100, 2, 1, false, 0},
      {"1.2 s after the first", 100, 2, 1, true, 1},
      {"later reads confirm at once, logged once", 500, 2, 1, true, 1},
      {"another pair restarts", 100, 2, 2, false, 0},
      {"1199 ms into it", 1199, 2, 2, false, 0},
      {"1200 ms into it", 1, 2, 2, true, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    advance_ms(s.advance_ms);
    const ScorePairReading reading = read_score_pair(digits(s.left, s.right), detection::score_record_link());
    const ScorePair pair{s.left, s.right};
    EXPECT_EQ(reading.raw, Pair(pair));
    EXPECT_EQ(reading.confirmed, s.confirmed ? Pair(pair) : std::nullopt);
    EXPECT_EQ(logs_.count(fmt::format("[OCR-SCORE] ★ {}-{} (stability-confirmed ≥1200ms)", s.left, s.right)),
              s.star_lines);
  }
  EXPECT_EQ(recognitions(), 0u);  // all of it on the pixel path
  EXPECT_EQ(counter(ScoreCounter::raw_pairs), 7u);
  EXPECT_EQ(counter(ScoreCounter::confirmed_pairs), 3u);
  const auto& marks = detection::ScoreMarks::instance();
  EXPECT_EQ(marks.last_read_packed.load(), detection::pack_score(2, 2));
  EXPECT_EQ(marks.last_read_round_count.load(), 0u);
  EXPECT_EQ(marks.pending_observation.load(), detection::pack_score(2, 2));
}

TEST_F(ScorePairReaderTest, ConfirmedPairNeverOfferedIsReportedWhenTheNextOneArrives) {
  const auto confirm = [&](std::uint8_t l, std::uint8_t r) {
    (void)read_score_pair(digits(l, r), detection::score_record_link());
    advance_ms(kScoreStableMs);
    ASSERT_TRUE(read_score_pair(digits(l, r), detection::score_record_link()).confirmed);
  };
  confirm(1, 0);
  confirm(1, 1);
  EXPECT_TRUE(logs_.contains("[SCORE-OBS] ★ 1-0 karar politikasına HİÇ sunulmadı (sessiz; commit -, durum "
                             "QueueOrLobby, sayaç 0) — yeni ★ 1-1"));
  // Once the pending pair is the committed one it is not reported.
  commit(1, 1);
  logs_.clear();
  confirm(2, 1);
  EXPECT_EQ(logs_.count("[SCORE-OBS]"), 0u);
}

TEST_F(ScorePairReaderTest, PixelPathOnlyWhileTheCommittedScoreIsAtMostThree) {
  constexpr std::string_view kSkip =
      "[OCR-SCORE] pixel path skipped — committed side >3 (0-3 sozlugu bu rejimde gecersiz)";
  struct Step {
    const char* name;
    std::uint32_t committed_left, committed_right;
    Pair raw;
    std::size_t recognitions;  // in this step
    std::size_t skip_lines;    // so far
  };
  const Step steps[] = {
      {"3-2: pixel digits read 2-1", 3, 2, ScorePair{2, 1}, 0, 0},
      {"4-1: the strip answers and the skip is logged", 4, 1, ScorePair{7, 1}, 1, 1},
      {"still above 3: logged once only", 4, 2, ScorePair{7, 1}, 1, 1},
      {"3-3 re-arms the log", 3, 3, ScorePair{2, 1}, 0, 1},
      {"5-1: logged again", 5, 1, ScorePair{7, 1}, 1, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    commit(s.committed_left, s.committed_right);
    if (s.recognitions != 0) engine().then_text("7 1:32 1");
    const std::size_t before = recognitions();
    EXPECT_EQ(read_score_pair(digits(2, 1), detection::score_record_link()).raw, s.raw);
    EXPECT_EQ(recognitions() - before, s.recognitions);
    EXPECT_EQ(logs_.count(kSkip), s.skip_lines);
  }
}

TEST_F(ScorePairReaderTest, OneDigitOnlyFallsBackToTheStrip) {
  capture::CaptureFrame frame = fixtures::score_digits_frame(1920, 1080, 9, 9);
  fixtures::paint_block_glyph(frame, fixtures::block_digit_rows(1), 836, 58, 5);  // the left box only
  engine().then_text("1 1:32 0");
  EXPECT_EQ(read_score_pair(frame, detection::score_record_link()).raw, Pair(ScorePair{1, 0}));
  EXPECT_EQ(recognitions(), 1u);

  drop_engine();
  EXPECT_EQ(read_score_pair(frame, detection::score_record_link()), ScorePairReading{});
}

// The engine reading one figure shown on both sides as two ("3 5" of a 5-5
// on a 1600-column frame): one of the two is misread, and the pair is no
// reading. Figures of two shapes, or one figure read once, stand.
TEST_F(ScorePairReaderTest, TwoFiguresOfOneShapeReadAsTwoAreNoReading) {
  commit(4, 1);  // the strip, not the pixel digits
  struct Case {
    std::uint8_t left, right;  // drawn
    const char* text;          // read
    Pair raw;
  };
  const Case cases[] = {
      {3, 3, "2 1:32 3", std::nullopt},
      {3, 3, "2 1:32 3", std::nullopt},  // refused again: a refused pair is not the last read
      {3, 3, "3 1:32 3", ScorePair{3, 3}},
      {3, 2, "3 1:32 2", ScorePair{3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine().then_text(c.text);
    EXPECT_EQ(read_score_pair(digits(c.left, c.right), detection::score_record_link()).raw, c.raw);
  }
  EXPECT_EQ(logs_.count("[OCR-SCORE] 2-3 read from two figures of one shape (overlap 1.00) — no reading"), 2u);
}

// The HUD's 1 is its one narrow figure: a 1 read off a wide blob, or a
// figure such as a 4 read off a 1's blob, is no reading. A 0, 7 or 8 may
// stand on a narrow arc of itself, so a narrow blob leaves those be.
TEST_F(ScorePairReaderTest, AFigureItsBlobsWidthBeliesIsNoReading) {
  commit(4, 1);  // the strip, not the pixel digits
  capture::CaptureFrame wide = fixtures::score_digits_frame(1920, 1080, 9, 3);
  fixtures::paint_glyph_in_region(wide, "score_win_left", fixtures::block_wide_blob_rows());
  struct Case {
    const capture::CaptureFrame* frame;
    const char* text;
    Pair raw;
  };
  const Case cases[] = {
      {&digits(2, 1), "2 1:32 4", std::nullopt},  // a 4 on the 1's blob
      {&digits(2, 1), "2 1:32 1", ScorePair{2, 1}},
      {&digits(1, 2), "3 1:32 2", std::nullopt},  // and a 3
      {&digits(1, 2), "1 1:32 2", ScorePair{1, 2}},
      {&wide, "1 1:32 3", std::nullopt},  // a 1 on a blob as wide as a 0
      {&wide, "0 1:32 3", ScorePair{0, 3}},
      {&digits(1, 2), "0 1:32 2", ScorePair{0, 2}},  // a 0's arc may be as narrow as a 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine().then_text(c.text);
    EXPECT_EQ(read_score_pair(*c.frame, detection::score_record_link()).raw, c.raw);
  }
  EXPECT_EQ(logs_.count("[OCR-SCORE] 2-4: the 4 stands on a figure 0.25 of its height wide — no reading"), 1u);
}

// A box that shows two figures of one shape holds a score of two figures:
// the engine's lone figure there was read short.
TEST_F(ScorePairReaderTest, OneFigureReadFromABoxOfTwoIsNoReading) {
  commit(4, 1);  // the strip, not the pixel digits
  capture::CaptureFrame eleven = fixtures::score_digits_frame(1920, 1080, 9, 2);
  fixtures::paint_glyph_in_region(eleven, "score_win_left", fixtures::block_digit_rows(1), -3);
  fixtures::paint_glyph_in_region(eleven, "score_win_left", fixtures::block_digit_rows(1), 3);
  struct Case {
    const char* text;
    Pair raw;
  };
  const Case cases[] = {
      {"1 1:32 2", std::nullopt},
      {"11 1:32 2", ScorePair{11, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine().then_text(c.text);
    EXPECT_EQ(read_score_pair(eleven, detection::score_record_link()).raw, c.raw);
  }
  EXPECT_EQ(logs_.count("[OCR-SCORE] 1-2: the 1 stands beside a figure of its shape — two figures, no reading"), 1u);
}

// The HUD's 6 closes a ring in its lower half and its 4 is open: a 6 read
// off an open figure is another figure misread.
TEST_F(ScorePairReaderTest, ASixReadOffAFigureWithNoRingIsNoReading) {
  commit(4, 1);  // the strip, not the pixel digits
  const auto left_showing = [](std::span<const std::string_view> rows) {
    capture::CaptureFrame frame = fixtures::score_digits_frame(1920, 1080, 9, 2);
    fixtures::paint_glyph_in_region(frame, "score_win_left", rows);
    return frame;
  };
  const capture::CaptureFrame four = left_showing(fixtures::block_open_four_rows());
  const capture::CaptureFrame six = left_showing(fixtures::block_six_rows());
  struct Case {
    const capture::CaptureFrame* frame;
    const char* text;
    Pair raw;
  };
  const Case cases[] = {
      {&four, "6 1:32 2", std::nullopt},
      {&four, "4 1:32 2", ScorePair{4, 2}},
      {&six, "6 1:32 2", ScorePair{6, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine().then_text(c.text);
    EXPECT_EQ(read_score_pair(*c.frame, detection::score_record_link()).raw, c.raw);
  }
  EXPECT_EQ(logs_.count("[OCR-SCORE] 6-2: the 6 stands on a figure with no ring in its lower half — no reading"), 1u);
}

TEST_F(ScorePairReaderTest, PerformanceProbeTurnsScoreReadingOff) {
  env_->set("ORVEK_PERF_PROBE", "score-off");
  EXPECT_EQ(read_score_pair(digits(1, 0), detection::score_record_link()), ScorePairReading{});
  EXPECT_EQ(take_score_health_counters(), ScoreHealthCounters{});
  EXPECT_EQ(counter(ScoreCounter::raw_pairs), 0u);
}

TEST_F(ScorePairReaderTest, OneReadPerTickAndFrame) {
  commit(5, 5);  // strip path, so recognitions show the cache at work
  const capture::CaptureFrame frame = blank();
  const capture::CaptureFrame other = blank();

  set_score_cache_epoch(7);
  engine().then_text("6 1:10 5");
  EXPECT_EQ(read_score_pair(frame, detection::score_record_link()).raw, Pair(ScorePair{6, 5}));
  const std::size_t after_first = recognitions();
  EXPECT_EQ(read_score_pair(frame, detection::score_record_link()).raw, Pair(ScorePair{6, 5}));
  EXPECT_EQ(recognitions(), after_first);  // the second read is free
  const ScoreHealthCounters counted = take_score_health_counters();
  EXPECT_EQ(counted.score_reads, 2u);
  EXPECT_EQ(counted.score_pairs, 2u);
  EXPECT_EQ(counter(ScoreCounter::raw_pairs), 2u);

  // Another frame object in the same tick, and the same frame in the next tick, read afresh.
  engine().then_text("6 1:09 5");
  EXPECT_EQ(read_score_pair(other, detection::score_record_link()).raw, Pair(ScorePair{6, 5}));
  EXPECT_GT(recognitions(), after_first);
  const std::size_t after_other = recognitions();
  set_score_cache_epoch(8);
  // Nothing scripted: the strip reads nothing.
  EXPECT_EQ(read_score_pair(other, detection::score_record_link()), ScorePairReading{});
  EXPECT_GT(recognitions(), after_other);
  // ... and that nothing is cached too.
  const std::size_t after_nothing = recognitions();
  EXPECT_EQ(read_score_pair(other, detection::score_record_link()), ScorePairReading{});
  EXPECT_EQ(recognitions(), after_nothing);

  // Outside a detection step nothing is cached.
  clear_score_cache_epoch();
  (void)read_score_pair(other, detection::score_record_link());
  EXPECT_GT(recognitions(), after_nothing);
}

TEST_F(ScorePairReaderTest, DamagedLocksReadAfreshAndNeverConfirm) {
  set_score_cache_epoch(3);
  ScorePairState::instance().cache.poison_for_test();
  ScorePairState::instance().stability.poison_for_test();
  commit(5, 5);
  engine().then_text("6 1:10 5");
  engine().then_text("6 1:10 5");
  const capture::CaptureFrame frame = blank();
  const ScorePairReading first = read_score_pair(frame, detection::score_record_link());
  const std::size_t after_first = recognitions();
  advance_ms(5000);
  const ScorePairReading second = read_score_pair(frame, detection::score_record_link());
  EXPECT_EQ(first, (ScorePairReading{std::nullopt, ScorePair{6, 5}}));
  EXPECT_EQ(second, first);
  EXPECT_GT(recognitions(), after_first);
}

TEST_F(ScorePairReaderTest, MalformedFrameYieldsNothingWithoutReading) {
  commit(5, 5);
  engine().then_text("6 1:10 5");
  set_score_cache_epoch(4);
  const capture::CaptureFrame torn{1920, 1080, std::vector<std::uint8_t>(1920 * 4, 200)};
  EXPECT_EQ(read_score_pair(torn, detection::score_record_link()), ScorePairReading{});
  EXPECT_EQ(recognitions(), 0u);
  EXPECT_EQ(counter(ScoreCounter::raw_pairs), 0u);
}

TEST_F(ScorePairReaderTest, FullResetMakesAnEqualPairWaitAgain) {
  (void)read_score_pair(digits(2, 1), detection::score_record_link());
  advance_ms(kScoreStableMs);
  ASSERT_TRUE(read_score_pair(digits(2, 1), detection::score_record_link()).confirmed);

  detection::reset_detection();  // a watch restart
  EXPECT_FALSE(read_score_pair(digits(2, 1), detection::score_record_link()).confirmed);
  advance_ms(kScoreStableMs - 1);
  EXPECT_FALSE(read_score_pair(digits(2, 1), detection::score_record_link()).confirmed);
  advance_ms(1);
  EXPECT_TRUE(read_score_pair(digits(2, 1), detection::score_record_link()).confirmed);
}

}  // namespace
}  // namespace orvek::ocr
