/*
 * Checks match-end detection in two layers: pure functions that turn text into four word flags and
 * the flags into a result, then detect_match_end running on scripted recognition texts. Words from
 * different screen regions are judged together. Besides the result, the reader tests follow what a
 * reading leaves behind in the logs, read counters, death flag and killer candidate.
 */
#include "screens/match_end.h"

#include <gtest/gtest.h>

#include "event_reader_rig.h"
#include "ocr/ocr_budget.h"

namespace orvek::screens {
namespace {

using test::EventReaderTest;

TEST(MatchEndWordsTest, TheFourWordTests) {
  struct Case {
    const char* text;
    // Flags in the order victory, defeat, progression, round; {} means that none of the words was
    // found.
    MatchEndWords expected;
  };
  const Case cases[] = {
      {"VICTORY", {true, false, false, false}},
      {"MAÇ ZAFERİ", {true, false, false, false}},
      {"DEFEAT", {false, true, false, false}},
      {"YENİLDİN", {false, true, false, false}},
      {"MAÇ ÖZETİ", {false, false, true, false}},
      {"xp earned time played", {false, false, true, false}},
      {"ROUND WON", {false, false, false, true}},
      {"raunt", {false, false, false, true}},
      {"around the site", {}},
      {"turist", {}},
      {"TUR 12", {false, false, false, true}},
  };
  // 'around' and 'turist' contain 'round' and 'tur', yet set no flag: the round words have to
  // stand alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_match_end_words(c.text), c.expected);
  }
}

TEST(MatchEndWordsTest, TheDecision) {
  struct Case {
    const char* name;
    MatchEndWords words;
    MatchEndResult expected;
  };
  const Case cases[] = {
      {"victory", {true, false, false, false}, MatchEndResult::victory},
      {"defeat", {false, true, false, false}, MatchEndResult::defeat},
      {"both words", {true, true, false, false}, MatchEndResult::undecided},
      {"progression only", {false, false, true, false}, MatchEndResult::undecided},
      {"victory with progression", {true, false, true, false}, MatchEndResult::victory},
      {"a round word rejects a victory", {true, false, false, true}, MatchEndResult::none},
      {"a round word alone", {false, false, false, true}, MatchEndResult::none},
      {"nothing", {}, MatchEndResult::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_match_end(c.words), c.expected);
  }
  EXPECT_EQ(match_end_is_win(MatchEndResult::victory), std::optional<bool>(true));
  EXPECT_EQ(match_end_is_win(MatchEndResult::defeat), std::optional<bool>(false));
  // The match is over but its winner is unknown, so the answer has no value; false would mean a
  // loss.
  EXPECT_EQ(match_end_is_win(MatchEndResult::undecided), std::nullopt);
}

// Turkish round banners carry the match-end title's words; none of them may
// end the match.
TEST(MatchEndWordsTest, TurkishRoundBannersAreNoMatchEnd) {
  const char* banners[] = {
      "tur zaferi",    "zafer\ntakım yok edildi",         "yenilgi\nkıyıma uğradı", "mağlubiyet\nkıyıma uğradı",
      "tur yenilgisi", "kusursuz zafer takım yok edildi",
  };
  for (const char* banner : banners) {
    SCOPED_TRACE(banner);
    EXPECT_EQ(decide_match_end(classify_match_end_words(banner)), MatchEndResult::none);
  }
  // Shows that 'zafer' is a known victory word, so the 'zafer' banners above are rejected because
  // of the words beside it.
  EXPECT_EQ(decide_match_end(classify_match_end_words("zafer")), MatchEndResult::victory)
      << "the title alone still ends the match";
}

// script() takes the texts in reading order: title, second region, banner, and last the title read
// again at 3x.
class MatchEndReaderTest : public EventReaderTest {};

TEST_F(MatchEndReaderTest, AVictoryTitleNeedsNoUpscaledReread) {
  script("victory", "", "");
  EXPECT_EQ(detect_match_end(frame_), MatchEndResult::victory);
  EXPECT_EQ(recognitions(), 3u);
  EXPECT_TRUE(logs_.contains(
      "[OCR-MATCHEND] ★ MATCH END DETECTED: is_win=Some(true) (source: victory=true defeat=false progression=false)"));
  EXPECT_EQ(ocr::ocr_total_counters()[static_cast<std::size_t>(ocr::OcrProbeCategory::match_end)].calls, 3u);
}

// The title's display font loses a letter to a look-alike: a word one edit
// from a title of six letters or more is that title (a match-results page's
// "13 VICTORY 11" read "13 viğtory ti"); shorter titles and words two edits
// away are not, and a round word still rejects it.
TEST_F(MatchEndReaderTest, ATitleWithOneLetterMisreadStillEndsTheMatch) {
  struct Case {
    const char* title;
    const char* banner;
    MatchEndResult expected;
  };
  const Case cases[] = {
      {"13 viğtory ti", "", MatchEndResult::victory},
      {"8 defeet 13", "", MatchEndResult::defeat},
      {"yenilgl", "", MatchEndResult::defeat},
      {"vigtorg", "", MatchEndResult::none},
      {"zafar", "", MatchEndResult::none},
      {"viğtory", "round won", MatchEndResult::none},
  };
  // 'viğtory' is one substitution from 'victory' and passes; 'vigtorg' needs two, and 'zafar' is
  // one from 'zafer' but that title has just five letters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    script(c.title, "", c.banner);
    EXPECT_EQ(detect_match_end(frame_), c.expected);
  }
}

TEST_F(MatchEndReaderTest, ARoundBannerBesideAStrayVictoryIsRejected) {
  // The round word comes from the banner region while the title reads as a plain victory, so the
  // flags must be pooled before deciding.
  script("victory", "", "round won");
  EXPECT_EQ(detect_match_end(frame_), MatchEndResult::none);
  EXPECT_TRUE(logs_.contains("[OCR-MATCHEND] REJECTED: standalone 'round' word present — per-round banner"));
}

TEST_F(MatchEndReaderTest, ProgressionAloneIsAnUndecidedEnd) {
  script("match summary", "xp earned", "", "");
  EXPECT_EQ(detect_match_end(frame_), MatchEndResult::undecided);
  EXPECT_EQ(recognitions(), 4u) << "no result word: the title is read again at upscale 3";
  EXPECT_TRUE(logs_.contains("is_win=None"));
}

TEST_F(MatchEndReaderTest, TheUpscaledRereadCanFindTheResult) {
  script("", "", "", "defeat");
  EXPECT_EQ(detect_match_end(frame_), MatchEndResult::defeat);
  EXPECT_TRUE(logs_.contains("[OCR-MATCHEND] all-empty flat reads — 3x upscale rescued: 'defeat'"));

  // Here the flat title has text but no result word, so the re-read is logged as such and not as a
  // rescue from empty reads.
  script("mac sonu", "", "", "zafer");
  EXPECT_EQ(detect_match_end(frame_), MatchEndResult::victory);
  EXPECT_TRUE(logs_.contains("[OCR-MATCHEND] upscale-title re-read (3x): 'zafer'"));
}

TEST_F(MatchEndReaderTest, EmptyScreensLogTheSkipAtMostEveryTenSeconds) {
  const auto run_empty = [&] {
    script("", "", "", "");
    EXPECT_EQ(detect_match_end(frame_), MatchEndResult::none);
  };
  run_empty();
  // At 9999 ms the line is still held back; one more millisecond makes 10000 and it appears. The
  // silent run in between must not restart the interval, or the third run would stay silent too.
  clock_->advance(std::chrono::milliseconds(9999));
  run_empty();
  EXPECT_EQ(logs_.count("[OCR-MATCHEND] koştu — boş (düz + 3x upscale) (maç-sonu ekranı yok)"), 1u);
  clock_->advance(std::chrono::milliseconds(1));
  run_empty();
  EXPECT_EQ(logs_.count("koştu — boş"), 2u);
}

TEST_F(MatchEndReaderTest, NonGameTextInAnyRegionEndsNothing) {
  // The overlay text sits in the second region, yet it discards the victory title as well.
  script("victory", "orvek aktif", "");
  EXPECT_EQ(detect_match_end(frame_), MatchEndResult::none);
  EXPECT_TRUE(logs_.contains("[OCR-MATCHEND] koştu — overlay/garbage"));
}

TEST_F(MatchEndReaderTest, AKillTextRaisesTheDeathFlagAndFeedsTheRetroKiller) {
  struct Case {
    const char* name;
    const char* sub;
    bool flag;
  };
  const Case cases[] = {
      {"killed by", "killed by jett", true},
      {"öldüren", "öldüren jett", true},
      {"with buy-phase words", "killed by jett buy phase", false},
      {"no kill text", "jett", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the flag raised by an earlier row, so that the rows expecting false start from false.
    test::reset_event_readers_for_test();
    script("", c.sub, "", "");
    EXPECT_EQ(detect_match_end(frame_), MatchEndResult::none);
    EXPECT_EQ(MatchEndMarks::instance().death_text_seen.load(), c.flag);
  }
  script("", "killed by sova", "", "");
  (void)detect_match_end(frame_);
  // The last table row reset the readers and held no kill text, so this is the first sighting of
  // 'sova' and the candidate starts at 1.
  EXPECT_EQ(RetroKiller::instance().candidate.read(), (RetroKillerCandidate{"sova", 1}));
}

TEST_F(MatchEndReaderTest, NoEngineNoMatchEnd) {
  ocr::test::ScriptedOcrSession::drop_engine();
  EXPECT_EQ(detect_match_end(frame_), MatchEndResult::none);
  // No line at all keeps a missing engine apart from an empty screen, which logs its skip.
  EXPECT_EQ(logs_.count("[OCR-MATCHEND]"), 0u);
}

}  // namespace
}  // namespace orvek::screens
