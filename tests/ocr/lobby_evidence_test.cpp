/*
 * Checks how lobby menu texts are recognised, collected as timed sightings and summed up as
 * evidence that a match has ended. A sighting is stored only if the score strip has shown no
 * recent round timer; the summary then asks for sightings that are spread out in time and fresh. A
 * separate menu mark, tested last, holds back match confirmation for a while. Sightings and strip
 * timer sit in singletons that are reset around each test, and the limits are probed to the
 * millisecond with a test clock.
 */
#include "ocr/lobby_evidence.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/match_reset.h"
#include "ocr/score_strip_reader.h"

namespace orvek::ocr {
namespace {

using namespace std::chrono_literals;

class LobbyEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The score strip has to be reset too: a timer left there by another test would block sightings
  // here.
  static void reset() {
    LobbyEvidenceState::instance().reset_for_test();
    ScoreStripState::instance().reset_for_test();
  }

  // The score strip read a round timer now.
  static void strip_timer_seen_now() {
    // The stamp comes from `core::monotonic_ms`, which follows the test clock, so
    // `clock_->advance` sets the age of the timer.
    StripTimerRecord record;
    record.timer_ms = static_cast<std::uint64_t>(core::monotonic_ms());
    record.timer_seconds = 80;
    record.timer_readings = 1;
    ScoreStripState::instance().strip_timer.assign(record);
  }

  // Records one sighting, then lets `after` pass.
  void sight(std::chrono::milliseconds after, std::string_view text = "PLAYER CARDS") {
    record_lobby_sighting(text);
    clock_->advance(after);
  }

  core::ScopedTestClock clock_;
};

TEST_F(LobbyEvidenceTest, LobbyTextTable) {
  struct Case {
    const char* name;
    const char* text;
    bool lobby;
  };
  // 13 + 190 = 203 bytes, so it is refused for its length although it begins with a lobby phrase.
  // The string must outlive `cases`, which keeps only a pointer to it.
  const std::string long_menu = "player cards " + std::string(190, 'x');
  // "collection" counts as lobby text by itself in other tests, so the overlay and developer rows
  // show that such text spoils an otherwise good match.
  const Case cases[] = {
      {"player cards", "PLAYER CARDS", true},
      {"battle pass run together", "battlepass", true},
      {"turkish dailies", "GÜNDELİKLER", true},
      {"premier tab", "Premier", true},
      {"play menu with several modes", "unrated competitive swiftplay", true},
      {"one mode alone", "competitive", false},
      {"empty", "", false},
      {"blank", "  \t ", false},
      {"our own overlay", "orvek aktif collection", false},
      {"developer screen", "npm run collection", false},
      {"over 200 bytes", long_menu.c_str(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_post_match_lobby_text(c.text), c.lobby);
  }
}

TEST_F(LobbyEvidenceTest, SummaryNeedsSpreadAndFreshness) {
  sight(2s);
  sight(1s);
  // Two sightings 2 s apart, the newest 1 s old: not spread enough.
  EXPECT_EQ(lobby_evidence_summary(), std::nullopt);
  clock_->advance(0ms);
  sight(0ms, "COLLECTION");  // 3 s after the first
  // Sightings at 0, 2 and 3 s give a count of 3, a span of 3000 ms and the newest text.
  EXPECT_EQ(lobby_evidence_summary(), (LobbyEvidence{3, 3000, "COLLECTION"}));
  clock_->advance(4999ms);
  EXPECT_TRUE(lobby_evidence_summary().has_value());
  clock_->advance(1ms);
  // The newest is 5 s old: no summary, but the wider query still holds.
  EXPECT_EQ(lobby_evidence_summary(), std::nullopt);
  EXPECT_TRUE(lobby_sightings_since(60000));
  // The three sightings are now 8, 6 and 5 s old, so none is younger than the 5000 ms asked for.
  EXPECT_FALSE(lobby_sightings_since(5000));
}

TEST_F(LobbyEvidenceTest, OldSightingsLeaveTheWindows) {
  sight(3s);
  sight(17s);
  // The first is 20 s old now: outside the summary window.
  record_lobby_sighting("PLAYER CARDS");
  const auto summary = lobby_evidence_summary();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->count, 2u);
  // The sightings at 3 s and 20 s remain, 17 s apart. The one at 0 is exactly 20 s old, so the
  // window leaves out its own limit.
  EXPECT_EQ(summary->span_ms, 17000u);
  EXPECT_TRUE(lobby_sightings_since(20000));
}

TEST_F(LobbyEvidenceTest, KeepsTheNewestSixteen) {
  // The 17 sightings span only 16 s, well under the age limit of 30 s, so it is the cap of sixteen
  // that pushes out "collection 0".
  for (int i = 0; i < 17; ++i) sight(1s, "collection " + std::to_string(i));
  const auto list = LobbyEvidenceState::instance().sightings.read();
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list.front().text, "collection 1");
  EXPECT_EQ(list.back().text, "collection 16");
}

TEST_F(LobbyEvidenceTest, ThinsSightingsOlderThanThirtySeconds) {
  // The first sighting is 31 s old when the second is recorded, which leaves only the second.
  sight(31s);
  sight(0ms);
  EXPECT_EQ(LobbyEvidenceState::instance().sightings.read().size(), 1u);
}

TEST_F(LobbyEvidenceTest, KeepsTheFirstSixtyCharacters) {
  const std::string text = "GÜNDELİKLER " + std::string(80, 'a');
  record_lobby_sighting(text);
  const auto list = LobbyEvidenceState::instance().sightings.read();
  ASSERT_EQ(list.size(), 1u);
  // The word and its space make 12 characters, leaving room for 48 more. Counted in bytes they
  // would be 14, as Ü and İ take two each, and only 46 would fit.
  EXPECT_EQ(list[0].text, "GÜNDELİKLER " + std::string(48, 'a'));
}

// Blocking and logging run on separate limits: a timer blocks sightings until it is 20 s old,
// while the line about it appears at most once in 5 s. The attempts come 10, 14.999, 15 and 20 s
// after the timer.
TEST_F(LobbyEvidenceTest, LiveRoundTimerBlocksSightingsAndThrottlesTheLine) {
  log::LogCapture logs;
  strip_timer_seen_now();
  clock_->advance(10s);
  record_lobby_sighting("collection zorblax");
  clock_->advance(4999ms);
  record_lobby_sighting("collection");
  EXPECT_TRUE(LobbyEvidenceState::instance().sightings.read().empty());
  EXPECT_EQ(logs.count("[MATCH-END-LOBBY] lobi işaretli okuma isabet SAYILMADI — şeritte 10000 ms önce"), 1u);
  // The second attempt came 4999 ms after the first line, so it was blocked without a line of its
  // own.
  EXPECT_EQ(logs.count("SAYILMADI"), 1u);
  EXPECT_FALSE(logs.contains("zorblax"));
  clock_->advance(1ms);
  record_lobby_sighting("collection");
  EXPECT_EQ(logs.count("SAYILMADI"), 2u);
  // 20 s after the timer the menu counts again.
  clock_->advance(5000ms);
  record_lobby_sighting("collection");
  EXPECT_EQ(LobbyEvidenceState::instance().sightings.read().size(), 1u);
}

TEST_F(LobbyEvidenceTest, PoisonedListReadsEmptyAndIsNotWritten) {
  sight(3s);
  sight(1s);
  // The two sightings, 3 s apart, would make a summary, so the empty answers below come from the
  // damage alone.
  LobbyEvidenceState::instance().sightings.poison_for_test();
  EXPECT_EQ(lobby_evidence_summary(), std::nullopt);
  EXPECT_FALSE(lobby_sightings_since(60000));
  record_lobby_sighting("collection");
  clear_lobby_sightings();
  // Still damaged after a record and a clear: neither wrote a new list over it.
  EXPECT_TRUE(LobbyEvidenceState::instance().sightings.is_damaged());
}

TEST_F(LobbyEvidenceTest, ClearEmptiesTheList) {
  sight(3s);
  sight(1s);
  clear_lobby_sightings();
  EXPECT_TRUE(LobbyEvidenceState::instance().sightings.read().empty());
  EXPECT_FALSE(lobby_sightings_since(60000));
}

TEST_F(LobbyEvidenceTest, FullMatchResetForgetsTheSightings) {
  sight(3s);
  sight(1s);
  // Makes sure there is evidence to lose, or the checks after the reset would prove nothing.
  ASSERT_TRUE(lobby_evidence_summary().has_value());
  detection::reset_match_state();
  EXPECT_TRUE(LobbyEvidenceState::instance().sightings.read().empty());
  EXPECT_FALSE(lobby_sightings_since(60000));
}

TEST_F(LobbyEvidenceTest, MenuWordsHoldConfirmationForFifteenSeconds) {
  log::LogCapture logs;
  EXPECT_FALSE(menu_seen_recently());
  EXPECT_FALSE(detect_menu_screen_words("agent select"));
  EXPECT_FALSE(menu_seen_recently());
  EXPECT_TRUE(detect_menu_screen_words("PLAYER CARDS zorblax"));
  EXPECT_TRUE(logs.contains("[LOBBY-GATE] lobi işareti görüldü — maç onayı 15 sn engelli (text='"));
  EXPECT_FALSE(logs.contains("zorblax"));
  clock_->advance(4999ms);
  EXPECT_TRUE(detect_menu_screen_words("unrated competitive swiftplay"));
  EXPECT_EQ(logs.count("[LOBBY-GATE]"), 1u);
  // This is 19,998 ms after the first detection, so the hold is still on only because the second
  // one, at 4999 ms, renewed it without logging. It ends 15 s after that second one.
  clock_->advance(14999ms);
  EXPECT_TRUE(menu_seen_recently());
  clock_->advance(1ms);
  EXPECT_FALSE(menu_seen_recently());
  EXPECT_TRUE(detect_menu_screen_words("battle pass"));
  EXPECT_EQ(logs.count("[LOBBY-GATE]"), 2u);
}

}  // namespace
}  // namespace orvek::ocr
