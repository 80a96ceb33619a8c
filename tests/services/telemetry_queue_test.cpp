/*
 * Checks the in-memory telemetry queue and the process-wide records beside it: the account hash
 * and the delivery hook. Events enter through the recording functions or at the front as requeued
 * ones, and leave oldest first through the take functions. The size cap and the order hold on both
 * ways in. Because this state is shared by the whole process, the base fixture resets it before
 * and after each test.
 */
#include "services/telemetry_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/test_clock.h"
#include "core/thread.h"
#include "services/token_claims.h"
#include "telemetry_test_support.h"

namespace orvek::services {
namespace {

using namespace testing_support;

class TelemetryQueueTest : public testing_support::TelemetryTest {};

TEST_F(TelemetryQueueTest, TheCapDropsTheOldestFirst) {
  // One more than the cap of 5000: codes c0 to c5000 go in, and c0 is pushed out.
  queue_events(numbered_events(kTelemetryQueueCap + 1));
  const auto queued = telemetry_queue().snapshot();
  ASSERT_EQ(queued.size(), kTelemetryQueueCap);
  EXPECT_EQ(queued.front().code, "c1");
  EXPECT_EQ(queued.back().code, "c5000");
}

TEST_F(TelemetryQueueTest, TakingRemovesFromTheFrontInOrder) {
  queue_events(numbered_events(5));
  EXPECT_EQ(codes_of(take_oldest_events(2)), (std::vector<std::string>{"c0", "c1"}));
  // Asking for more than the queue holds returns what is left, here 3 of 50, rather than failing.
  EXPECT_EQ(codes_of(take_oldest_events(50)), (std::vector<std::string>{"c2", "c3", "c4"}));
  EXPECT_TRUE(take_oldest_events(50).empty());
  queue_events(numbered_events(3));
  EXPECT_EQ(take_all_events().size(), 3u);
  EXPECT_EQ(telemetry_queue().size(), 0u);
}

TEST_F(TelemetryQueueTest, RequeuedEventsGoFirstAndTheCapTrimsTheirOldest) {
  queue_events(numbered_events(4990, 0, 1000));  // c1000 ... c5989
  // 4990 + 30 is 20 over the cap. The 20 oldest, c0 to c19, are dropped, so c20 to c29 stand
  // before c1000.
  requeue_events_front(numbered_events(30));     // c0 ... c29
  const auto queued = telemetry_queue().snapshot();
  ASSERT_EQ(queued.size(), kTelemetryQueueCap);
  EXPECT_EQ(queued[0].code, "c20");
  EXPECT_EQ(queued[9].code, "c29");
  EXPECT_EQ(queued[10].code, "c1000");
  EXPECT_EQ(queued.back().code, "c5989");

  // Requeued events are the oldest, so onto a full queue none of them stays.
  requeue_events_front(numbered_events(40, 0, 100'000));
  EXPECT_EQ(telemetry_queue().snapshot(), queued);

  // Onto an empty queue, a requeue above the cap keeps its newest 5000.
  (void)take_all_events();
  // 5010 events starting at c100000: the first ten go, leaving c100010 to c105009.
  requeue_events_front(numbered_events(kTelemetryQueueCap + 10, 0, 100'000));
  const auto after = telemetry_queue().snapshot();
  ASSERT_EQ(after.size(), kTelemetryQueueCap);
  EXPECT_EQ(after.front().code, "c100010");
  EXPECT_EQ(after.back().code, "c105009");
}

TEST_F(TelemetryQueueTest, ProducersFillTheirFields) {
  // Replaces the wall clock so that the time read here can be compared exactly with the ts of each
  // event recorded below.
  core::ScopedTestClock clock;
  const std::uint64_t now = static_cast<std::uint64_t>(clock->wall_clock_ms());
  record_error_code("ölçüm:\x01raw");
  record_error_code_value("match_confirm_delay:gt180s", 900'000);
  record_error_code_value("slow", 599'999);
  record_error_code_value("dış\tkod" + std::string(80, 'z'), 5);
  record_login_ok();
  record_watch_health(40, 20, 7, "ocr 40 / idle 20 ç");
  record_watch_stopped("user_stop\x7f ü", 12);
  record_watch_stopped(std::string(100, 'r'), 0);
  record_ai_call_duration(2'345, "match-report");

  const auto events = take_all_events();
  ASSERT_EQ(events.size(), 9u);
  for (const PendingEvent& event : events) EXPECT_EQ(event.ts, now);
  // Absent fields are left out, while a round of 0 is still written. record_error_code keeps its
  // text as given, control character included. The value form caps the value at 600000 and strips
  // the code to printable ASCII of at most 64 characters: the fourth code becomes "dkod" plus 60
  // of its 80 z's. The stop reason is cleaned the same way and keeps its space, but the
  // watch-health text keeps its "ç".
  const std::string expected[] = {
      R"({"type":"error_code_count","count":1,"code":"ölçüm:\u0001raw"})",
      R"({"type":"error_code_count","value":600000,"count":1,"code":"match_confirm_delay:gt180s"})",
      R"({"type":"error_code_count","value":599999,"count":1,"code":"slow"})",
      R"({"type":"error_code_count","value":5,"count":1,"code":"dkod)" + std::string(60, 'z') + R"("})",
      R"({"type":"login_ok","count":1})",
      R"({"type":"watch_health","value":40,"count":20,"code":"ocr 40 / idle 20 ç","round":7})",
      R"({"type":"watch_stopped","count":1,"code":"user_stop ","round":12})",
      R"({"type":"watch_stopped","count":1,"code":")" + std::string(64, 'r') + R"(","round":0})",
      R"({"type":"ai_call_duration_ms","value":2345,"route":"match-report"})",
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    core::OrderedJson json = event_json(events[i]);
    // ts was checked above. The rest is compared as text, so the order of the keys counts as well.
    json.erase("ts");
    EXPECT_EQ(core::dump_json(json), expected[i]);
  }
}

TEST_F(TelemetryQueueTest, TheAccountHashIgnoresTokensWithoutASubject) {
  const std::string first = make_token("account-1");
  const std::string second = make_token("account-2");
  set_telemetry_user("");
  EXPECT_EQ(telemetry_user().hash(), "");
  set_telemetry_user(first);
  EXPECT_EQ(telemetry_user().hash(), user_hash_from_token(first));
  // None of these three calls names an account, so the hash set from the first token has to
  // survive them all.
  set_telemetry_user(make_token(""));  // hashes to "anon"
  set_telemetry_user("not a token");
  set_telemetry_user("");
  EXPECT_EQ(telemetry_user().hash(), user_hash_from_token(first));
  set_telemetry_user(second);
  EXPECT_EQ(telemetry_user().hash(), user_hash_from_token(second));
  EXPECT_EQ(telemetry_user().hash().size(), 16u);
}

TEST_F(TelemetryQueueTest, TheDeliveryHookRunsOnceForItsExactCode) {
  int runs = 0;
  register_delivery_hook("panic:orvekwatch:0", [&] {
    ++runs;
    record_error_code("pushed from the action");  // the queue lock is free by now
  });
  // Each of these misses by one detail: the right code on another event type, and the right type
  // with a trailing space in the code.
  PendingEvent other_type = make_event(EventType::WatchStopped);
  other_type.code = "panic:orvekwatch:0";
  PendingEvent near_miss = make_event(EventType::ErrorCodeCount);
  near_miss.code = "panic:orvekwatch:0 ";
  run_delivery_hook({other_type, near_miss});
  EXPECT_EQ(runs, 0);

  PendingEvent match = make_event(EventType::ErrorCodeCount);
  match.code = "panic:orvekwatch:0";
  // The match comes after a near miss and appears twice, yet the hook runs once; the next call
  // finds it already used up.
  run_delivery_hook({near_miss, match, match});
  run_delivery_hook({match});
  EXPECT_EQ(runs, 1);
  // The one queued event is the one the hook recorded; the events passed to run_delivery_hook are
  // not queued by it.
  EXPECT_EQ(telemetry_queue().size(), 1u);

  // A new registration replaces the old and can fire again.
  register_delivery_hook("a", [&] { runs += 10; });
  register_delivery_hook("b", [&] { runs += 100; });
  PendingEvent a = make_event(EventType::ErrorCodeCount);
  a.code = "a";
  PendingEvent b = a;
  b.code = "b";
  // Registering "b" removed "a", so this adds nothing and only the 100 is added: 1 + 100 = 101.
  run_delivery_hook({a});
  run_delivery_hook({b});
  EXPECT_EQ(runs, 101);
}

TEST_F(TelemetryQueueTest, ADamagedQueueReadsAsEmptyAndRecovers) {
  queue_events(numbered_events(3));
  // The three queued events are lost with the damage, but the next push works again, so only c10
  // and c11 come out.
  telemetry_queue().poison_for_test();
  EXPECT_TRUE(take_oldest_events(50).empty());
  queue_events(numbered_events(2, 0, 10));
  EXPECT_EQ(codes_of(take_all_events()), (std::vector<std::string>{"c10", "c11"}));
}

TEST_F(TelemetryQueueTest, ConcurrentProducersAndTakersLoseNothing) {
  constexpr int kThreads = 4;
  // 4 × 1000 events stay under the cap of 5000, so the queue drops none even if the taker falls
  // far behind.
  constexpr int kPerThread = 1000;
  std::atomic<int> started{0};
  std::vector<std::jthread> producers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still building
    // their codes from it.
    producers.push_back(core::start_thread("orvek-test-push", [&, t](std::stop_token) {
      ++started;
      for (int i = 0; i < kPerThread; ++i) record_error_code("t" + std::to_string(t) + "-" + std::to_string(i));
    }));
  }
  std::set<std::string> seen;
  while (started < kThreads || seen.size() < std::size_t{kThreads * kPerThread}) {
    // Each code is unique, so a failed insert means the same event was handed out twice.
    for (const PendingEvent& event : take_oldest_events(50)) EXPECT_TRUE(seen.insert(*event.code).second);
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(telemetry_queue().size(), 0u);
}

}  // namespace
}  // namespace orvek::services
