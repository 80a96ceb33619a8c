#include "screens/round_banner.h"

#include <gtest/gtest.h>

#include <string>

#include "detection/banner_record_link.h"
#include "event_reader_rig.h"
#include "ocr/ocr_budget.h"

namespace orvek::screens {
namespace {

using test::EventReaderTest;

constexpr RoundEndKind kNoEnd = RoundEndKind::none;
constexpr RoundEndKind kElimination = RoundEndKind::elimination;

BannerReading reading(std::string_view label, bool won, bool ambiguous = false, bool weak = false,
                      RoundEndKind end_kind = kNoEnd) {
  return BannerReading{label, won, ambiguous, weak, end_kind};
}

struct BannerCase {
  const char* name;
  std::string text;
  std::optional<BannerReading> reading;
  bool strong = false;
  bool hold_slot = false;
  std::optional<BannerSideHint> side_hint = std::nullopt;
};

void expect_classification(const BannerCase& c) {
  SCOPED_TRACE(c.name);
  const BannerClassification got = classify_banner_text(c.text);
  EXPECT_EQ(got.reading, c.reading);
  EXPECT_EQ(got.strong, c.strong);
  EXPECT_EQ(got.hold_slot, c.hold_slot);
  EXPECT_EQ(got.side_hint, c.side_hint);
}

TEST(RoundBannerTextTest, ResultsModifiersAndSublines) {
  const BannerSideHint attacking_from_result{"attacking", true};
  const BannerCase cases[] = {
      {"round won", "round won", reading("won", true)},
      {"round lost", "round lost", reading("lost", false)},
      {"clutch with the result", "clutch\nround won", reading("clutch", true), true},
      {"flawless alone is ambiguous", "flawless", reading("flawless", true, true), true},
      {"bare ace", "ace", reading("ace", true, true), true},
      {"ace inside a word is no ace", "space", std::nullopt},
      {"modifier with the enemy subline", "thrifty enemy team eliminated",
       reading("thrifty", true, false, false, kElimination), true},
      {"modifier with a bare enemy word", "clutch enemy", reading("clutch", true, true), true},
      {"Turkish team destroyed", "takım yok edildi", reading("won", true, false, false, kElimination), true},
      {"Turkish massacred", "kıyıma uğradı", reading("lost", false, false, false, kElimination), true},
      {"team eliminated without enemy is a weak loss", "team eliminated",
       reading("lost", false, false, true, kElimination)},
      {"team eliminated with enemy", "enemy team eliminated", reading("won", true, false, false, kElimination), true},
      {"a partial subline holds the slot", "elimina", std::nullopt, false, true},
      {"turret destroyed is no banner", "turret destroyed", std::nullopt},
      {"81 bytes are held", std::string(81, 'a'), std::nullopt, false, true},
      {"80 bytes are read", "round won" + std::string(70, ' ') + "x", reading("won", true)},
      {"overlay text is held", "orvek aktif round won", std::nullopt, false, true},
      {"spike defused and round lost", "spike defused\nround lost",
       reading("lost", false, false, false, RoundEndKind::spike_defused), true, false, attacking_from_result},
      {"spike detonated and round won", "round won spike detonated",
       reading("won", true, false, false, RoundEndKind::spike_detonated), false, false, attacking_from_result},
      {"spike defused and round won, no notice", "round won spike defused",
       reading("won", true, false, false, RoundEndKind::spike_defused), false, false,
       BannerSideHint{"defending", true}},
      {"a spike-carrier notice alone", "you have the spike", std::nullopt, false, false,
       BannerSideHint{"attacking", false}},
      {"contradictory sublines end nothing", "round won team eliminated spike defused", reading("won", true), true},
      {"won and lost together count as won", "round won lost", reading("won", true)},
      {"a won banner with the Turkish wipe", "zafer takımyok", reading("won", true, false, false, kElimination), true},
  };
  for (const BannerCase& c : cases) expect_classification(c);
}

// One won and one lost word of each language the client ships.
TEST(RoundBannerTextTest, EveryLanguageHasItsWonAndLostWord) {
  struct Case {
    const char* language;
    const char* won;
    const char* lost;
  };
  const Case cases[] = {
      {"English", "round won", "round lost"},
      {"Turkish", "raundu kazandın", "raundu kaybettin"},
      {"Turkish title words", "zafer", "mağlubiyet"},
      {"Spanish", "ganaste la ronda", "perdiste la ronda"},
      {"Portuguese", "vitória", "perdeu"},
      {"German", "runde gewonnen", "runde verloren"},
      {"French", "manche gagnée", "défaite"},
      {"Russian", "раунд выиграно", "раунд проиграно"},
      {"Japanese", "ラウンド勝利", "ラウンド敗北"},
      {"Korean", "라운드 승리", "라운드 패배"},
      {"Chinese", "回合胜利", "回合失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(classify_banner_text(c.won).reading, reading("won", true)) << c.won;
    EXPECT_EQ(classify_banner_text(c.lost).reading, reading("lost", false)) << c.lost;
  }
}

TEST(RoundBannerTextTest, SideChannelsOfTheText) {
  const BannerClassification progression = classify_banner_text("match summary xp earned");
  EXPECT_TRUE(progression.progression);
  EXPECT_EQ(progression.reading, std::nullopt);

  const BannerClassification long_progression = classify_banner_text("match summary " + std::string(90, 'x'));
  EXPECT_TRUE(long_progression.progression) << "progression counts even when the text is rejected";
  EXPECT_TRUE(long_progression.rejected);

  const BannerClassification notice = classify_banner_text("ascent spike planted");
  EXPECT_EQ(notice.map, std::optional<std::string_view>("ascent"));
  EXPECT_TRUE(notice.spike_planted);
  EXPECT_EQ(notice.reading, std::nullopt);

  const BannerClassification ability = classify_banner_text("bind sonic sensor destroyed");
  EXPECT_TRUE(ability.ability_notice);
  EXPECT_EQ(ability.map, std::optional<std::string_view>("bind"));
  EXPECT_FALSE(ability.hold_slot);
}

TEST(RoundBannerTextTest, BuyPhaseTitles) {
  struct Case {
    const char* name;
    const char* text;
    bool buy_words;
    BannerTitleMarks expected;
  };
  const Case cases[] = {
      {"match point", "match point buy phase", true, {true, false}},
      {"Turkish match point", "karşılaşma sayısı satın al", true, {true, false}},
      {"last round before swap", "last round before swap buy phase", true, {false, true}},
      {"Turkish half end", "taraf değiştirmeden önceki son tur satın al", true, {false, true}},
      {"no buy-phase words", "match point", false, {}},
      {"match inside a word", "matches buy phase", true, {}},
      {"overlay text", "orvek aktif match point buy phase", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(banner_title_marks(c.text, c.buy_words), c.expected);
  }
}

class RoundBannerReaderTest : public EventReaderTest {};

TEST_F(RoundBannerReaderTest, AReadingSetsTheFlagsFillsTheMapAndCountsAsBanner) {
  script("enemy team eliminated\nround won ascent");
  const auto got = classify_round_banner(frame_, detection::banner_record_link());
  EXPECT_EQ(got, reading("won", true, false, false, kElimination));
  EXPECT_TRUE(BannerFlags::instance().strong_hit.load());
  EXPECT_FALSE(BannerFlags::instance().hold_slot.load());
  EXPECT_EQ(record().map, "ascent");
  EXPECT_TRUE(logs_.contains("[OCR-BANNER] Map detected from banner text (fill-only): ascent"));
  EXPECT_EQ(ocr::ocr_total_counters()[static_cast<std::size_t>(ocr::OcrProbeCategory::banner)].calls, 1u);

  script("round won bind");
  (void)classify_round_banner(frame_, detection::banner_record_link());
  EXPECT_EQ(record().map, "ascent") << "the map is only filled while empty";
}

TEST_F(RoundBannerReaderTest, ARejectedTextHoldsTheSlotAndHasNoOtherEffect) {
  script("ascent spike planted round won " + std::string(60, 'x'));
  EXPECT_EQ(classify_round_banner(frame_, detection::banner_record_link()), std::nullopt);
  EXPECT_TRUE(BannerFlags::instance().hold_slot.load());
  EXPECT_EQ(record().map, "");
  EXPECT_FALSE(detection::BannerNotes::instance().spike_planted.load());
  EXPECT_TRUE(logs_.contains("[OCR-BANNER] REJECTED: text too long (91 chars) — likely non-game content"));
}

TEST_F(RoundBannerReaderTest, TheFlagsDescribeTheLastCallOnly) {
  script("flawless", "");
  (void)classify_round_banner(frame_, detection::banner_record_link());
  EXPECT_TRUE(BannerFlags::instance().strong_hit.load());
  EXPECT_EQ(classify_round_banner(frame_, detection::banner_record_link()), std::nullopt);
  EXPECT_FALSE(BannerFlags::instance().strong_hit.load());
  EXPECT_FALSE(BannerFlags::instance().hold_slot.load());
}

TEST_F(RoundBannerReaderTest, BuyPhaseTitlesAreNotedForTheRules) {
  detection::detection_statics().set_phase(detection::GameState::LiveRound);
  detection::detection_statics().round_count.store(11);
  script("match point round 13 buy phase");
  EXPECT_EQ(classify_round_banner(frame_, detection::banner_record_link()), std::nullopt);
  EXPECT_TRUE(BannerFlags::instance().buy_words_seen.load());
  EXPECT_EQ(detection::BannerNotes::instance().match_point_title_round.load(), 12u);
  EXPECT_EQ(detection::BannerNotes::instance().buy_banner_rounds.read(), std::vector<std::uint32_t>{13});
}

TEST_F(RoundBannerReaderTest, TwoDefuseLossesInALiveRoundLockTheAttackingSide) {
  detection::detection_statics().set_phase(detection::GameState::LiveRound);
  script("spike defused round lost", "spike defused round lost");
  (void)classify_round_banner(frame_, detection::banner_record_link());
  EXPECT_EQ(record().side, "");
  (void)classify_round_banner(frame_, detection::banner_record_link());
  EXPECT_EQ(record().side, "attacking");
}

TEST_F(RoundBannerReaderTest, ASpikePlantOrProgressionWithoutAResult) {
  script("spike planted", "match summary");
  EXPECT_EQ(classify_round_banner(frame_, detection::banner_record_link()), std::nullopt);
  EXPECT_TRUE(detection::BannerNotes::instance().spike_planted.load());
  EXPECT_FALSE(BannerFlags::instance().progression_text_seen.load());
  EXPECT_EQ(classify_round_banner(frame_, detection::banner_record_link()), std::nullopt);
  EXPECT_TRUE(BannerFlags::instance().progression_text_seen.load());
}

TEST_F(RoundBannerReaderTest, NoEngineReadsNothing) {
  ocr::test::ScriptedOcrSession::drop_engine();
  script("round won");
  EXPECT_EQ(classify_round_banner(frame_, detection::banner_record_link()), std::nullopt);
  EXPECT_EQ(recognitions(), 0u);
  EXPECT_EQ(logs_.count("[OCR-BANNER]"), 0u);
}

TEST_F(RoundBannerReaderTest, TheLoggedTextIsRedacted) {
  script("round won by xqzplayer");
  (void)classify_round_banner(frame_, detection::banner_record_link());
  EXPECT_FALSE(logs_.contains("xqzplayer"));
  EXPECT_TRUE(logs_.contains("[OCR-BANNER] text='round won"));
}

}  // namespace
}  // namespace orvek::screens
