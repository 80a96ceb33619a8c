/*
 * Checks what each reset of the detection state clears and what it has to leave alone. The fixture
 * fills the record, the detection statics and several singletons with non-default values, runs a
 * reset and reads them back through one shared check. reset_match_state empties the match but
 * leaves the tick counters, which reset_detection zeroes together with the phase.
 * reset_round_latches works on a smaller scale: it clears the round's latches, stamps the round
 * start and keeps the round counter.
 */
#include "detection/match_reset.h"

#include <gtest/gtest.h>

#include "detection/record_fixture.h"
#include "ocr/agent_marks.h"
#include "ocr/client_menu_sighting.h"
#include "services/ai_call_gate.h"

namespace orvek::detection {
namespace {

// The agent-screen marks and the call gate are process-wide singletons, so they are reset before
// and after each test; a gate left held would make the next try_take fail.
class MatchResetTest : public RecordTest {
 protected:
  MatchResetTest() {
    ocr::AgentScreenMarks::instance().reset_for_test();
    services::AiCallGate::instance().reset_for_test();
  }
  ~MatchResetTest() override {
    ocr::AgentScreenMarks::instance().reset_for_test();
    services::AiCallGate::instance().reset_for_test();
  }

  /// A match in full swing: the record, the statics and the marks all set.
  void play_a_match() {
    // The values matter only in that they differ from the cleared state, so that a field the reset
    // forgets shows up. A new per-match field needs a value here and a check in
    // expect_match_state_cleared.
    MatchContext m;
    m.map = "ascent";
    m.mode = "competitive";
    m.weapon_text = "vandal";
    m.route = {"a main"};
    m.round_ledger.emplace_back();
    m.committed_score = ScorePair{5, 3};
    m.provisional_score = ProvisionalScore{6, 3, 5, 3, 10};
    match_context().assign(m);
    auto& s = detection_statics();
    s.match_confirmed.store(true);
    s.round_count.store(8);
    s.confirmed_ticks.store(300);
    s.agent_select_seen_ms.store(5);
    s.banner_wins.store(4);
    s.died_this_round.store(true);
    s.death_tick.store(12);
    s.death_seq.store(3);
    s.location_read_mask.store(0xF0);
    s.live_round_entry_count.store(7);
    ocr::ClientMenuSighting::instance().seen_ms.store(9);
    s.banner_window_instants.assign({1, 2});
    s.tick_count.store(999);
    s.pixel_probe_count.store(5);
    auto& marks = ScoreMarks::instance();
    marks.committed_score_packed.store(pack_score(5, 3));
    marks.last_read_packed.store(pack_score(5, 3));
    marks.last_read_round_count.store(8);
    FirstConfirmState::instance().map_reapplied.store(true);
    FirstConfirmState::instance().watch_started_ms.store(42);
    // The two queued rows have different fates: the full reset drops this report row, while the
    // score-settled result below survives it.
    queue_retro_report_row(7, "killed by sova");
    queue_score_confirmed_result(6, true, "4 - 2");
    ocr::AgentScreenMarks::instance().picking_words_seen_at.store(77);
    ocr::store_self_user_name("oyuncu");
    // Leaves the gate held, so the later check proves that the reset released it. On failure
    // ASSERT_TRUE returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(services::AiCallGate::instance().try_take(11, 1000));
  }

  static void expect_match_state_cleared() {
    const auto& s = detection_statics();
    EXPECT_FALSE(s.match_confirmed.load());
    EXPECT_EQ(s.round_count.load(), 0u);
    EXPECT_EQ(s.confirmed_ticks.load(), 0u);
    EXPECT_EQ(s.agent_select_seen_ms.load(), 0u);
    EXPECT_EQ(s.banner_wins.load(), 0u);
    EXPECT_FALSE(s.died_this_round.load());
    EXPECT_EQ(s.death_tick.load(), 0u);
    EXPECT_EQ(s.location_read_mask.load(), 0u);
    // The cleared value is kNoRound rather than 0, because 0 is a real round count and could match
    // a match that has just begun.
    EXPECT_EQ(s.live_round_entry_count.load(), kNoRound);
    EXPECT_EQ(ocr::ClientMenuSighting::instance().seen_ms.load(), 0u);
    EXPECT_TRUE(s.banner_window_instants.read().empty());
    EXPECT_EQ(ScoreMarks::instance().committed_score_packed.load(), 0u);
    EXPECT_EQ(ScoreMarks::instance().last_read_packed.load(), 0u);
    EXPECT_EQ(ScoreMarks::instance().last_read_round_count.load(), kNoRound);
    EXPECT_FALSE(FirstConfirmState::instance().map_reapplied.load());
    // Taking the rows also drains the queue, so this check is not a pure read.
    EXPECT_TRUE(take_pending_report_rows().empty());
    EXPECT_EQ(ocr::picking_words_seen_at(), 0);
    EXPECT_FALSE(services::AiCallGate::instance().is_held());
  }
};

TEST_F(MatchResetTest, FullResetEmptiesTheRecordAndThePerMatchState) {
  play_a_match();
  reset_match_state();
  EXPECT_EQ(record(), MatchContext{});
  EXPECT_EQ(format_committed_score(), "?-?");
  expect_match_state_cleared();
  EXPECT_EQ(MatchContextStore::instance().match_generation.load(), 1u);
  EXPECT_EQ(MatchContextStore::instance().context_epoch.load(), 1u);
}

// A reset that wiped whole singletons would fail here: FirstConfirmState loses map_reapplied with
// the match but keeps watch_started_ms, and the statics keep death_seq while death_tick goes to 0.
TEST_F(MatchResetTest, FullResetKeepsWhatOutlivesAMatch) {
  play_a_match();
  reset_match_state();
  EXPECT_EQ(ocr::self_user_name(), "oyuncu");
  EXPECT_EQ(detection_statics().death_seq.load(), 3u);  // old combat facts can never match a new death
  EXPECT_EQ(FirstConfirmState::instance().watch_started_ms.load(), 42u);
  // Score-settled results leave their queue only through their take.
  EXPECT_EQ(take_pending_rows().size(), 1u);
  // The tick counters belong to reset_detection.
  EXPECT_EQ(detection_statics().tick_count.load(), 999u);
}

// The reset does not repair a damaged record, yet the rest of the state must not depend on it. Two
// resets move both counters to 2, so a holder of an older number can still tell that the match has
// changed.
TEST_F(MatchResetTest, ADamagedRecordIsLeftButEverythingElseIsClearedAndBothCountersMove) {
  play_a_match();
  poison_record();
  reset_match_state();
  reset_match_state();
  EXPECT_TRUE(match_context().is_damaged());
  expect_match_state_cleared();
  EXPECT_EQ(MatchContextStore::instance().match_generation.load(), 2u);
  EXPECT_EQ(MatchContextStore::instance().context_epoch.load(), 2u);
}

// A confirmation still pending at the reset is written as one telemetry event, with 42000 ms
// falling in the 30to60s bucket. The pending value is then zeroed, which keeps the second reset
// from writing it again.
TEST_F(MatchResetTest, APendingFirstConfirmationIsRecordedByTheFullReset) {
  FirstConfirmState::instance().pending_first_confirm_ms.store(42'000);
  reset_match_state();
  EXPECT_TRUE(logs_.contains(
      "[MATCH] (D4c) onay geri alınmadan sona erdi (tam sıfırlama) — bekleyen ilk-onay telemetrisi yazıldı (kova "
      "30to60s, 42000 ms)"));
  const auto events = services::telemetry_queue().snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "match_confirm_delay:30to60s");
  EXPECT_EQ(events[0].value, 42'000u);
  EXPECT_EQ(FirstConfirmState::instance().pending_first_confirm_ms.load(), 0u);

  logs_.clear();
  reset_match_state();
  EXPECT_FALSE(logs_.contains("(D4c)"));
  EXPECT_EQ(services::telemetry_queue().size(), 1u);
}

// Either a phase other than the lobby or a confirmed match is enough for the log line. The state
// is cleared in every row, logged or not.
TEST_F(MatchResetTest, ResetDetectionLogsOnlyWhenSomethingWasGoingOn) {
  struct Case {
    const char* name;
    std::uint8_t phase_byte;
    bool confirmed;
    const char* line;  // nullptr: no line
  } cases[] = {
      {"idle lobby", 0, false, nullptr},
      {"out-of-range phase reads as the lobby", 9, false, nullptr},
      {"confirmed in the lobby", 0, true, "[RESET] FULL RESET (was QueueOrLobby, match=true)"},
      {"buy phase", 3, false, "[RESET] FULL RESET (was BuyPhase, match=false)"},
      {"match ended", 6, true, "[RESET] FULL RESET (was MatchEnded, match=true)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    auto& s = detection_statics();
    s.phase_byte.store(c.phase_byte);
    s.match_confirmed.store(c.confirmed);
    s.force_end_requested.store(true);
    s.tick_count.store(50);
    s.pixel_probe_count.store(4);
    reset_detection();
    EXPECT_EQ(logs_.count("FULL RESET"), c.line == nullptr ? 0u : 1u);
    if (c.line != nullptr) {
      EXPECT_TRUE(logs_.contains(c.line));
    }
    EXPECT_EQ(s.phase(), GameState::QueueOrLobby);
    // The raw byte is checked as well because phase() also reads an out-of-range 9 as the lobby;
    // only the byte shows that it was overwritten.
    EXPECT_EQ(s.phase_byte.load(), 0);
    EXPECT_FALSE(s.force_end_requested.load());
    EXPECT_FALSE(s.match_confirmed.load());
    EXPECT_EQ(s.tick_count.load(), 0u);
    EXPECT_EQ(s.pixel_probe_count.load(), 0u);
  }
}

// The round start takes the current clock while the other latches go to 0. The round counter stays
// at 4, since starting a round's latches afresh does not count a round.
TEST_F(MatchResetTest, RoundLatchesStampTheRoundStart) {
  auto& s = detection_statics();
  s.first_buy_input_ms.store(5);
  s.buy_countdown_anchor_ms.store(6);
  s.carried_rollbacks.store(2);
  s.round_count.store(4);
  // Moves the clock so that a stamp left from earlier cannot equal the expected one.
  advance_ms(1234);
  reset_round_latches();
  EXPECT_EQ(s.round_start_stamp_ms.load(), mono_now());
  EXPECT_EQ(s.first_buy_input_ms.load(), 0u);
  EXPECT_EQ(s.buy_countdown_anchor_ms.load(), 0u);
  EXPECT_EQ(s.carried_rollbacks.load(), 0u);
  EXPECT_EQ(s.round_count.load(), 4u);
}

}  // namespace
}  // namespace orvek::detection
