#include "screens/kill_banner.h"

#include <gtest/gtest.h>

#include <string>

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
