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

class KillBannerReaderTest : public EventReaderTest {};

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
