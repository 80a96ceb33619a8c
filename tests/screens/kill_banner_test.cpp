#include "screens/kill_banner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_backend.h"
#include "detection/combat_facts.h"
#include "event_reader_rig.h"

namespace orvek::screens {
namespace {

using test::EventReaderTest;

TEST(KillBannerTextTest, TheSliceAfterAnAnchor) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the agent after the anchor", "you were killed by jett", "jett"},
      {"cut at the line break", "killed by\njett", ""},
      {"thirty characters after the anchor", "killed by " + std::string(26, 'x') + " jett",
       std::string(26, 'x') + " je"},
      {"characters, not bytes", "olduren " + std::string(28, 'x') + "ışık", std::string(28, 'x') + "ı"},
      {"no anchor", "jett", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view anchor = c.text.find("olduren") != std::string::npos ? "olduren" : "killed by";
    EXPECT_EQ(slice_after_anchor(c.text, anchor), c.expected);
  }
}

TEST(KillBannerTextTest, TheTurkishAnchorAndItsOneEditMatch) {
  struct Case {
    const char* name;
    const char* folded;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"agent by name", "olduren reyna", "reyna"},
      {"an agent anywhere in the slice", "olduren 3 x reyna", "reyna"},
      {"one substituted letter", "olduren reyma", "reyna"},
      {"one dropped letter", "olduren chambr", "chamber"},
      {"two edits", "olduren reymaa", std::nullopt},
      {"a first word under four letters", "olduren ace", std::nullopt},
      {"only the first word is near-matched", "olduren abc reyma", std::nullopt},
      {"one edit from two agents", "olduren saze", std::nullopt},
      {"scoreboard header", "olduren kredi ulti kda", std::nullopt},
      {"scoreboard word inside the slice", "olduren reyna ping", std::nullopt},
      {"no anchor", "reyna", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_turkish_killer_anchor(c.folded), c.expected);
  }
}

TEST(KillBannerTextTest, TheKillerContextAndTheWeaponClass) {
  struct Case {
    const char* killer;
    const char* weapon;
    const char* expected;
  };
  const Case cases[] = {
      {"jett", "vandal", "killed by jett with vandal (full-buy silah)"},
      {"omen", "judge", "killed by omen with judge (orta-buy silah)"},
      {"reyna", "classic", "killed by reyna with classic (eco/pistol silah)"},
      {"", "knife", "killed with knife"},
      {"sova", "", "killed by sova"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(killer_context_text(c.killer, c.weapon), c.expected);
  }
}

// Word boxes as a card gives them: the header "killed by", specks of the
// card's frame, the name centred below it, a title, the portrait's and the
// rank badge's stray letters at the card's edges.
TEST(KillBannerTextTest, TheNameUnderAHeaderThatStandsAlone) {
  using platform::OcrBox;
  using platform::OcrWord;
  const OcrWord killed{"KILLED", OcrBox{100, 10, 40, 10}};
  const OcrWord by{"BY", OcrBox{144, 10, 16, 10}};
  const OcrWord speck{"ça", OcrBox{118, 24, 10, 6}};
  const OcrWord name_a{"Valorant", OcrBox{96, 30, 44, 14}};
  const OcrWord name_b{"sucks!", OcrBox{144, 31, 30, 13}};
  const OcrWord title{"Cracked", OcrBox{110, 50, 36, 9}};
  const OcrWord portrait{"mae", OcrBox{20, 32, 20, 12}};
  const OcrWord badge{"107", OcrBox{230, 30, 20, 12}};
  const OcrWord far_below{"Outgoing", OcrBox{100, 80, 40, 10}};
  const OcrWord killedby{"KILLEDBY", OcrBox{100, 10, 60, 10}};
  const OcrWord other_row_by{"by", OcrBox{150, 40, 16, 10}};
  struct Case {
    const char* name;
    std::vector<OcrWord> words;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the whole name line, specks, portrait and badge left out",
       {portrait, killed, by, speck, name_a, name_b, badge, title},
       "valorant sucks"},
      {"the header read as one word", {killedby, name_a}, "valorant"},
      {"Turkish letters the engine puts in folded", {killed, by, OcrWord{"Ömen", OcrBox{100, 30, 30, 14}}}, "omen"},
      {"the nearest line below wins over the title", {title, killed, by, name_b}, "sucks"},
      {"too far below the header", {killed, by, far_below}, std::nullopt},
      {"only specks below", {killed, by, speck}, std::nullopt},
      {"a 'by' on another row is no header", {killed, other_row_by, name_a}, std::nullopt},
      {"no header", {name_a, name_b}, std::nullopt},
      {"no words", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_below_killed_by(c.words), c.expected);
  }
}

// On 720- and 800-line frames and after lossy compression the header's
// capitals are a few pixels high and come out as look-alikes, while the
// name under them reads right; the row rule still keeps other lines out.
TEST(KillBannerTextTest, TheNameUnderAHeaderReadWithALookAlikeLetter) {
  using platform::OcrBox;
  using platform::OcrWord;
  const OcrWord name{"Bishwa", OcrBox{100, 30, 44, 14}};
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    int second_top;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"D read as O", "KILLEO", "BY", 10, "bishwa"},
      {"K read as X", "XILLED", "BY", 10, "bishwa"},
      {"a letter lost", "KILLD", "BY", 10, "bishwa"},
      {"B read as 8", "KILLED", "8Y", 10, "bishwa"},
      {"Turkish dotted capital", "KİLLEG", "Br", 10, "bishwa"},
      {"two letters wrong is another word", "KILLOO", "BY", 10, std::nullopt},
      {"the combat report's 'killed you'", "KILLED", "YOU", 10, std::nullopt},
      {"a pair on two rows", "KILLEO", "BY", 40, std::nullopt},
      {"a short word near 'killed'", "KILL", "BY", 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<OcrWord> words{OcrWord{c.first, OcrBox{100, 10, 40, 10}},
                                     OcrWord{c.second, OcrBox{144, c.second_top, 16, 10}}, name};
    EXPECT_EQ(name_below_killed_by(words), c.expected);
  }
}

// The current card prints the killer's agent on the header's row; the
// engine may give the two as separate lines.
TEST(KillBannerTextTest, TheAgentBesideTheHeader) {
  using platform::OcrBox;
  using platform::OcrWord;
  const OcrWord killed{"KILLED", OcrBox{100, 10, 40, 10}};
  const OcrWord by{"BY", OcrBox{144, 10, 16, 10}};
  const OcrWord sage{"SAGE", OcrBox{164, 11, 30, 10}};
  const OcrWord sage_below{"SAGE", OcrBox{110, 30, 30, 10}};
  const OcrWord sage_left{"SAGE", OcrBox{60, 10, 30, 10}};
  const OcrWord player{"xXnightXx", OcrBox{164, 10, 60, 10}};
  struct Case {
    const char* name;
    std::vector<OcrWord> words;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"the agent right of the header", {sage, killed, by}, "sage"},
      {"a name on the row that is no agent", {killed, by, player}, std::nullopt},
      {"below the header is no longer its row", {killed, by, sage_below}, std::nullopt},
      {"left of the header", {sage_left, killed, by}, std::nullopt},
      {"no header", {sage}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agent_beside_killed_by(c.words), c.expected);
  }
}

// A recognition of the banner region: one line a row of words, each word
// given as text, left, top, width and height in bitmap pixels.
struct BoxedWord {
  const char* text;
  std::int32_t left, top, width, height;
};

platform::OcrResult boxed_lines(const std::vector<std::vector<BoxedWord>>& rows) {
  platform::OcrResult result;
  for (const auto& row : rows) {
    platform::OcrLine line;
    for (const BoxedWord& word : row) {
      const platform::OcrBox box{word.left, word.top, word.width, word.height};
      line.words.push_back(platform::OcrWord{word.text, box});
      if (!line.text.empty()) line.text.push_back(' ');
      line.text += word.text;
    }
    if (!result.text.empty()) result.text.push_back('\n');
    result.text += line.text;
    result.lines.push_back(std::move(line));
  }
  return result;
}

class KillBannerReaderTest : public EventReaderTest {};

// The banner region holds the kill feed above the card and the combat report
// below it: together far more than one HUD line's 200 bytes, and a player's
// name may hold a developer word ("let " in "BuLLeT MaGNeT").
TEST_F(KillBannerReaderTest, TheCardIsReadInARegionFullOfOtherText) {
  const std::string feed_row(120, 'x');
  const std::vector<BoxedWord> feed_a{{feed_row.c_str(), 0, 0, 170, 8}};
  const std::vector<BoxedWord> feed_b{{feed_row.c_str(), 0, 10, 170, 8}};
  ocr_.engine().then(boxed_lines({feed_a,
                                  feed_b,
                                  {{"KILLED", 60, 30, 20, 6}, {"BY", 84, 30, 8, 6}},
                                  {{"BuLLeT", 50, 44, 30, 8}, {"MaGNeT", 84, 44, 30, 8}},
                                  {{"COMBAT", 60, 90, 24, 7}, {"REPORT", 88, 90, 24, 7}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by bullet magnet");
  EXPECT_EQ(recognitions(), 3u) << "the card was read at once: no second read";
}

TEST_F(KillBannerReaderTest, ACardSeenWithoutItsKillerIsReadAgainEnlarged) {
  // The first read finds only the combat report's title (y 80, 10 high):
  // the card is read again over the rows above it, three times the size.
  ocr_.engine().then(boxed_lines({{{"COMBAT", 60, 80, 30, 10}, {"REPORT", 94, 80, 30, 10}}}));
  ocr_.engine().then(boxed_lines({{{"KILLED", 300, 60, 60, 18}, {"BY", 366, 60, 20, 18}},
                                  {{"SAGE", 392, 61, 50, 18}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by sage");
  const auto calls = ocr_.engine().calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].width, 3 * calls[0].width) << "the banner region's width, enlarged";
  EXPECT_NEAR(calls[1].height, 3 * 80, 3) << "from the region's top to the title";
}

// A white header on a light bar: the enlarged cut turns the bar black with
// the name on it ("LLEO BY"), and the card's rows are read once more, cut
// on the letters' rise over their surround, at the same enlarged size.
TEST_F(KillBannerReaderTest, AnEnlargedReadWithoutTheKillerIsReadOnceMoreOnTheSurround) {
  ocr_.engine().then(boxed_lines({{{"KILLED", 60, 30, 20, 6}, {"BY", 84, 30, 8, 6}}}));
  ocr_.engine().then(boxed_lines({{{"LLEO", 180, 18, 60, 18}, {"BY", 250, 18, 20, 18}}}));
  ocr_.engine().then(boxed_lines({{{"KILLED", 180, 18, 60, 18}, {"BY", 250, 18, 20, 18}},
                                  {{"moepork", 180, 44, 80, 24}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by moepork");
  const auto calls = ocr_.engine().calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2].width, calls[1].width);
  EXPECT_EQ(calls[2].height, calls[1].height);
  EXPECT_EQ(recognitions(), 5u) << "three card reads, combat report, weapon fallback";
}

TEST_F(KillBannerReaderTest, NoCardInTheFirstReadMeansNoSecondRead) {
  ocr_.engine().then(boxed_lines({{{"Patatas", 10, 10, 40, 10}, {"PrimaGab", 90, 10, 50, 10}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "");
  EXPECT_EQ(recognitions(), 3u) << "banner, combat report, weapon fallback";
}

TEST_F(KillBannerReaderTest, BannerAndCombatReportMakeOneContext) {
  script("killed by jett", "combat report vandal 140");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by jett with vandal (full-buy silah)");
  EXPECT_EQ(recognitions(), 2u) << "a weapon in the combat report leaves the fallback region unread";
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] ★ Killer context: killed by jett with vandal (full-buy silah)"));
}

TEST_F(KillBannerReaderTest, TheFallbackRegionGivesOnlyTheWeapon) {
  script("", "", "knife killed by sova");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed with knife");
  EXPECT_EQ(recognitions(), 3u);
}

TEST_F(KillBannerReaderTest, TheTurkishAnchorIsReadInTheCombatReport) {
  script("", "öldüren reyna\nghost");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by reyna with ghost (eco/pistol silah)");
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] ★ TR çapa 'öldüren' → ajan 'reyna'"));
}

TEST_F(KillBannerReaderTest, AnAgentTooFarAfterTheAnchorIsNoKiller) {
  const log::Level previous = log::level();
  log::set_level(log::Level::debug);
  script("killed by " + std::string(31, '-') + " jett", "", "");
  read_killed_by(frame_);
  log::set_level(previous);
  EXPECT_EQ(record().killer_text, "");
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] 'killed by' found but no agent in first 30 chars — slice='"));
}

TEST_F(KillBannerReaderTest, NonGameTextIsSkippedRegionByRegion) {
  script("orvek aktif killed by jett", "killed by sova operator");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed with operator (full-buy silah)")
      << "the overlay banner is skipped; the combat report is not searched for 'killed by'";
}

TEST_F(KillBannerReaderTest, NothingFoundOrNoEngineKeepsTheStoredKiller) {
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& c) { c.killer_text = "killed by omen"; }));
  script("", "", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by omen");

  ocr::test::ScriptedOcrSession::drop_engine();
  script("killed by jett");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by omen");
}

TEST_F(KillBannerReaderTest, TheCombatReportFactsGoToTheRules) {
  detection::detection_statics().death_seq.store(4);
  script("", "verilen 150 öldü çatışma", "");
  read_killed_by(frame_);
  EXPECT_EQ(detection::get_pending_vision_pair(4), (detection::CombatFacts{4, 150, true, false}));
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] combat-report body='"));
}

class RetroKillerTest : public EventReaderTest {};

TEST_F(RetroKillerTest, TheSameAgentTwiceInARowIsACandidate) {
  mark_retro_killer("killed by jett");
  EXPECT_EQ(take_retro_killer(), std::nullopt);
  mark_retro_killer("round lost");  // no candidate: the run goes on
  mark_retro_killer("KILLED BY JETT");
  EXPECT_EQ(take_retro_killer(), std::optional<std::string>("jett"));
  mark_retro_killer("öldüren jett");
  EXPECT_EQ(RetroKiller::instance().candidate.read().count, 3u);
  EXPECT_EQ(take_retro_killer(), std::optional<std::string>("jett")) << "taking does not consume";
  EXPECT_EQ(logs_.count("retro katil adayı 'jett' ×2 okundu"), 1u);

  mark_retro_killer("killed by sova");
  EXPECT_EQ(RetroKiller::instance().candidate.read(), (RetroKillerCandidate{"sova", 1}));
  EXPECT_EQ(take_retro_killer(), std::nullopt);

  clear_retro_killer();
  EXPECT_EQ(RetroKiller::instance().candidate.read(), RetroKillerCandidate{});
}

TEST_F(RetroKillerTest, NoNearMatchAndADamagedRecordChangesNothing) {
  mark_retro_killer("olduren reyma");
  mark_retro_killer("olduren reyma");
  EXPECT_EQ(RetroKiller::instance().candidate.read(), RetroKillerCandidate{});

  mark_retro_killer("killed by jett");
  RetroKiller::instance().candidate.poison_for_test();
  mark_retro_killer("killed by jett");
  EXPECT_TRUE(RetroKiller::instance().candidate.is_damaged());
  EXPECT_EQ(take_retro_killer(), std::nullopt);
}

}  // namespace
}  // namespace orvek::screens
