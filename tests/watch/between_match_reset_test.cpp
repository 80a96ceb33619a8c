#include "watch/between_match_reset.h"

#include <gtest/gtest.h>

#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/log_capture.h"
#include "detection/handover_queues.h"
#include "services/telemetry_queue.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/round_queue.h"
#include "watch/session_state.h"
#include "watch/watch_threads.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

class BetweenMatchResetTest : public ::testing::Test {
 protected:
  BetweenMatchResetTest() { reset(); }
  ~BetweenMatchResetTest() override {
    WatchThreads::flushes().reset_for_test();
    reset();
  }
  static void reset() {
    testing::reset_watch_world();
    round_queue().reset_for_test();
    round_book().reset_for_test();
    coach::FeedbackSlots::instance().reset_for_test();
    coach::DispatchMarks::instance().reset_for_test();
    detection::HandoverQueues::instance().reset_for_test();
  }

  static void fill_match_state(std::size_t rows, std::size_t snapshots) {
    for (std::size_t i = 0; i < rows; ++i) report_round_list().push_round_record(new_report_round(1, "1 - 0", 1));
    for (std::size_t i = 0; i < snapshots; ++i) (void)round_queue().push(coach::RoundSnapshot{});
    coach::ParkedAnswer parked;
    parked.dispatch_id = 5;
    (void)coach::FeedbackSlots::instance().park_or_release(parked);
    coach::FeedbackSlots::instance().hold_round_close({"win", 3, 0, "2 - 1", true});
    detection::queue_score_confirmed_result(3, true, "2 - 1");
    auto& book = round_book();
    book.last_prefetch_key.store(11);
    book.last_dispatch_key.store(12);
    book.retro_kept_key.store(13);
    coach::DispatchMarks::instance().retro_marker.store(14);
    coach::DispatchMarks::instance().set_failed_round(3, 1, 99);
  }

  static void expect_match_state_empty() {
    EXPECT_EQ(report_round_list().size(), 0u);
    EXPECT_EQ(round_queue().length(), 0u);
    EXPECT_FALSE(coach::FeedbackSlots::instance().has_parked());
    EXPECT_FALSE(coach::FeedbackSlots::instance().held_close().has_value());
    EXPECT_TRUE(detection::take_pending_rows().empty());
    EXPECT_EQ(round_book().last_prefetch_key.load(), 0u);
    EXPECT_EQ(round_book().last_dispatch_key.load(), 0u);
    EXPECT_EQ(round_book().retro_kept_key.load(), 0u);
    EXPECT_EQ(coach::DispatchMarks::instance().retro_marker.load(), 0u);
    EXPECT_FALSE(coach::DispatchMarks::instance().failed_round().has_value());
  }

  log::LogCapture logs;
  testing::FakeWatchPorts ports;
};

TEST_F(BetweenMatchResetTest, DropsTheFinishedMatchAndLogsOnlyWhatItDropped) {
  struct Case {
    std::size_t rows;
    std::size_t snapshots;
    const char* line;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {12, 2, "[MATCH-STATE] maç-arası durum temizlendi (new-match-boundary) — 12 round feedback + 2 bekleyen snapshot "
              "düşürüldü"},
      {0, 1, "— 0 round feedback + 1 bekleyen snapshot düşürüldü"},
      {0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    reset();
    logs.clear();
    fill_match_state(c.rows, c.snapshots);
    reset_between_matches("new-match-boundary");
    expect_match_state_empty();
    if (c.line != nullptr) {
      EXPECT_TRUE(logs.contains(c.line));
    } else {
      EXPECT_FALSE(logs.contains("[MATCH-STATE]"));
    }
  }
}

TEST_F(BetweenMatchResetTest, ARowOfAnEarlierEpochIsRefused) {
  coach::RoundFeedback late = new_report_round(7, "4 - 3", 1);
  late.report_epoch = report_round_list().epoch();  // its request was made in the old match
  report_round_list().push_round_record(new_report_round(6, "3 - 3", 0));
  reset_between_matches("new-match-boundary");

  EXPECT_FALSE(report_round_list().push_round_record(late));
  EXPECT_EQ(report_round_list().size(), 0u);
  EXPECT_TRUE(logs.contains("önceki maçın round satırı reddedildi"));

  coach::RoundFeedback fresh = new_report_round(1, "1 - 0", 1);
  fresh.report_epoch = report_round_list().epoch();
  EXPECT_TRUE(report_round_list().push_round_record(fresh));
  EXPECT_TRUE(report_round_list().push_round_record(new_report_round(2, "2 - 0", 1))) << "untagged rows go in";
  EXPECT_EQ(report_round_list().size(), 2u);
}

TEST_F(BetweenMatchResetTest, DamagedListKeepsItsRowsAndTheRestIsStillCleared) {
  fill_match_state(3, 1);
  const std::uint32_t epoch = report_round_list().epoch();
  report_round_list().poison_for_test();
  reset_between_matches("start_watching");
  EXPECT_EQ(report_round_list().epoch(), epoch);
  EXPECT_EQ(round_queue().length(), 0u);
  EXPECT_FALSE(coach::FeedbackSlots::instance().has_parked());
  EXPECT_TRUE(logs.contains("0 round feedback + 1 bekleyen snapshot"));
}

TEST_F(BetweenMatchResetTest, GameClosedStopRecordsOneStopAndAlwaysClearsTheBridge) {
  auto& state = session_state();
  state.watching.store(true);
  detection::detection_statics().round_count.store(9);
  ports.token = "tok";

  stop_watch_game_closed(9, ports);
  WatchThreads::flushes().stop_and_join_all();
  EXPECT_FALSE(state.watching.load());
  EXPECT_EQ(testing::stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{"game_closed", 9}}));
  EXPECT_EQ(state.take_last_stop().value_or(LastStop{}).round_count, 9u);
  EXPECT_EQ(ports.flush_tokens, std::vector<std::string>{"tok"});
  EXPECT_EQ(ports.count("clear_bridge_slots"), 1u);

  // Already stopped elsewhere: no second record, but the flush and the bridge still happen.
  stop_watch_game_closed(9, ports);
  WatchThreads::flushes().stop_and_join_all();
  EXPECT_EQ(testing::stopped_events().size(), 1u);
  EXPECT_FALSE(state.take_last_stop().has_value());
  EXPECT_EQ(ports.flush_tokens.size(), 2u);
  EXPECT_EQ(ports.count("clear_bridge_slots"), 2u);
}

TEST_F(BetweenMatchResetTest, MatchEndFlushNeedsALoginAndSurvivesARefusedThread) {
  EXPECT_FALSE(spawn_match_end_telemetry_flush(ports)) << "signed out: no thread";
  EXPECT_EQ(WatchThreads::flushes().live_count(), 0u);

  services::record_error_code("kept_code");
  ports.token = "tok";
  WatchThreads::flushes().refuse_starts_for_test();
  EXPECT_FALSE(spawn_match_end_telemetry_flush(ports));
  EXPECT_TRUE(ports.flush_tokens.empty());
  EXPECT_EQ(services::telemetry_queue().snapshot().size(), 1u) << "the events stay queued for the next flush";
  EXPECT_TRUE(logs.contains("olaylar kuyrukta kalıyor"));
}

TEST_F(BetweenMatchResetTest, CaptureTeardownOnlyForTheCurrentSession) {
  struct Case {
    std::uint64_t loop_gen;
    std::uint64_t current_gen;
    bool torn_down;
  };
  for (const Case& c : {Case{3, 3, true}, Case{2, 3, false}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.loop_gen);
    ports.calls.clear();
    logs.clear();
    session_state().watch_gen.store(c.current_gen);
    teardown_capture_if_current(c.loop_gen, "MatchEnded", ports);
    EXPECT_EQ(ports.count("teardown_capture"), c.torn_down ? 1u : 0u);
    EXPECT_TRUE(logs.contains(c.torn_down ? "[WATCH] MatchEnded auto-stop — yakalama kaynakları bırakıldı"
                                          : "yeni izleme oturumu aktif, yakalama kaynaklarına dokunulmadı"));
  }
}

}  // namespace
}  // namespace orvek::watch
