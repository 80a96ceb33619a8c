/*
 * Checks when the watch loop hands the running match to the ports to be saved. Each test adds
 * rounds to the shared report list, runs a tick and looks at ports.progress, where the fake
 * records the owner, match id, round count and JSON payload of a save. A save needs changed rows,
 * a match id, a real account and a report latch that is still off. A failed save also sets the
 * shared full-disk flag, which the next successful one clears.
 */
#include "watch/match_progress.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "services/data_folder_writes.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

class MatchProgressTickTest : public testing::WatchRigTest {
 protected:
  MatchProgressTickTest() {
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    ports.game_running = false;  // the quietest tick: waiting for the game
    MatchReportState::instance().set_match_id("match-7");
  }

  void deliver_round(std::uint32_t round) {
    // The score text is built from the round number, so round 2 carries "2-0".
    report_round_list().push_round_record(new_report_round(round, std::to_string(round) + "-0", 1));
  }

  WatchLoop loop{WatchLoopContext{&app, 1}, display, ports};
};

TEST_F(MatchProgressTickTest, TheLoopKeepsTheMatchWheneverItsRowsChange) {
  deliver_round(1);
  deliver_round(2);
  (void)loop.tick();
  ASSERT_EQ(ports.progress.size(), 1u);
  EXPECT_EQ(ports.progress[0].owner, "owner-hash");
  EXPECT_EQ(ports.progress[0].match_id, "match-7");
  EXPECT_EQ(ports.progress[0].round_count, 2);

  (void)loop.tick();
  EXPECT_EQ(ports.progress.size(), 1u) << "nothing changed, nothing written";

  // A new row and an edit to an old one fall before the same tick and must lead to one save
  // holding both.
  deliver_round(3);
  report_round_list().edit([](std::vector<coach::RoundFeedback>& rows) { rows[0].score = "1-1"; });
  (void)loop.tick();
  ASSERT_EQ(ports.progress.size(), 2u);
  EXPECT_EQ(ports.progress[1].round_count, 3);
  const auto body = core::parse_json(ports.progress[1].payload);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["rounds"].size(), 3u);
  EXPECT_EQ((*body)["rounds"][0]["score"], "1-1");
  EXPECT_EQ((*body)["endReason"], "valorant_exit");
  EXPECT_EQ((*body)["matchComplete"], false);
}

TEST_F(MatchProgressTickTest, AMatchThatCouldNotBeQueuedIsNotKept) {
  struct Case {
    const char* name;
    std::function<void()> shape;
  };
  const Case cases[] = {
      {"already reported", [] { session_state().report_latch.store(true); }},
      {"no match id", [] { MatchReportState::instance().clear_match_id(); }},
      {"signed out", [this] { ports.owner = ""; }},
      {"no account", [this] { ports.owner = "anon"; }},
      {"no rows", [] { report_round_list().clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_state().report_latch.store(false);
    MatchReportState::instance().set_match_id("match-7");
    ports.owner = "owner-hash";
    ports.progress.clear();
    // Adds a row in every case, because unchanged rows would also stop a save and hide whether the
    // case's own condition did. The shape runs afterwards, so "no rows" removes this row as well.
    deliver_round(1);
    c.shape();
    (void)loop.tick();
    EXPECT_TRUE(ports.progress.empty());
  }
}

TEST_F(MatchProgressTickTest, AFailedWriteIsLoggedAndTriedAgainAtTheNextChange) {
  services::data_folder_writes().reset_for_test();
  ports.save_progress_answer = fail("sqlite_error", "database or disk is full");
  deliver_round(1);
  (void)loop.tick();
  EXPECT_TRUE(services::data_folder_writes().is_full());
  EXPECT_TRUE(logs.contains("süren maç diske yazılamadı: database or disk is full (match_id=match-7, 1 round)"));
  ports.save_progress_answer = {};
  deliver_round(2);
  (void)loop.tick();
  // The fake records the failed attempt too, so two entries mean one failure and one success.
  ASSERT_EQ(ports.progress.size(), 2u);
  EXPECT_EQ(ports.progress[1].round_count, 2);
  EXPECT_FALSE(services::data_folder_writes().is_full()) << "the write that went through ended the full disk";
  services::data_folder_writes().reset_for_test();
}

}  // namespace
}  // namespace orvek::watch
