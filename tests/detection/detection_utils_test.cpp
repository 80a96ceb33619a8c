/*
 * Checks the switch report, the first-confirmation timing, the idle verdict, the score limits of
 * each mode and the dropping of a provisional score. Most tests write shared state such as
 * detection_statics() directly, make one call, then read back the state, the captured log lines or
 * the queued telemetry. Time moves through advance_ms, so ages and stamps compare exactly. Stamps
 * are stored as mono_now() minus an age, which is why the clock has to be moved forward before old
 * sightings are set up.
 */
#include "detection/detection_utils.h"

#include <array>

#include <gtest/gtest.h>

#include "detection/record_fixture.h"
#include "ocr/client_menu_sighting.h"
#include "ocr/lobby_evidence.h"

namespace orvek::detection {
namespace {

using DetectionUtilsTest = RecordTest;

// With nothing set, entries 1 and 2 are on. An entry that is on by default goes off for "0" but
// not for "off", and one that is off goes on for "1" but not for "yes".
TEST_F(DetectionUtilsTest, SwitchReportWritesEachSwitchsLineForItsState) {
  using States = std::array<bool, 9>;  // in report order
  struct Case {
    const char* name;
    const char* variable;  // nullptr: nothing set
    const char* value;
    States on;
  } cases[] = {
      {"nothing set", nullptr, nullptr, {false, true, true, false, false, false, false, false, false}},
      {"match point turned off", "ORVEK_MATCH_POINT_M2", "0",
       {false, true, false, false, false, false, false, false, false}},
      {"score recovery stays on for a value other than 0", "ORVEK_SCORE_RECOVERY_M1", "off",
       {false, true, true, false, false, false, false, false, false}},
      {"carried-death guard turned on", "ORVEK_CARRIED_DEATH_GUARD", "1",
       {true, true, true, false, false, false, false, false, false}},
      {"combat facts stay off for a value other than 1", "ORVEK_COMBAT_FACTS", "yes",
       {false, true, true, false, false, false, false, false, false}},
      {"combat facts turned on", "ORVEK_COMBAT_FACTS", "1",
       {false, true, true, false, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services::ScopedTestEnv env;
    if (c.variable != nullptr) env->set(c.variable, c.value);
    // Clearing here makes line i of the log belong to entry i of the report; lines left from the
    // previous row would shift the pairing.
    logs_.clear();
    log_detection_switches();

    const auto lines = logs_.lines();
    const auto report = detection_switch_report();
    // This has to stop the test on a mismatch, because the loop below indexes lines by the
    // report's size.
    ASSERT_EQ(lines.size(), report.size());
    for (std::size_t i = 0; i < report.size(); ++i) {
      EXPECT_EQ(lines[i], c.on[i] ? report[i].line_on : report[i].line_off) << i;
    }
  }
}

TEST_F(DetectionUtilsTest, SwitchReportKeepsItsTagsAndOrder) {
  log_detection_switches();
  const auto lines = logs_.lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0],
            "[K05] taşınan-ölüm kapısı (2'): KAPALI (varsayılan, KARAR 1-A; açmak için ORVEK_CARRIED_DEATH_GUARD=1)");
  // rfind with position 0 is a starts-with check, so the tag and its place are fixed while the
  // rest of the wording may change.
  EXPECT_EQ(lines[1].rfind("[SCORE-M1] skor kurtarma (", 0), 0u);
  EXPECT_EQ(lines[2], "[M2] maç puanı (başlık mandalı · committed skor · sayaç >=): AÇIK (kapatmak için ORVEK_MATCH_POINT_M2=0)");
  EXPECT_EQ(lines[3].rfind("[M8a] ", 0), 0u);  // mixed case survives
  EXPECT_EQ(lines[8].rfind("[O10b] ", 0), 0u);
}

TEST_F(DetectionUtilsTest, SwitchReportOpensTheSessionsFirstConfirmationMeasurement) {
  auto& confirm = FirstConfirmState::instance();
  confirm.first_confirm_done.store(true);
  confirm.pending_first_confirm_ms.store(12'000);
  // Moving the clock first separates the time of the report call from the time the old state was
  // stored, so the watch start below must come from the call itself.
  advance_ms(500);
  log_detection_switches();
  EXPECT_EQ(confirm.watch_started_ms.load(), mono_now());
  EXPECT_FALSE(confirm.first_confirm_done.load());
  EXPECT_EQ(confirm.pending_first_confirm_ms.load(), 0u);
  EXPECT_TRUE(logs_.contains("onay geri alınmadan sona erdi (yeni izleme oturumu)"));
  // The pending 12'000 ms confirmation is closed by the report call and lands in the 10to30s
  // bucket as the single event.
  const auto events = services::telemetry_queue().snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "match_confirm_delay:10to30s");
}

TEST_F(DetectionUtilsTest, FirstConfirmationBuckets) {
  struct Case {
    std::uint64_t delay;
    const char* bucket;
  } cases[] = {{0, "lt10s"},           {9'999, "lt10s"},     {10'000, "10to30s"}, {29'999, "10to30s"},
               {30'000, "30to60s"},    {59'999, "30to60s"},  {60'000, "60to180s"}, {179'999, "60to180s"},
               {180'000, "gt180s"}};
  // Each bucket includes its lower bound: 9'999 is still lt10s while 10'000 opens 10to30s, and
  // 180'000 already counts as gt180s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    EXPECT_EQ(first_confirm_bucket(c.delay), c.bucket);
  }
}

// Idle needs the lobby phase, a zero streak and no confirmed match. An agent select seen recently
// then blocks it: 119'999 ms still blocks and 121'000 does not. A fresh menu sighting shortens the
// wait to 30 s, but a sighting 15 s old no longer helps.
TEST_F(DetectionUtilsTest, IdleVerdict) {
  struct Case {
    const char* name;
    GameState phase;
    std::uint32_t streak;
    bool confirmed;
    std::int64_t agent_select_ago_ms;  // -1: never seen
    std::int64_t menu_ago_ms;          // -1: never seen
    bool idle;
  } cases[] = {
      {"agent select never seen", GameState::QueueOrLobby, 0, false, -1, -1, true},
      {"agent select 40 s ago", GameState::QueueOrLobby, 0, false, 40'000, -1, false},
      {"agent select 40 s ago, menus 10 s ago", GameState::QueueOrLobby, 0, false, 40'000, 10'000, true},
      {"agent select 40 s ago, menus 15 s ago", GameState::QueueOrLobby, 0, false, 40'000, 15'000, false},
      {"agent select 29 s ago, menus just now", GameState::QueueOrLobby, 0, false, 29'999, 0, false},
      {"agent select 30 s ago, menus just now", GameState::QueueOrLobby, 0, false, 30'000, 0, true},
      {"agent select 119 s ago", GameState::QueueOrLobby, 0, false, 119'999, -1, false},
      {"agent select 121 s ago", GameState::QueueOrLobby, 0, false, 121'000, -1, true},
      {"buy phase", GameState::BuyPhase, 0, false, -1, -1, false},
      {"agent select phase", GameState::AgentSelect, 0, false, -1, -1, false},
      {"confirmation in progress", GameState::QueueOrLobby, 2, false, -1, -1, false},
      {"confirmed match", GameState::QueueOrLobby, 0, true, -1, -1, false},
  };
  // The clock must be well past the largest age in the table, or mono_now() minus 121'000 would
  // wrap below zero.
  advance_ms(1'000'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = detection_statics();
    s.set_phase(c.phase);
    s.confirmation_streak.store(c.streak);
    s.match_confirmed.store(c.confirmed);
    // Zero is the stored form of never seen, so -1 maps to it instead of being subtracted.
    s.agent_select_seen_ms.store(c.agent_select_ago_ms < 0 ? 0 : mono_now() - c.agent_select_ago_ms);
    ocr::ClientMenuSighting::instance().seen_ms.store(c.menu_ago_ms < 0 ? 0 : mono_now() - c.menu_ago_ms);
    EXPECT_EQ(is_watch_idle(), c.idle);
  }
}

// The menu sighting the idle verdict asks for is the one the screen readers
// make when they read the client's menu words.
TEST_F(DetectionUtilsTest, MenuWordsTheReadersSeeMakeTheLobbyIdleSooner) {
  ocr::LobbyEvidenceState::instance().reset_for_test();
  advance_ms(1'000'000);
  detection_statics().agent_select_seen_ms.store(mono_now());
  // At 40 s the agent select is old enough for the shortened wait but not for the full one, so the
  // verdict now hangs on the menu sighting alone.
  advance_ms(40'000);
  EXPECT_FALSE(is_watch_idle());
  ASSERT_TRUE(ocr::detect_menu_screen_words("play career collection"));
  EXPECT_TRUE(is_watch_idle());
  // The sighting is now exactly 15 s old and has expired, while the agent select at 55 s still
  // blocks.
  advance_ms(15'000);
  EXPECT_FALSE(is_watch_idle());
  ocr::LobbyEvidenceState::instance().reset_for_test();
}

TEST_F(DetectionUtilsTest, AnOutOfRangePhaseCountsAsTheLobbyForIdleness) {
  // The raw byte is written because set_phase takes a GameState and this value is meant to lie
  // outside it.
  detection_statics().phase_byte.store(9);
  EXPECT_TRUE(is_watch_idle());
}

// Past 13 the passing rows have a lead of two, so 14-12 fits and 14-11 does not. An empty mode
// still has a ceiling: 30-28 fits, 31-0 does not.
TEST_F(DetectionUtilsTest, ScorePairFitsMode) {
  struct Case {
    std::uint32_t left;
    std::uint32_t right;
    const char* mode;
    bool fits;
  } cases[] = {
      {13, 11, "competitive", true}, {14, 11, "competitive", false}, {15, 13, "unrated", true},
      {14, 12, "unrated", true},     {5, 3, "swiftplay", true},      {6, 0, "swiftplay", false},
      {4, 4, "spike_rush", true},    {5, 0, "spike_rush", false},    {31, 0, "", false},
      {30, 28, "", true},            {0, 0, "deathmatch", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << "-" << c.right << " " << c.mode);
    EXPECT_EQ(score_pair_fits_mode(c.left, c.right, c.mode), c.fits);
  }
}

TEST_F(DetectionUtilsTest, UnconfirmedProvisionalScoreIsDroppedAndTheCommittedScoreKept) {
  auto& s = detection_statics();
  s.score_demote_count.store(3);
  s.score_demote_frame.store(40);
  MatchContext m;
  m.committed_score = ScorePair{4, 3};
  // With no provisional score the call must change nothing, so the demotion count and frame keep
  // the values stored above.
  drop_unconfirmed_provisional_score(m);
  EXPECT_TRUE(logs_.lines().empty());
  EXPECT_EQ(s.score_demote_count.load(), 3u);
  EXPECT_EQ(s.score_demote_frame.load(), 40u);

  // The fields are the provisional 5-3, the 4-3 it was based on and its time stamp; the 2500 ms in
  // the expected log line is measured from that stamp.
  m.provisional_score = ProvisionalScore{5, 3, 4, 3, mono_now()};
  advance_ms(2'500);
  drop_unconfirmed_provisional_score(m);
  EXPECT_FALSE(m.provisional_score);
  EXPECT_EQ(m.committed_score, (ScorePair{4, 3}));
  EXPECT_TRUE(logs_.contains(
      "[SCORE-DERIVED] geçici 5-3 (temel 4-3) BuyPhase→LiveRound geçişinde OCR TEYİDİ OLMADAN düştü — committed skor "
      "korunur, 2500 ms (K15)"));
  // A real drop also ends the demotion tracking: the count returns to 0 and the frame to kNoRound.
  EXPECT_EQ(s.score_demote_count.load(), 0u);
  EXPECT_EQ(s.score_demote_frame.load(), kNoRound);
}

}  // namespace
}  // namespace orvek::detection
