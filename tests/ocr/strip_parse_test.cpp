#include "ocr/strip_parse.h"

#include <gtest/gtest.h>

#include "core/log_backend.h"
#include "detection/record_helpers.h"
#include "ocr/score_stats.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using Pair = std::optional<ScorePair>;

class StripParseTest : public ::testing::Test {
 protected:
  // The timer-anchored parse logs at debug level.
  void SetUp() override {
    ScoreStats::instance().reset_for_test();
    StripVariantLabel::instance().reset_for_test();
    level_ = log::level();
    log::set_level(log::Level::debug);
  }
  void TearDown() override {
    log::set_level(level_);
    ScoreStats::instance().reset_for_test();
  }

  static std::uint32_t counter(ScoreCounter c) {
    return ScoreStats::instance().counters[static_cast<std::size_t>(c)].load();
  }

  services::ScopedTestEnv env_;
  log::Level level_ = log::Level::info;
};

TEST_F(StripParseTest, ScoreStripTexts) {
  struct Case {
    const char* name;
    const char* text;
    Pair expected;
    const char* logged;  // a fragment of the deciding log line
    std::uint32_t timerless = 0;
    std::uint32_t rejects = 0;
  };
  const Case cases[] = {
      {"timer anchors the two scores", "7 1:32 4", ScorePair{7, 4}, "parsed (timer-anchored): 7-4"},
      {"spaces around the separator", "7 1 : 32 4", ScorePair{7, 4}, "parsed (timer-anchored): 7-4"},
      {"dot as separator", "7 1.32 4", ScorePair{7, 4}, "parsed (timer-anchored): 7-4"},
      {"tab and no-break space", "7\t1:32\u00A04", ScorePair{7, 4}, "parsed (timer-anchored): 7-4"},
      {"2 is no minute digit, the colon refuses the fallback", "7 2:32 4", std::nullopt,
       "2-int fallback rejected: timer-shape separator in '7 2:32 4' ints=[7, 2, 32, 4]"},
      {"last number after the timer wins", "13 0:45 11 x2", ScorePair{13, 2}, "parsed (timer-anchored): 13-2"},
      {"nothing before the timer", "0:45 11", std::nullopt,
       "timer found but score digits missing (left=[] right=[11])"},
      {"o read as zero", "o 1:05 3", ScorePair{0, 3}, "parsed (timer-anchored): 0-3"},
      {"o glued to a letter is no zero", "go 1:05 3", std::nullopt, "score digits missing (left=[] right=[3])"},
      {"letter before the span still anchors", "7 a1:05 3", ScorePair{7, 3}, "parsed (timer-anchored): 7-3"},
      {"two-digit minute still anchors", "11:05 3", ScorePair{1, 3}, "parsed (timer-anchored): 1-3"},
      {"seconds and hundredths anchor too", "3 13.89 12", ScorePair{3, 12}, "parsed (timer-anchored): 3-12"},
      {"two ints without a timer", "7 4", ScorePair{7, 4}, "timer-less 2-int fallback accepted: 7-4 from text='7 4'",
       1, 0},
      {"timer remains between the scores", "7 05 4", ScorePair{7, 4},
       "timer-less shape fallback accepted: 7-4 from text='7 05 4' (ints [7, 5, 4];", 1, 0},
      {"dirty token outside the scores", "05 7 4", std::nullopt,
       "no timer in strip — refusing fallback parse (ints would have been [5, 7, 4]; serit=-)", 0, 1},
      {"only one clean token", "7x 4", std::nullopt,
       "2-int fallback rejected: temiz skor jetonu sayisi 2 degil (harf/simge bitisik ya da 0-ile-baslayan sayac "
       "parcasi) in '7x 4'",
       0, 0},
      {"31 is above every score", "31 4", std::nullopt, "no timer in strip — refusing fallback parse (ints would have "
                                                        "been [31, 4]; serit=-)",
       0, 1},
      {"bullet counts as a timer separator", "7 \u2022 4", std::nullopt, "2-int fallback rejected: timer-shape"},
      {"a score above every score beside the timer", "8 0:19 f 38", std::nullopt,
       "timer found but a score is out of range (left=[8] right=[38])"},
      {"on the left as well", "31 1:05 2", std::nullopt, "timer found but a score is out of range (left=[31] right=[2])"},
      {"a lone point between two numbers is a speck", "3 . 12", std::nullopt, "2-int fallback rejected: timer-shape"},
      // Between a score and the timer there is only the panels' gap: a mark
      // run into a figure on that side is part of a misread figure.
      {"a quote run into the right figure", "0 0:23 \u20189", std::nullopt,
       "timer found but a score figure is run into a mark (left=[0] right=[9])"},
      {"a bracket for half of an 8", "8 0:19 (3", std::nullopt,
       "timer found but a score figure is run into a mark (left=[8] right=[3])"},
      {"a mark after the left figure", "3) 1:19 5", std::nullopt,
       "timer found but a score figure is run into a mark (left=[3] right=[5])"},
      {"the bevel's mark on the outer side", "\\3 1:19 5", ScorePair{3, 5}, "parsed (timer-anchored): 3-5"},
      {"a mark outside the right figure", "3 1:19 5|", ScorePair{3, 5}, "parsed (timer-anchored): 3-5"},
      // A match of rounds is over at 13 with the other side at 11 or less,
      // and in overtime at a lead of two: nothing past that is shown.
      {"a speck read into a figure", "28 1:04 2", std::nullopt,
       "timer found but 28-2 is no score of a match (left=[28] right=[2])"},
      {"14 with the other side short of overtime", "1 14", std::nullopt,
       "2-int fallback rejected: 1-14 is no score of a match in '1 14'", 0, 0},
      {"13 ends regulation", "13 0:05 11", ScorePair{13, 11}, "parsed (timer-anchored): 13-11"},
      {"overtime runs on a lead of one", "15 1:20 14", ScorePair{15, 14}, "parsed (timer-anchored): 15-14"},
      {"overtime ends at a lead of two", "13 15", ScorePair{13, 15}, "timer-less 2-int fallback accepted: 13-15", 1, 0},
      {"overtime never leads by three", "16 1:20 13", std::nullopt,
       "timer found but 16-13 is no score of a match (left=[16] right=[13])"},
      {"nor does the shape fallback take one", "20 05 4", std::nullopt,
       "no timer in strip — refusing fallback parse (ints would have been [20, 5, 4]; serit=-)", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreStats::instance().reset_for_test();
    log::LogCapture logs;
    EXPECT_EQ(parse_score_strip(c.text), c.expected);
    EXPECT_TRUE(logs.contains(c.logged)) << (logs.lines().empty() ? "" : logs.lines().back());
    EXPECT_EQ(counter(ScoreCounter::timerless_fallbacks), c.timerless);
    EXPECT_EQ(counter(ScoreCounter::no_timer_rejects), c.rejects);
  }
}

TEST_F(StripParseTest, ShapeFallbackFollowsItsSwitch) {
  env_->set("ORVEK_STRIP_SHAPE_FIRST", "0");
  EXPECT_EQ(parse_score_strip("7 05 4"), std::nullopt);
  EXPECT_EQ(counter(ScoreCounter::no_timer_rejects), 1u);
  EXPECT_EQ(parse_score_strip("7 4"), (ScorePair{7, 4}));  // the two-integer fallback does not depend on it
}

TEST_F(StripParseTest, LongTimerlessTextIsRefused) {
  // 20 bytes: no HUD strip is that long without its timer.
  EXPECT_EQ(parse_score_strip("7                  4"), std::nullopt);
  EXPECT_EQ(counter(ScoreCounter::no_timer_rejects), 1u);
}

TEST_F(StripParseTest, RefusalNamesTheStripVariant) {
  set_current_strip_variant(2);
  log::LogCapture logs;
  EXPECT_EQ(parse_score_strip("12"), std::nullopt);
  EXPECT_TRUE(logs.contains("ints would have been [12]; serit=Medium@6)"));
}

TEST_F(StripParseTest, TimerSeconds) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> seconds;
  };
  const Case cases[] = {
      {"1:39", 99},   {"0:05", 5},     {"7 1:32 4", 92}, {"1 : 32", 92}, {"1;32", 92},
      {"1,32", 92},   {"1:75", {}},    {"1:59", 119},    {"7 a1:05 3", {}}, {"11:05 3", {}},
      {"2:30", 150},  {"8:47", 527},   {"3 9:59", 599},  {"18:47", {}},  {"1:305", {}},   {"1:3", {}},      {"", {}},       {"é1:05", {}},
      {"-1:05", 65},  {"\u00A01:05", 65},
      // The last seconds as seconds and hundredths, as the real strip shows them.
      {"13.89", 13},  {"3 13.89 12", 13}, {"\\01.02", 1}, {"31.89", 31}, {"a13.89", {}}, {"113.89", {}},
      {"13:89", {}},
      // A point or comma with a gap on both sides is a speck, not a colon.
      {"3 . 12", {}}, {"1 , 05", {}}, {"1 .05", 65}, {"1. 05", 65}, {"3 . 12 1:05", 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_timer_seconds(c.text), c.seconds);
  }
}

TEST_F(StripParseTest, ClockAloneOnTheStrip) {
  struct Case {
    const char* text;
    bool alone;
  };
  const Case cases[] = {
      {"8:47", true},      {"5:12 wa", true},  {" 8 : 47 ", true}, {"1:32", true},
      {"7 2:32 4", false}, {"7 1:32 4", false}, {"o 8:47", false},  {"8:47 12", false},
      {"a 8:47 x3", false}, {"1:057", false},   {"7 4", false},     {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_shows_clock_alone(c.text), c.alone);
  }
}

// A crop that read the clock up to the first figure of its seconds and then
// a mark: "1:0”" of a 1:05 whose 5 a light beam crosses. A crop that ends
// there, or a gap before the figure, is no such clock.
TEST_F(StripParseTest, ClockWithItsLastFigureLost) {
  struct Case {
    const char* text;
    bool lost;
  };
  const Case cases[] = {
      {"1:0”", true},   {"1:0\"", true},  {"7 0:4x 4", true}, {"0:3—", true},
      {"1:05", false},  {"1:057—", false}, {"1:0", false},     {"1:0 4", false},
      {"21:0”", false}, {"a1:0”", false},  {"0.6”", false},    {"7 4", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shows_clock_without_last_figure(c.text), c.lost);
  }
}

TEST_F(StripParseTest, ClockWithAFigureGluedAfterIt) {
  using U = std::optional<std::uint32_t>;
  struct Case {
    const char* text;
    U seconds;
  };
  const Case cases[] = {
      {"1:057—", 65},      {"1:067", 66},        {"x 0:598 y", 59},
      {"1:05", U{}},       {"1:05 7", U{}},      // a clock, and a number apart from it
      {"1:0578", U{}},     {"1:657", U{}},       // two figures after it; seconds past 59
      {"21:057", U{}},     {"a1:057", U{}},      {"3:057", U{}},  // glued before; no round minute
      {"", U{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clock_with_figure_glued_after(c.text), c.seconds);
  }
}

// The sides one crop of the strip shows, which the frame's other crops must
// not contradict: only a clean figure beside the timer counts as a side.
TEST_F(StripParseTest, SidesBesideTheTimer) {
  using U = std::optional<std::uint32_t>;
  struct Case {
    const char* text;
    U left;
    U right;
  };
  const Case cases[] = {
      {"11 0:02 a", 11, std::nullopt},   // the right side unread
      {"4 0:02 4", 4, 4},
      {"o 1:40 12", 0, 12},
      {"x 1 1:14 4 y", 1, 4},            // the figures nearest the panels' ends, as the parse takes them
      {"8 0:19 (3", 8, std::nullopt},    // a figure run into a mark is no side
      {"c4 5", std::nullopt, std::nullopt},  // no timer: no side at all
      {"07 1:05 3", std::nullopt, 3},    // a leading zero is no score
      {"28 1:04 2", std::nullopt, 2},    // past a match's end: a misread, not a side
      {"1:05", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_side_figures(c.text), (StripSides{c.left, c.right}));
  }
  EXPECT_TRUE(agrees_with_sides({11, 4}, strip_side_figures("11 0:02 a")));
  EXPECT_FALSE(agrees_with_sides({4, 4}, strip_side_figures("11 0:02 a")));
  EXPECT_FALSE(agrees_with_sides({5, 3}, strip_side_figures("5 0:40 5")));
  EXPECT_TRUE(agrees_with_sides({5, 3}, StripSides{}));
}

// Texts of the labelled strips and of a number cut by the crop's edge: a
// mark run into a score's outer side (a panel's bevel, or the rest of a cut
// figure) leaves doubt; marks between a score and the timer, letters, and a
// text without a timer do not.
TEST_F(StripParseTest, ScoreWithAnOuterMark) {
  struct Case {
    const char* text;
    bool marked;
  };
  const Case cases[] = {
      {"8 0:19 3}", true},         // the rest of a cut 38
      {"\\3 1:19 5", true},       // the left panel's bevel
      {"6 0:59 12\u00b0", true},   // the right panel's bevel
      {"8 1:35 6", false},
      {"o 0:33 3", false},
      {"4 . 0.06 - 0", false},     // marks between the scores and the timer
      {"7 31.89 12", false},       // hundredths
      {"8 0:19 f 8", false},       // a letter beside the timer
      {"3 5", false},              // no timer: the fallbacks' own checks hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_score_has_outer_mark(c.text), c.marked);
  }
}

TEST_F(StripParseTest, ExtractInts) {
  struct Case {
    const char* text;
    std::vector<std::uint32_t> ints;
  };
  const Case cases[] = {
      {"7 1:32 4", {7, 1, 32, 4}},
      {"o 3", {0, 3}},
      {"go 3", {3}},
      {"3o", {30}},  // an "o" after a digit extends the run
      {"O", {0}},
      {"007", {7}},
      {"99999999999 5", {5}},  // the overflowing run is dropped
      {"4294967295", {4294967295u}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_ints(c.text), c.ints);
  }
}

TEST_F(StripParseTest, HalfReadingAgainstTheCommittedScore) {
  struct Case {
    const char* name;
    std::uint32_t committed_left, committed_right;
    const char* text;
    Pair expected;
  };
  const Case cases[] = {
      {"left side one ahead", 5, 7, "6 1:20", ScorePair{6, 7}},
      {"right side one ahead", 5, 7, "1:20 8", ScorePair{5, 8}},
      {"not one ahead", 5, 7, "1:20 9", std::nullopt},
      {"both sides read", 5, 7, "6 1:20 8", std::nullopt},
      {"neither side read", 5, 7, "x 1:20 y", std::nullopt},
      {"a second timer token", 5, 7, "6 1:20 1:19", std::nullopt},
      {"no timer token", 5, 7, "6 120", std::nullopt},
      {"two numbers on one side", 5, 7, "6 6 1:20", std::nullopt},
      {"leading zero", 5, 7, "06 1:20", std::nullopt},
      {"o read as zero is not one ahead", 4, 0, "1:20 o", std::nullopt},
      {"pixel regime: no half reading at all", 3, 2, "4 1:20", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_half_score(c.text, detection::pack_score(c.committed_left, c.committed_right)), c.expected);
  }
  EXPECT_EQ(read_half_score("6 1:20", 0), std::nullopt);  // nothing committed
}

TEST_F(StripParseTest, HalfReadingLogsAndCounts) {
  set_current_strip_variant(0);
  log::LogCapture logs;
  EXPECT_EQ(read_half_score("6 1:20", detection::pack_score(5, 7)), (ScorePair{6, 7}));
  EXPECT_TRUE(logs.contains("[OCR-SCORE] parsed 6-7 from '6 1:20' — YARIM okuma Left(6) + commit 5-7 (serit=Wide@5;"));
  EXPECT_EQ(counter(ScoreCounter::half_reads), 1u);

  env_->set("ORVEK_HALF_SCORE", "0");
  env_.reset_cells();
  EXPECT_EQ(read_half_score("6 1:20", detection::pack_score(5, 7)), std::nullopt);
}

TEST_F(StripParseTest, RecognisedLettersReachTheLogOnlyRedacted) {
  log::LogCapture logs;
  EXPECT_EQ(parse_score_strip("mertcan 7 4"), (ScorePair{7, 4}));
  EXPECT_TRUE(logs.contains("accepted: 7-4 from text='"));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("mertcan"), std::string::npos) << line;
}

TEST_F(StripParseTest, HalfSideValues) {
  using V = HalfSideValue;
  struct Case {
    std::vector<std::string_view> tokens;
    V expected;
  };
  const Case cases[] = {
      {{}, HalfSideBlank{}},        {{"x", "yz"}, HalfSideBlank{}}, {{"o"}, std::uint32_t{0}},
      {{"7"}, std::uint32_t{7}},    {{"30"}, std::uint32_t{30}},    {{"31"}, HalfSideFailure{}},
      {{"05"}, HalfSideFailure{}},  {{"100"}, HalfSideFailure{}},   {{"7a"}, HalfSideFailure{}},
      {{"7", "8"}, HalfSideFailure{}},
  };
  for (const Case& c : cases) {
    const V got = half_side_value(c.tokens);
    EXPECT_EQ(got.index(), c.expected.index());
    if (const auto* v = std::get_if<std::uint32_t>(&c.expected)) {
      EXPECT_EQ(std::get<std::uint32_t>(got), *v);
    }
  }
}

}  // namespace
}  // namespace orvek::ocr
