#include "watch/watch_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "../app/error_code_counts.h"
#include "../app/neighbour_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "services/test_env.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using app::testing::counted_error_codes;

class WatchLoopTest : public testing::WatchRigTest {
 protected:
  WatchLoopTest() {
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
  }

  WatchLoop make_loop(std::uint64_t gen = 1) { return WatchLoop(WatchLoopContext{&app, gen}, display, ports); }

  static detection::DetectionTickResult in_match(bool value) {
    detection::DetectionTickResult result;
    result.in_match = value;
    return result;
  }

};

TEST_F(WatchLoopTest, StartUpSetsUpAndTellsThePageItIsLooking) {
  auto loop = make_loop();
  loop.start_up();
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"lower_priority", "init_dxgi", "init_ocr", "publish_ocr_class",
                                                   "reset_loop_statics"}));
  EXPECT_TRUE(logs.contains("[PRIORITY] izleme süresince watch-thread + süreç BELOW_NORMAL"));
  EXPECT_TRUE(logs.contains("[ORVEK] DXGI Desktop Duplication initialized"));
  EXPECT_TRUE(logs.contains("[ORVEK] OCR engine initialized — banner/score text detection active"));
  EXPECT_FALSE(logs.contains("[PERF-MARK]")) << "defaults log no perf mark";
  const auto statuses = app.events_named("status-update");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(core::dump_json(statuses[0].payload), R"({"message":"Valorant aranıyor...","status":"waiting"})");
}

TEST_F(WatchLoopTest, WaitingStatusFollowsTheUiLanguage) {
  app::app_state().ui_english.store(true);
  make_loop().start_up();
  const auto statuses = app.events_named("status-update");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].payload["message"], "Looking for Valorant...");
}

TEST_F(WatchLoopTest, PerfMarkAndEagerDuplicationSwitches) {
  struct Case {
    const char* name;
    const char* eager;  // nullptr: unset
    const char* probe;
    bool dxgi_set_up;
    const char* mark;  // nullptr: no mark
  };
  const std::array<Case, 5> cases{{
      {"eager off", " 0 ", nullptr, false, "[PERF-MARK] probe=off eager_dxgi=off"},
      {"00 is not off", "00", nullptr, true, nullptr},
      {"false is not off", "false", nullptr, true, nullptr},
      {"capital probe name", nullptr, "CAPTURE-ONLY", true, "[PERF-MARK] probe=capture-only eager_dxgi=on"},
      {"unrecognised probe", nullptr, "capture only", true,
       "ORVEK_PERF_PROBE='capture only' TANINMADI (capture-only|score-off|idle), prob kapalı"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services::ScopedTestEnv scoped;
    if (c.eager != nullptr) scoped->set("ORVEK_EAGER_DXGI", c.eager);
    if (c.probe != nullptr) scoped->set("ORVEK_PERF_PROBE", c.probe);
    logs.clear();
    ports.calls.clear();
    make_loop().start_up();
    EXPECT_EQ(ports.count("init_dxgi"), c.dxgi_set_up ? 1u : 0u);
    if (c.mark != nullptr) {
      EXPECT_EQ(logs.count(c.mark), 1u);
    } else {
      EXPECT_FALSE(logs.contains("[PERF-MARK]"));
    }
  }
}

TEST_F(WatchLoopTest, FailedSetUpIsLoggedCountedAndWarnedAndTheLoopGoesOn) {
  ports.dxgi = fail("dxgi", "no output");
  ports.ocr = fail("ocr", "no language data");
  ports.locale = "tr_TR";
  auto loop = make_loop();
  loop.start_up();
  EXPECT_TRUE(logs.contains("[ORVEK] DXGI init failed (no output), will use fallback"));
  EXPECT_TRUE(logs.contains("[ORVEK] OCR init failed (no language data) — round/skor/olum/mac-sonu tespiti DEVRE DISI"));
  EXPECT_EQ(counted_error_codes(), (std::vector<std::string>{"dxgi_init_failed", "ocr_init_failed"}));
  bool warned = false;
  for (const auto& e : app.events_named("status-update")) {
    if (e.payload.value("code", "") == "ocr_unavailable") {
      warned = true;
      EXPECT_EQ(e.payload.value("severity", ""), "error");
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_FALSE(loop.tick().leave) << "the session goes on without recognition";
}

TEST_F(WatchLoopTest, ModelFlagsAreCountedOnceByTheFirstSuccessfulEngine) {
  ports.model_flags = {"ocr_model_tr", "ocr_src_profile"};
  ports.ocr = fail("ocr", "no engine");
  make_loop().start_up();
  ports.ocr = {};
  make_loop().start_up();
  make_loop().start_up();
  EXPECT_EQ(counted_error_codes(), (std::vector<std::string>{"ocr_init_failed", "ocr_model_tr", "ocr_src_profile"}));
}

TEST_F(WatchLoopTest, TickHeadLeavesForAStoppedOrReplacedSession) {
  struct Case {
    const char* name;
    std::uint64_t loop_gen;
    std::uint64_t current_gen;
    bool watching;
  };
  const std::array<Case, 3> cases{{
      {"generation 0", 0, 1, true},
      {"a newer session", 1, 2, true},
      {"WATCHING cleared", 1, 1, false},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_state().watch_gen.store(c.current_gen);
    session_state().watching.store(c.watching);
    ports.calls.clear();
    ports.ticks_begun = 0;
    auto loop = make_loop(c.loop_gen);
    EXPECT_TRUE(loop.tick().leave);
    EXPECT_EQ(ports.ticks_begun, 0u) << "no tick stage ran";
    EXPECT_TRUE(ports.calls.empty());
  }
}

TEST_F(WatchLoopTest, ScriptedTicksChooseTheirWaits) {
  struct Step {
    const char* name;
    bool game_running;
    std::optional<std::string> skip;  // the capture's skip text
    std::optional<detection::DetectionTickResult> result;
    bool confirmed;
    bool idle;
    std::chrono::milliseconds wait;
  };
  const std::array<Step, 8> steps{{
      {"game absent, no match", false, std::nullopt, std::nullopt, false, false, 3000ms},
      {"game absent, confirmed match", false, std::nullopt, std::nullopt, true, false, 1000ms},
      {"no focus", true, "[NOFOCUS] skip (unfocused=3)", std::nullopt, false, false, 500ms},
      {"no new frame", true, "WGC: No new frame", std::nullopt, false, false, 3000ms},
      {"pre-match, busy", true, std::nullopt, in_match(false), false, false, 0ms},
      {"pre-match, idle", true, std::nullopt, in_match(false), false, true, 2500ms},
      {"in match, confirmed", true, std::nullopt, in_match(true), true, false, 1000ms},
      {"in match, not confirmed yet", true, std::nullopt, in_match(true), false, false, 3000ms},
  }};
  auto loop = make_loop();
  loop.start_up();
  std::uint64_t ticks = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ports.game_running = step.game_running;
    ports.idle = step.idle;
    detection::detection_statics().match_confirmed.store(step.confirmed);
    if (step.skip) ports.skips.push_back(*step.skip);
    if (step.result) ports.results.push_back(*step.result);
    const std::size_t detections = ports.count("detect");
    const TickOutcome outcome = loop.tick();
    EXPECT_EQ(outcome, (TickOutcome{step.wait, false}));
    EXPECT_EQ(ports.ticks_begun, ++ticks);
    EXPECT_EQ(ports.count("detect"), detections + (step.result ? 1u : 0u));
    EXPECT_EQ(loop.game_seen(), step.game_running);
  }
  EXPECT_EQ(ports.count("auth_refresh"), steps.size()) << "every tick asks for a fresh login when due";
}

TEST_F(WatchLoopTest, PerfProbesCutTheTickShort) {
  struct Case {
    const char* probe;
    std::size_t captures;
  };
  const std::array<Case, 2> cases{{{"idle", 0}, {"capture-only", 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    services::ScopedTestEnv scoped;
    scoped->set("ORVEK_PERF_PROBE", c.probe);
    ports.calls.clear();
    auto loop = make_loop();
    loop.start_up();
    EXPECT_EQ(loop.tick(), (TickOutcome{1000ms, false}));
    EXPECT_EQ(ports.count("capture"), c.captures);
    EXPECT_EQ(ports.count("detect"), 0u);
  }
}

TEST_F(WatchLoopTest, ClearingWatchingEndsAThreeSecondWaitWithinOneSlice) {
  core::TestClock manual(core::TestClock::Mode::manual);
  core::install_clock_source(&manual);
  std::atomic<bool> completed{true};
  std::jthread waiter([&] { completed.store(wait_while_watching(3000ms)); });
  manual.wait_for_sleeps_started(1);
  manual.advance(100ms);
  manual.wait_for_sleeps_started(2);
  session_state().watching.store(false);
  manual.advance(100ms);
  waiter.join();
  EXPECT_FALSE(completed.load());
  EXPECT_LE(manual.total_slept_ms(), 200);
  core::install_clock_source(&*clock);
}

TEST_F(WatchLoopTest, RunEndsAtTheFirstTickHeadOfAStoppedSessionAndFinishes) {
  ports.game_running = false;
  auto loop = make_loop();
  session_state().watching.store(false);
  loop.run({});
  EXPECT_EQ(ports.ticks_begun, 0u);
  EXPECT_EQ(ports.count("finish:1"), 1u);
  const auto statuses = app.events_named("status-update");
  ASSERT_EQ(statuses.size(), 2u) << "the start-up status, no tick, then the way out";
  // Nothing marked the session stopped (the exit's own stop does not): the page hears it ended.
  EXPECT_EQ(statuses[1].payload["message"], "İzleme durduruldu.");
}

TEST_F(WatchLoopTest, ThreadEntryRunsThePanicGuardWhenTheLoopThrows) {
  ports.throw_on_tick = true;
  enter_watch_thread(WatchLoopContext{&app, 1}, display, ports, {});
  EXPECT_FALSE(session_state().watching.load());
  EXPECT_EQ(session_state().stop_gen.load(), 1u);
  EXPECT_EQ(testing::stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{"watch_panic", 0}}));
  EXPECT_TRUE(logs.contains("izleme thread'i PANİKLEDİ (gen=1)"));
  EXPECT_EQ(ports.count("finish:1"), 1u) << "the way out still runs";
}

}  // namespace
}  // namespace orvek::watch
