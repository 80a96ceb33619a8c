/*
 * Drives the expiry watchdog's real thread on a hand-moved test clock and checks when it asks for
 * a token refresh, and with which reason. A test stores a token in the session, starts the thread,
 * then steps the clock one wait at a time and reads the recorded "auth-refresh-needed" events.
 * Clock and thread stay in step through a running count of started waits, so a test reads events
 * only once the thread is waiting again. Telemetry and app state are process-wide and are reset
 * around the tests.
 */
#include "app/auth_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/auth_session.h"
#include "auth_tokens.h"
#include "core/clock.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "neighbour_fakes.h"
#include "services/telemetry_queue.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;

// One watchdog with its own session and recording neighbours.
struct Rig {
  testing::FakeNeighbourSet set;
  AuthSession session;
  AuthExpiryWatchdog watchdog{session, set.app, set.display};  // last: its thread goes first

  /// Stores a token with `left_s` to go.
  void store_token_with(std::int64_t left_s) {
    // A fatal assertion leaves only this helper, so after a failed store the calling test still
    // runs on.
    ASSERT_TRUE(session.update_auth_token(testing::token_ending_in(left_s)).has_value());
  }
  [[nodiscard]] std::vector<std::string> reasons() const {
    std::vector<std::string> out;
    for (const auto& event : set.app.events_named("auth-refresh-needed")) out.push_back(event.payload["reason"]);
    return out;
  }
};

// Tests create their Rig as a local, so the watchdog thread is joined before the fixture's clock
// and log capture are destroyed.
class AuthWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::reset_telemetry_for_test();
    app_state().reset_for_test();
  }
  // Needed because one test sets the process-wide shutdown flag, which would otherwise end the
  // watchdog loops of later tests.
  void TearDown() override { app_state().reset_for_test(); }

  /// Spawns and waits until the thread has begun its first wait.
  void start(Rig& rig) {
    rig.watchdog.spawn_auth_expiry_watchdog();
    clock_->wait_for_sleeps_started(++sleeps_);
  }
  /// Moves the clock with `move` (by default the 30 s of one wait) and waits
  /// until the watchdog has handled the wake and waits again.
  void pass_wait(const std::function<void()>& move = {}) {
    // A move must reach the end of the current wait. A shorter one leaves the thread in it, and
    // the count expected below is not reached.
    if (move) {
      move();
    } else {
      clock_->advance(30s);
    }
    clock_->wait_for_sleeps_started(++sleeps_);
  }

  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  log::LogCapture logs_;
  // Waits started so far on clock_, which outlives the rigs. It runs on across the cases of a loop
  // and is not set back for a new Rig.
  std::int64_t sleeps_ = 0;
};

TEST_F(AuthWatchdogTest, AsksAtTheUsualPaceFromTenMinutesBeforeExpiry) {
  Rig rig;
  rig.store_token_with(660);
  start(rig);
  std::vector<std::size_t> counts;
  for (int i = 0; i < 6; ++i) {
    pass_wait();
    counts.push_back(rig.reasons().size());
  }
  // t=30 s: 630 s left, quiet; then one request per 60 s from t=60 s on.
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 1, 2, 2, 3}));
  const auto first = rig.set.app.events_named("auth-refresh-needed").front();
  EXPECT_EQ(first.payload, (core::Json{{"remainingSec", 600}, {"reason", "watchdog"}}));
}

TEST_F(AuthWatchdogTest, NeedsATokenAndAKnownLifetime) {
  Rig rig;
  // After the wait about 70 s are left, well inside the ten-minute window, so only the missing
  // token can keep the watchdog quiet.
  rig.session.store_token_expiry(testing::token_ending_in(100));  // an expiry but no token
  start(rig);
  pass_wait();
  EXPECT_TRUE(rig.reasons().empty());

  rig.store_token_with(100);
  rig.session.reset_auth_expiry_state();  // a token but no lifetime, as after a stop
  pass_wait();
  EXPECT_TRUE(rig.reasons().empty());

  // The 100 s count from the clock's present time, not from the test's start, so this wake again
  // sees 70 s left, now with both token and expiry.
  rig.store_token_with(100);
  pass_wait();
  EXPECT_EQ(rig.reasons(), (std::vector<std::string>{"watchdog"}));
}

// Starting at -571 s, the first wake sees -601 s and asks. The next request comes 300 s later, at
// tick 11. A pre-call request at tick 2 restarts that gap, which moves the watchdog's own next
// request to tick 12.
TEST_F(AuthWatchdogTest, LongExpiredTokenIsAskedForEveryFiveMinutes) {
  struct Case {
    const char* name;
    bool pre_call;
    std::vector<int> request_ticks;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"watchdog alone", false, {1, 11}, {"watchdog", "watchdog"}},
      {"a pre-call request in between", true, {1, 2, 12}, {"watchdog", "pre_ai_call", "watchdog"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.store_token_with(-571);
    start(rig);
    std::vector<int> ticks;
    // After each wake, the tick number is noted once for each request that is new since the last
    // look, including one made by the pre-call itself.
    for (int tick = 1; tick <= 12; ++tick) {
      pass_wait();
      if (c.pre_call && tick == 2) {
        request_auth_refresh(rig.session, rig.set.app, rig.set.display, 120, 15'000, "pre_ai_call");
      }
      while (ticks.size() < rig.reasons().size()) ticks.push_back(tick);
    }
    EXPECT_EQ(ticks, c.request_ticks);
    EXPECT_EQ(rig.reasons(), c.reasons);
    EXPECT_EQ(rig.set.app.events_named("auth-refresh-needed").front().payload["remainingSec"], -601);
  }
}

// The first wake leaves 500 s and asks, so a usual wake 30 s later is still inside the 60 s pace
// and stays quiet. A 90 s wait is past that pace and asks with the plain reason; 91 s counts as a
// resume.
TEST_F(AuthWatchdogTest, AJumpOverNinetySecondsIsAResume) {
  struct Case {
    const char* name;
    std::function<void(core::TestClock&)> move;
    std::optional<std::string> reason;  // of the request after the move
  };
  const Case cases[] = {
      {"suspended an hour",
       [](core::TestClock& c) {
         c.suspend(1h);
         c.advance(30s);
       },
       "watchdog_resume"},
      {"wall clock an hour ahead",
       [](core::TestClock& c) {
         c.jump_wall(1h);
         c.advance(30s);
       },
       "watchdog_resume"},
      {"the wait overran to 91 s", [](core::TestClock& c) { c.advance(91s); }, "watchdog_resume"},
      {"the wait overran to 90 s", [](core::TestClock& c) { c.advance(90s); }, "watchdog"},
      {"a usual wait", [](core::TestClock& c) { c.advance(30s); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.store_token_with(530);
    start(rig);
    pass_wait();
    ASSERT_EQ(rig.reasons().size(), 1u);
    // Drops the lines of the first wake, so the check below sees only what the move caused.
    logs_.clear();

    pass_wait([&] { c.move(*clock_); });

    const auto events = rig.set.app.events_named("auth-refresh-needed");
    ASSERT_EQ(events.size(), c.reason ? 2u : 1u);
    const bool resumed = c.reason == "watchdog_resume";
    EXPECT_EQ(logs_.contains("[AUTH-EXP] uykudan/askıdan dönüş sezildi — yenileme kısıt beklenmeden isteniyor"),
              resumed);
    if (!c.reason) continue;
    EXPECT_EQ(events.back().payload["reason"], *c.reason);
    EXPECT_EQ(events.back().payload["remainingSec"], rig.session.auth_seconds_left().seconds);
  }
}

TEST_F(AuthWatchdogTest, ShutdownEndsTheLoopBeforeAnotherRequest) {
  testing::FakeNeighbourSet set;
  AuthSession session;
  ASSERT_TRUE(session.update_auth_token(testing::token_ending_in(300)).has_value());
  std::optional<AuthExpiryWatchdog> watchdog;
  watchdog.emplace(session, set.app, set.display);
  watchdog->spawn_auth_expiry_watchdog();
  clock_->wait_for_sleeps_started(1);

  app_state().shutdown = true;
  clock_->advance(30s);
  // With 270 s left this wake would ask if the flag were not honoured. Joining first means the
  // event check cannot run ahead of the thread.
  watchdog.reset();  // joins; the wait has run out, so only SHUTDOWN keeps the wake from asking

  EXPECT_TRUE(set.app.events().empty());
  EXPECT_EQ(clock_->total_slept_ms(), 30'000);
}

TEST_F(AuthWatchdogTest, SpawnsOneThreadAndStopsItsWaitAtOnce) {
  {
    Rig rig;
    rig.store_token_with(300);
    rig.watchdog.spawn_auth_expiry_watchdog();
    rig.watchdog.spawn_auth_expiry_watchdog();
    clock_->wait_for_sleeps_started(++sleeps_);
    pass_wait();
    EXPECT_EQ(rig.reasons().size(), 1u);
  }  // destroyed mid-wait
  EXPECT_EQ(clock_->sleepers(), 0);
  // The wait cut short by the destructor adds nothing to the total. A second thread finishing the
  // same wait would have made it 60,000 ms.
  EXPECT_EQ(clock_->total_slept_ms(), 30'000) << "one thread, one finished wait";
}

}  // namespace
}  // namespace orvek::app
