/*
 * Checks when request_auth_refresh emits auth-refresh-needed and what it leaves behind in the
 * session. The usual path is to store a token with a chosen time left, make a request, move the
 * test clock by hand and then read the emitted events, log lines and session counters. Telemetry
 * and app state are shared by the whole process, so the fixture resets them before and after a
 * test, while the session and the fakes are new for each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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
using testing::token_with_claims;

// Emits fail only for one event name.
class SelectiveFailingAppHandle final : public AppHandle {
 public:
  // Holds a reference, so the wrapped handle must outlive this one. The failing event never
  // reaches the wrapped handle, while other events do and can still be read from its record.
  SelectiveFailingAppHandle(AppHandle& inner, std::string failing) : inner_(inner), failing_(std::move(failing)) {}
  Status emit_all(std::string_view event, const core::Json& payload) override {
    if (event == failing_) return fail("emit_failed", "window gone");
    return inner_.emit_all(event, payload);
  }
  // Not filtered: the chosen name fails only when it is sent through emit_all.
  Status emit_to(std::string_view window, std::string_view event, const core::Json& payload) override {
    return inner_.emit_to(window, event, payload);
  }
  Status minimise(std::string_view window) override { return inner_.minimise(window); }
  void exit(int code) override { inner_.exit(code); }

 private:
  AppHandle& inner_;
  std::string failing_;
};

class AuthRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::reset_telemetry_for_test();
    app_state().reset_for_test();
  }
  void TearDown() override {
    services::reset_telemetry_for_test();
    app_state().reset_for_test();
  }

  /// Stores a token with `left_s` to go (on both arms, the wall clock's being the smaller).
  void store_token_with(std::int64_t left_s, std::string_view signature = testing::kTokenSignature) {
    ASSERT_TRUE(session_.update_auth_token(testing::token_ending_in(left_s, 3600, signature)).has_value());
    // Confirms the setup before a test relies on it. A failed ASSERT in a helper leaves the
    // helper, not the test that called it.
    ASSERT_EQ(session_.auth_seconds_left(), (SecondsLeft{true, left_s}));
  }
  void request(std::int64_t lead_s, std::int64_t min_interval_ms, std::string_view reason = "watchdog") {
    request_auth_refresh(session_, set_.app, set_.display, lead_s, min_interval_ms, reason);
  }
  std::vector<testing::EmittedEvent> refresh_events() const { return set_.app.events_named("auth-refresh-needed"); }

  // Declared first, so the test clock exists before the session is built and is destroyed after
  // it.
  core::ScopedTestClock clock_;
  log::LogCapture logs_;
  testing::FakeNeighbourSet set_;
  AuthSession session_;
};

// The lead time is inclusive: with a lead of 600, a token with 600 s left asks and one with 601 s
// does not. Expired tokens ask as well.
TEST_F(AuthRefreshTest, AsksOnlyWithinTheLeadTime) {
  struct Case {
    const char* name;
    std::int64_t left;
    std::int64_t lead;
    bool asks;
    const char* log_line;
  };
  // The log line gives whole minutes rounded down, so 120 s reads as 2 and 59 s as 0. From 0 s
  // downward the wording changes to expired and counts the seconds since.
  const Case cases[] = {
      {"600 s left, lead 600", 600, 600, true,
       "[AUTH-EXP] token ~10 dk sonra doluyor (reason=watchdog) — auth-refresh-needed gönderildi"},
      {"601 s left, lead 600", 601, 600, false, nullptr},
      {"120 s left, lead 120", 120, 120, true,
       "[AUTH-EXP] token ~2 dk sonra doluyor (reason=watchdog) — auth-refresh-needed gönderildi"},
      {"121 s left, lead 120", 121, 120, false, nullptr},
      {"599 s left, lead 120", 599, 120, false, nullptr},
      {"59 s left", 59, 600, true,
       "[AUTH-EXP] token ~0 dk sonra doluyor (reason=watchdog) — auth-refresh-needed gönderildi"},
      {"just expired", 0, 120, true,
       "[AUTH-EXP] token DOLMUŞ (0 sn önce, reason=watchdog) — auth-refresh-needed gönderildi"},
      {"expired 601 s ago", -601, 120, true,
       "[AUTH-EXP] token DOLMUŞ (601 sn önce, reason=watchdog) — auth-refresh-needed gönderildi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands still in this loop, so a stamp left by the previous case could hold back
    // this request through the 60 s interval.
    session_.reset_auth_expiry_state();
    store_token_with(c.left);
    // Events pile up in the shared fake across cases, so the check is on the increase and not on
    // the total.
    const std::size_t before = refresh_events().size();
    logs_.clear();

    request(c.lead, 60'000);

    const auto events = refresh_events();
    ASSERT_EQ(events.size(), before + (c.asks ? 1 : 0));
    if (!c.asks) {
      // A call outside the lead time must leave the stamp at 0, or it would use up the interval of
      // a later call that does need to ask.
      EXPECT_EQ(session_.last_request_ms.load(), 0);
      continue;
    }
    EXPECT_EQ(events.back().window, "*");
    EXPECT_EQ(events.back().payload, (core::Json{{"remainingSec", c.left}, {"reason", "watchdog"}}));
    EXPECT_TRUE(logs_.contains(c.log_line));
  }
}

TEST_F(AuthRefreshTest, UnknownLifetimeNeverAsks) {
  // The two requests cover both ways of having no known lifetime: nothing stored yet, and an
  // expiry that was reset. An interval of 0 rules out pacing as the reason for the silence, and
  // the 60 s token would otherwise be well within the lead of 600.
  request(600, 0);
  ASSERT_TRUE(session_.update_auth_token(testing::token_ending_in(60)).has_value());
  session_.reset_auth_expiry_state();  // as stopping a watch does
  request(600, 0, "pre_ai_call");
  EXPECT_TRUE(refresh_events().empty());
}

TEST_F(AuthRefreshTest, OneRequestPerInterval) {
  store_token_with(500);
  request(600, 60'000);
  clock_->advance(59'999ms);
  request(600, 60'000);
  EXPECT_EQ(refresh_events().size(), 1u);
  // This brings the time since the first request to exactly 60,000 ms, which is enough. The
  // refused call at 59,999 ms must not have moved the stamp, or this request would be refused too.
  clock_->advance(1ms);
  request(600, 60'000);
  EXPECT_EQ(refresh_events().size(), 2u);
}

TEST_F(AuthRefreshTest, LongExpiredSlowsTheUsualPaceButNotShortIntervals) {
  struct Case {
    const char* name;
    std::int64_t left;
    std::int64_t min_interval_ms;
    std::int64_t effective_ms;
  };
  // Far past expiry, a 60 s interval is stretched to 300 s, while 15 s stays as it is and 400 s is
  // not shortened. The last row starts at 540 s so that its second request comes at exactly 600 s
  // past expiry, which still has the usual pace.
  const Case cases[] = {
      {"expired 601 s, usual pace", -601, 60'000, 300'000},
      {"expired 601 s, long pace kept", -601, 300'000, 300'000},
      {"expired 601 s, short interval kept", -601, 15'000, 15'000},
      {"expired 601 s, interval above the long pace kept", -601, 400'000, 400'000},
      {"expired 540 s, usual pace", -540, 60'000, 60'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset_auth_expiry_state();
    store_token_with(c.left);
    request(600, c.min_interval_ms);
    const std::size_t first = refresh_events().size();
    // Stops one millisecond short of the expected interval, so the two requests that follow pin
    // the limit from both sides.
    clock_->advance(std::chrono::milliseconds(c.effective_ms - 1));
    request(600, c.min_interval_ms);
    EXPECT_EQ(refresh_events().size(), first);
    clock_->advance(1ms);
    request(600, c.min_interval_ms);
    EXPECT_EQ(refresh_events().size(), first + 1);
  }
}

TEST_F(AuthRefreshTest, ConcurrentCallersInOneIntervalMakeOneRequest) {
  // Twenty rounds of 15 s use up the 300 s exactly. The last round starts with 15 s left, so the
  // token is within the lead in every round and never expired when asked about.
  store_token_with(300);
  constexpr int kRounds = 20;
  constexpr int kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // The threads report in and then spin until the flag is set, so that they reach the
        // interval check as close together as possible.
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        request(600, 15'000, "pre_ai_call");
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go = true;
    // Destroying the jthreads joins them. This has to come before the clock moves, or a late
    // thread could make its request in the next interval and upset the count.
    threads.clear();
    clock_->advance(15s);
  }
  EXPECT_EQ(refresh_events().size(), static_cast<std::size_t>(kRounds));
}

TEST_F(AuthRefreshTest, ThirdUnansweredRequestShowsOneNotice) {
  struct Case {
    bool english;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {false, "Oturum yenilenemiyor",
       "ORVEK oturumunu arka planda yenileyemiyor. Analizin durmaması için bir anlığına ORVEK penceresine alt-tab "
       "yap."},
      {true, "Session could not be refreshed",
       "ORVEK cannot refresh your session in the background. Alt-tab to the ORVEK window for a moment so analysis "
       "keeps running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english ? "English" : "Turkish");
    // Each language expects a count of exactly one, so telemetry, fakes and session start afresh
    // inside the loop.
    services::reset_telemetry_for_test();
    testing::FakeNeighbourSet set;
    AuthSession session;
    app_state().ui_english = c.english;
    ASSERT_TRUE(session.update_auth_token(testing::token_ending_in(400)).has_value());
    logs_.clear();

    // The requests find 400, 340, 280 and 220 s left, all within the lead. The fourth is there to
    // show that the notice is not repeated.
    for (int i = 0; i < 4; ++i) {
      request_auth_refresh(session, set.app, set.display, 600, 60'000, "watchdog");
      clock_->advance(60s);
    }

    const core::Json expected = {{"code", "auth_refresh_unanswered"},
                                 {"title", c.title},
                                 {"message", c.message},
                                 {"severity", "warning"},
                                 {"retry_after", nullptr}};
    testing::expect_one_toast_everywhere(set.app, set.display, expected);

    // The third request is emitted before the toast, and the bridge slot is written after it. The
    // fourth adds its own event and nothing more.
    const std::vector<std::string> order = {
        "emit:auth-refresh-needed", "emit:auth-refresh-needed", "emit:auth-refresh-needed",
        "emit:error-toast",         "set_bridge_slot:3",        "emit:auth-refresh-needed",
    };
    EXPECT_EQ(set.log.entries(), order);
    // The count keeps rising after the notice; only the notice itself is held to one.
    EXPECT_EQ(session.unanswered_requests.load(), 4u);
    EXPECT_EQ(testing::queued(services::EventType::ErrorCodeCount, "auth_refresh_unanswered"), 1u);
    EXPECT_EQ(logs_.count("[AUTH-EXP] 3 yenileme isteği CEVAPSIZ — frontend yanıt vermiyor, kullanıcı uyarıldı"), 1u);
  }
}

TEST_F(AuthRefreshTest, OnlyALongerLivedTokenEndsTheUnansweredStreak) {
  store_token_with(500, "first");
  request(600, 60'000);
  clock_->advance(60s);
  request(600, 60'000);
  clock_->advance(60s);
  ASSERT_EQ(session_.unanswered_requests.load(), 2u);

  // The page answered with a token of the same exp: not a refresh.
  const std::int64_t exp = core::wall_clock_ms() / 1000 + 380;
  // After 120 s the first token has 380 s left, so this one has the same exp under another
  // signature. It replaces the text but leaves the streak at 2.
  ASSERT_TRUE(session_.update_auth_token(token_with_claims(exp, exp - 3600, "same-exp")).has_value());
  EXPECT_EQ(session_.unanswered_requests.load(), 2u);
  // Being the third unanswered request in the streak, this one brings up the notice.
  request(600, 60'000);
  EXPECT_EQ(set_.app.events_named("error-toast").size(), 1u);

  // A real refresh starts over: three more requests before the next notice.
  clock_->advance(60s);
  // The old token has 320 s left by now, so 700 s counts as longer and clears both the counter and
  // the notice flag.
  store_token_with(700, "refreshed");
  EXPECT_EQ(session_.unanswered_requests.load(), 0u);
  EXPECT_FALSE(session_.unanswered_notice_sent.load());
  // Brings the 700 s token down to 600 s, just inside the lead, so that the next three requests
  // are really sent.
  clock_->advance(100s);
  for (int i = 0; i < 3; ++i) {
    request(600, 60'000);
    clock_->advance(60s);
  }
  EXPECT_EQ(set_.app.events_named("error-toast").size(), 2u);
}

TEST_F(AuthRefreshTest, FailedEmitGivesTheStampBack) {
  store_token_with(300);
  request(600, 60'000);
  const std::int64_t first_stamp = session_.last_request_ms.load();
  ASSERT_NE(first_stamp, 0);
  clock_->advance(60s);

  set_.app.fail_emit = true;
  request(600, 60'000);
  // The stamp must return to its earlier value, not to 0 and not to the time of the failed
  // attempt.
  EXPECT_EQ(session_.last_request_ms.load(), first_stamp);
  EXPECT_EQ(session_.unanswered_requests.load(), 1u) << "a failed emit is not an unanswered request";
  EXPECT_TRUE(logs_.contains("[AUTH-EXP] auth-refresh-needed emit başarısız (emit_failed) — damga geri alındı"));

  set_.app.fail_emit = false;
  // The clock has not moved since the failure. This passes because 60 s have gone by since the
  // restored stamp; had the failed attempt kept its own stamp, it would be refused.
  request(600, 60'000);
  EXPECT_EQ(refresh_events().size(), 2u) << "the next caller may try at once";
  EXPECT_EQ(session_.last_request_ms.load(), core::monotonic_ms());
}

TEST_F(AuthRefreshTest, FailedToastEmitStillFillsTheBridgeSlot) {
  // Only the toast fails, so the refresh events still succeed and the streak can reach three.
  SelectiveFailingAppHandle app(set_.app, "error-toast");
  store_token_with(200);
  for (int i = 0; i < 3; ++i) {
    request_auth_refresh(session_, app, set_.display, 600, 60'000, "watchdog");
    clock_->advance(60s);
  }
  EXPECT_EQ(refresh_events().size(), 3u);
  // The bridge slot is a second route for the notice and must be written even when the emit to the
  // windows fails. The notice then counts as sent.
  ASSERT_EQ(set_.display.slot_writes().size(), 1u);
  EXPECT_TRUE(session_.unanswered_notice_sent.load());
}

TEST_F(AuthRefreshTest, ProcessWideFormUsesTheProcessSession) {
  // This session is shared by the whole process, so whatever an earlier test left in it has to go
  // first.
  auth_session().reset_for_test();
  ASSERT_TRUE(auth_session().update_auth_token(testing::token_ending_in(100)).has_value());
  request_auth_refresh(set_.app, set_.display, 120, 15'000, "pre_ai_call");
  // Cleared before the assertions, because a failed ASSERT returns at once and would leave the
  // token behind for other tests.
  auth_session().reset_for_test();
  ASSERT_EQ(refresh_events().size(), 1u);
  EXPECT_EQ(refresh_events()[0].payload["reason"], "pre_ai_call");
}

}  // namespace
}  // namespace orvek::app
