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

// The name bar of a card before 2024 as the enlarged read gives it: the
// agent alone at its left (2021), or the player's name, the title and the
// agent at its end (2022). The player's name and title are free texts and
// may be, or nearly be, an agent's name.
TEST(KillBannerTextTest, TheAgentOnTheNameBar) {
  using platform::OcrBox;
  using platform::OcrWord;
  const auto at = [](const char* text, std::int32_t left) { return OcrWord{text, OcrBox{left, 20, 40, 12}}; };
  struct Case {
    const char* name;
    std::vector<OcrWord> words;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"2021: the agent alone", {at("Sage", 10)}, "sage"},
      {"2022: name, title, agent at the end", {at("cake", 10), at("Cupcake", 200), at("Sova", 420)}, "sova"},
      {"a player named like an agent, left of the agent", {at("Sova", 420), at("Jett", 10)}, "sova"},
      {"a slash form of Kay/O", {at("KAY/O", 10)}, "kayo"},
      {"a three-letter agent read whole", {at("Iso", 10)}, "iso"},
      {"one letter lost at the end", {at("cake", 10), at("Kiljoy", 420)}, "killjoy"},
      {"the first letter lost, alone", {at("eyna", 10)}, "reyna"},
      {"a near miss that is not the last word", {at("Kiljoy", 10), at("Cracked", 300)}, std::nullopt},
      {"within one edit of two agents", {at("Rage", 10)}, std::nullopt},
      {"one edit from an agent, two from another", {at("Save", 10)}, std::nullopt},  // Sage, Sova
      {"one edit from an agent, three from the next", {at("Seva", 10)}, "sova"},
      {"an agent inside a longer word", {at("Sageboi", 10)}, std::nullopt},
      {"two edits away", {at("Kilyoy", 10)}, std::nullopt},
      {"specks only", {at("a", 10), at("-", 40)}, std::nullopt},
      {"no words", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agent_on_name_bar(c.words), c.expected);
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
  const OcrWord glued{"KILLEĞBY", OcrBox{100, 10, 60, 10}};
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
      {"the header read as one word with a letter misread", {glued, sage}, "sage"},
      // Small capitals come out as the figures they resemble; 1 is an I or an L.
      {"figures for letters", {killed, by, OcrWord{"150", OcrBox{164, 11, 24, 10}}}, "iso"},
      {"a figure beside letters", {killed, by, OcrWord{"5AGE", OcrBox{164, 11, 30, 10}}}, "sage"},
      {"a 1 that is an L", {killed, by, OcrWord{"KI11JOY", OcrBox{164, 11, 50, 10}}}, "killjoy"},
      {"figures that spell no agent", {killed, by, OcrWord{"5H0", OcrBox{164, 11, 24, 10}}}, std::nullopt},
      {"a number on the row", {killed, by, OcrWord{"140", OcrBox{164, 11, 24, 10}}}, std::nullopt},
      {"a long run of figures", {killed, by, OcrWord{std::string(28, '1'), OcrBox{164, 11, 200, 10}}}, std::nullopt},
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

// The card's reads as on a frame of 1080 lines.
class KillBannerReaderTest : public EventReaderTest {
 protected:
  KillBannerReaderTest() { frame_ = blank_frame(1920, 1080); }
  static capture::CaptureFrame blank_frame(std::uint32_t width, std::uint32_t height) {
    return capture::CaptureFrame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4u, 0)};
  }
};

// The banner region holds the kill feed above the card and the combat report
// below it: together far more than one HUD line's 200 bytes. A header alone
// on its row is a card before 2024: the name under it is the killer's
// player name, never the killer, and the agent is read off the name bar
// right above the combat report's title (y 90, 7 high).
TEST_F(KillBannerReaderTest, AHeaderAloneSendsTheReadToTheNameBar) {
  const std::string feed_row(120, 'x');
  const std::vector<BoxedWord> feed_a{{feed_row.c_str(), 0, 0, 170, 8}};
  const std::vector<BoxedWord> feed_b{{feed_row.c_str(), 0, 10, 170, 8}};
  ocr_.engine().then(boxed_lines({feed_a,
                                  feed_b,
                                  {{"KILLED", 60, 30, 20, 6}, {"BY", 84, 30, 8, 6}},
                                  {{"Jett", 50, 44, 30, 8}},
                                  {{"COMBAT", 60, 90, 24, 7}, {"REPORT", 88, 90, 24, 7}}}));
  ocr_.engine().then(boxed_lines({{{"Omen", 30, 20, 60, 30}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by omen") << "the name 'Jett' under the header is a player's";
  const auto calls = ocr_.engine().calls();
  ASSERT_EQ(calls.size(), 4u) << "card, name bar, combat report, weapon fallback";
  EXPECT_EQ(calls[1].width, 3 * calls[0].width) << "the bar across the banner region, enlarged";
  EXPECT_NEAR(calls[1].height, 3 * (3.2 - 0.6) * 7, 3) << "from 3.2 to 0.6 title heights above the title";
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] ★ 'killed by' kartı: ajan isim şeridinde 'omen'"));
}

// The header read as one word with a letter of "killed" misread, as on
// the small screens, stands alone on its row just the same.
TEST_F(KillBannerReaderTest, AGluedHeaderWithALetterMisreadSendsTheReadToTheNameBar) {
  ocr_.engine().then(boxed_lines({{{"KILLEĞBY", 60, 30, 32, 6}},
                                  {{"Valorant", 50, 44, 30, 8}, {"sucks", 84, 44, 20, 8}},
                                  {{"COMBAT", 60, 90, 24, 7}, {"REPORT", 88, 90, 24, 7}}}));
  ocr_.engine().then(boxed_lines({{{"Omen", 30, 20, 60, 30}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by omen");
  EXPECT_EQ(recognitions(), 4u) << "card, name bar, combat report, weapon fallback";
}

// The bar's cut is tried at its next level when one shows no agent, and a
// bar that never shows one gives no killer at all. A word between two
// agents shows none: "Save" is one edit from Sage and two from Sova (a
// blurred "Sova" read so at one cut and whole at the next).
TEST_F(KillBannerReaderTest, TheNameBarIsCutAgainUntilAnAgentShows) {
  const auto card = [] {
    return boxed_lines({{{"KILLED", 60, 30, 20, 6}, {"BY", 84, 30, 8, 6}},
                        {{"COMBAT", 60, 90, 24, 7}, {"REPORT", 88, 90, 24, 7}}});
  };
  ocr_.engine().then(card());
  ocr_.engine().then(boxed_lines({{{"Save", 30, 20, 60, 30}}}));
  ocr_.engine().then(boxed_lines({{{"Sova", 30, 20, 60, 30}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by sova");
  EXPECT_EQ(recognitions(), 5u) << "card, two bar cuts, combat report, weapon fallback";

  ocr_.engine().then(card());
  script("", "", "", "", "");
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& c) { c.killer_text.clear(); }));
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "");
  EXPECT_EQ(recognitions(), 5u + 7u) << "card, three bar cuts, whole region again, combat report, weapon fallback";
}

// The current card prints the agent after the header. Words after it that
// name no agent mean that card, whose name bar holds the player's name: it
// is not read, and the killer stays unknown.
TEST_F(KillBannerReaderTest, AHeaderFollowedByNoAgentLeavesTheKillerUnknown) {
  const std::vector<std::vector<BoxedWord>> card{{{"KILLED", 60, 30, 20, 6}, {"BY", 84, 30, 8, 6}, {"5H0", 96, 30, 12, 6}},
                                                 {{"COMBAT", 60, 90, 24, 7}, {"REPORT", 88, 90, 24, 7}}};
  ocr_.engine().then(boxed_lines(card));
  ocr_.engine().then(boxed_lines(card));
  ocr_.engine().then(boxed_lines(card));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "");
  EXPECT_EQ(recognitions(), 6u)
      << "card, enlarged, on the surround, whole region again, combat report, weapon fallback: no bar";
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

// The engine's box of a title word can take in a mark of the panel under
// it: the card's rows above the title are counted in the lower of the two
// words on the title's row (here 10 high, title at y 200: 130 rows above it).
TEST_F(KillBannerReaderTest, TheCardsRowsAreCountedInTheLowerTitleWord) {
  struct Case {
    const char* name;
    std::vector<BoxedWord> title;
    std::int32_t card_height;  // of the enlarged read, in its bitmap pixels
  };
  const Case cases[] = {
      {"both words alike", {{"COMBAT", 60, 200, 30, 10}, {"REPORT", 94, 200, 30, 10}}, 3 * 130},
      {"the first word taking in a mark under it", {{"COMBAT", 60, 200, 30, 20}, {"REPORT", 94, 200, 30, 10}}, 3 * 130},
      {"the second word taking in a mark under it", {{"COMBAT", 60, 200, 30, 10}, {"REPORT", 94, 200, 30, 20}}, 3 * 130},
      {"a lower title word on another row", {{"COMBAT", 60, 200, 30, 10}, {"REPORT", 94, 260, 30, 6}}, 3 * 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ocr_.engine().then(boxed_lines({c.title}));
    ocr_.engine().then(boxed_lines({{{"KILLED", 300, 60, 60, 18}, {"BY", 366, 60, 20, 18}},
                                    {{"SAGE", 392, 61, 50, 18}}}));
    script("", "");
    const std::size_t before = ocr_.engine().calls().size();
    ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& m) { m.killer_text.clear(); }));
    read_killed_by(frame_);
    EXPECT_EQ(record().killer_text, "killed by sage");
    const auto calls = ocr_.engine().calls();
    ASSERT_GE(calls.size(), before + 2);
    EXPECT_NEAR(calls[before + 1].height, c.card_height, 3);
  }
}

// Only one word of the combat report's title read: the card's header is
// centred over both words, so its line is looked for over the other word's
// place as well. Here "REPORT" alone is read (frame x 1476 to 1506, y 416,
// 10 high) and the header's strokes stand over "COMBAT", left of it.
TEST_F(KillBannerReaderTest, TheHeaderLineIsFoundOverTheTitleFromOneOfItsWords) {
  for (std::uint32_t y = 302; y < 310; ++y) {
    for (std::uint32_t x = 1420; x < 1456; x += 3) {
      std::uint8_t* px = &frame_.rgba[(std::size_t{y} * frame_.width + x) * 4];
      px[0] = px[1] = px[2] = 230;
    }
  }
  ocr_.engine().then(boxed_lines({{{"REPORT", 94, 200, 30, 10}}}));
  ocr_.engine().then(boxed_lines({}));  // the card's rows enlarged
  ocr_.engine().then(boxed_lines({}));  // and cut on the surround
  ocr_.engine().then(boxed_lines({{{"KILLED", 0, 4, 40, 16}, {"BY", 46, 4, 14, 16}, {"SAGE", 66, 4, 30, 16}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by sage");
  EXPECT_EQ(recognitions(), 6u) << "card, enlarged, on the surround, header line, combat report, weapon fallback";
}

TEST_F(KillBannerReaderTest, FiguresReadForTheAgentsLettersAfterTheHeader) {
  script("killed by 150", "", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by iso");
}

// A white header on a light bar: the enlarged cut turns the bar black with
// the name on it ("LLEO BY"), and the card's rows are read once more, cut
// on the letters' rise over their surround, at the same enlarged size. The
// header found there alone sends the read to the name bar.
TEST_F(KillBannerReaderTest, AnEnlargedReadWithoutTheKillerIsReadOnceMoreOnTheSurround) {
  ocr_.engine().then(boxed_lines({{{"COMBAT", 60, 80, 30, 10}, {"REPORT", 94, 80, 30, 10}}}));
  ocr_.engine().then(boxed_lines({{{"LLEO", 180, 18, 60, 18}, {"BY", 250, 18, 20, 18}}}));
  ocr_.engine().then(boxed_lines({{{"KILLED", 180, 18, 60, 18}, {"BY", 250, 18, 20, 18}},
                                  {{"moepork", 180, 44, 80, 24}}}));
  ocr_.engine().then(boxed_lines({{{"Brimstone", 30, 20, 90, 30}}}));
  script("", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by brimstone");
  const auto calls = ocr_.engine().calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2].width, calls[1].width);
  EXPECT_EQ(calls[2].height, calls[1].height);
  EXPECT_EQ(recognitions(), 6u) << "three card reads, the name bar, combat report, weapon fallback";
}

// Without a card in the first read its rows are not read enlarged: only the
// whole region once more.
TEST_F(KillBannerReaderTest, NoCardInTheFirstReadMeansNoReadOfItsRows) {
  ocr_.engine().then(boxed_lines({{{"Patatas", 10, 10, 40, 10}, {"PrimaGab", 90, 10, 50, 10}}}));
  script("", "", "");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "");
  EXPECT_EQ(recognitions(), 4u) << "banner, banner binarised, combat report, weapon fallback";
}

// The header may be lost to the first read's cut, on a small screen or a
// blurred frame of any size: where the first read gives no killer, the whole
// region is read once more (binarised at the card's cut; the engine sizes it
// as on a 1080-line frame) and taken from the start, here a header alone
// that sends the read to the name bar. That read spends the death's retry,
// and a read whose retry is spent makes none.
TEST_F(KillBannerReaderTest, WithoutAKillerTheWholeRegionIsReadOnceMoreBinarised) {
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    bool retry_allowed;
    bool card_in_second_read;
    const char* killer;
    std::size_t reads;
    bool retry_spent;
  } cases[] = {
      {"1280x720", 1280, 720, true, true, "killed by omen", 5, true},
      {"1280x800", 1280, 800, true, true, "killed by omen", 5, true},
      {"1600x900", 1600, 900, true, true, "killed by omen", 5, true},
      {"1920x1080", 1920, 1080, true, true, "killed by omen", 5, true},
      {"1920x1200", 1920, 1200, true, true, "killed by omen", 5, true},
      {"3840x2160", 3840, 2160, true, true, "killed by omen", 5, true},
      {"1280x720, retry spent", 1280, 720, false, true, "", 3, false},
      {"1920x1080, retry spent", 1920, 1080, false, true, "", 3, false},
      {"1920x1080, nothing there either", 1920, 1080, true, false, "", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_event_readers_for_test();
    frame_ = blank_frame(c.width, c.height);
    auto& engine = ocr_.engine();
    const std::size_t before = engine.calls().size();
    engine.then(boxed_lines({{{"Patatas", 10, 10, 40, 10}, {"PrimaGab", 90, 10, 50, 10}}}));
    if (c.card_in_second_read) {
      engine.then(boxed_lines({{{"KILLED", 60, 30, 20, 6}, {"BY", 84, 30, 8, 6}},
                               {{"COMBAT", 60, 90, 24, 7}, {"REPORT", 88, 90, 24, 7}}}));
      engine.then(boxed_lines({{{"Omen", 30, 20, 60, 30}}}));
    }
    const bool spent = detection::RealDetectionReaders{}.read_killed_by(frame_, c.retry_allowed);
    EXPECT_EQ(record().killer_text, c.killer);
    const auto calls = engine.calls();
    ASSERT_EQ(calls.size() - before, c.reads);
    if (c.reads == 5) {
      EXPECT_EQ(calls[before + 1].width, calls[before].width) << "the whole banner region again";
      EXPECT_EQ(calls[before + 1].height, calls[before].height);
    }
    EXPECT_EQ(spent, c.retry_spent);
  }
}

// A card seen only in the whole region's second read, without its killer,
// goes on to the enlarged reads of its rows.
TEST_F(KillBannerReaderTest, ACardSeenOnlyInTheSecondReadIsReadEnlarged) {
  frame_ = blank_frame(1280, 720);
  ocr_.engine().then(boxed_lines({{{"Patatas", 10, 10, 40, 10}}}));
  ocr_.engine().then(boxed_lines({{{"COMBAT", 60, 80, 30, 10}, {"REPORT", 94, 80, 30, 10}}}));
  ocr_.engine().then(boxed_lines({{{"KILLED", 300, 60, 60, 18}, {"BY", 366, 60, 20, 18}},
                                  {{"SAGE", 392, 61, 50, 18}}}));
  script("", "");
  EXPECT_TRUE(detection::RealDetectionReaders{}.read_killed_by(frame_, true));
  EXPECT_EQ(record().killer_text, "killed by sage");
  EXPECT_EQ(recognitions(), 5u) << "as cut, whole region again, card rows enlarged, combat report, weapon fallback";
}

TEST_F(KillBannerReaderTest, BannerAndCombatReportMakeOneContext) {
  script("killed by jett", "combat report vandal 140");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by jett with vandal (full-buy silah)");
  EXPECT_EQ(recognitions(), 2u) << "a weapon in the combat report leaves the fallback region unread";
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] ★ Killer context: killed by jett with vandal (full-buy silah)"));
}

TEST_F(KillBannerReaderTest, TheFallbackRegionGivesOnlyTheWeapon) {
  script("", "", "", "knife killed by sova");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed with knife");
  EXPECT_EQ(recognitions(), 4u) << "banner, banner binarised, combat report, weapon fallback";
}

TEST_F(KillBannerReaderTest, TheTurkishAnchorIsReadInTheCombatReport) {
  script("", "", "öldüren reyna\nghost");
  read_killed_by(frame_);
  EXPECT_EQ(record().killer_text, "killed by reyna with ghost (eco/pistol silah)");
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] ★ TR çapa 'öldüren' → ajan 'reyna'"));
}

TEST_F(KillBannerReaderTest, AnAgentTooFarAfterTheAnchorIsNoKiller) {
  const log::Level previous = log::level();
  log::set_level(log::Level::debug);
  script("killed by " + std::string(31, '-') + " jett", "", "", "");
  read_killed_by(frame_);
  log::set_level(previous);
  EXPECT_EQ(record().killer_text, "");
  EXPECT_TRUE(logs_.contains("[OCR-DEATH] 'killed by' found but no agent in first 30 chars — slice='"));
}

TEST_F(KillBannerReaderTest, NonGameTextIsSkippedRegionByRegion) {
  script("orvek aktif killed by jett", "orvek aktif killed by jett", "killed by sova operator");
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
  script("", "", "verilen 150 öldü çatışma", "");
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
