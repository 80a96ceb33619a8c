#include "watch/ai_notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../app/error_code_counts.h"
#include "../app/neighbour_fakes.h"
#include "app/app_state.h"
#include "app/auth_session.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "services/telemetry_queue.h"

namespace orvek::watch {
namespace {

using app::testing::counted_error_codes;
using app::testing::FakeNeighbourSet;

// Three parts of base64url characters: all the session asks of a token.
constexpr const char* kHeldToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGF5ZXIifQ.c2lnLWhlbGQ";
constexpr const char* kOlderToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGF5ZXIifQ.c2lnLW9sZA";
constexpr const char* kTeardownLine =
    "[AUTH] AuthExpired teardown: WATCHING=off, state reset, token cleared code=auth_expired";

class AiNoticesTest : public ::testing::Test {
 protected:
  AiNoticesTest() { reset(); }
  ~AiNoticesTest() override { reset(); }
  static void reset() {
    app::app_state().reset_for_test();
    app::auth_session().reset_for_test();
    services::reset_telemetry_for_test();
  }
  /// Holds `token`; what the session counts on the way is not this test's business.
  static void sign_in(const char* token) {
    ASSERT_TRUE(app::auth_session().update_auth_token(token));
    services::reset_telemetry_for_test();
  }

  core::ScopedTestClock clock;
  FakeNeighbourSet fakes;
  log::LogCapture logs;
};

TEST_F(AiNoticesTest, NoticeFieldsFollowTheErrorKind) {
  using app::Severity;
  struct Case {
    const char* name;
    coach::AiError error;
    const char* code;
    Severity severity;
    std::optional<std::uint64_t> retry_after;
  };
  const Case cases[] = {
      {"auth expired", coach::AuthExpired{"401"}, "auth_expired", Severity::error, std::nullopt},
      {"daily limit with delay", coach::RateLimited{37, "slow down", false}, "ai_rate_limit_daily", Severity::warning,
       37},
      {"per-address limit", coach::RateLimited{std::nullopt, "burst", true}, "ai_rate_limit_ip", Severity::warning,
       std::nullopt},
      {"unavailable", coach::Unavailable{"down", "service_unavailable"}, "service_unavailable", Severity::warning,
       std::nullopt},
      {"invalid response", coach::InvalidResponse{"garbled", "invalid_json"}, "invalid_json", Severity::error,
       std::nullopt},
      {"network", coach::Network{"connection reset"}, "network", Severity::warning, std::nullopt},
      {"timeout", coach::Timeout{"66 s"}, "timeout", Severity::warning, std::nullopt},
      {"quota", coach::QuotaExceeded{5, 5, "spent", "2024-01-08", std::nullopt}, "quota_exceeded", Severity::info,
       std::nullopt},
      {"rejected", coach::Rejected{"no", "forbidden", 403}, "forbidden", Severity::error, std::nullopt},
      {"unexpected", coach::Unexpected{"?", "weird_failure"}, "weird_failure", Severity::error, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool english : {false, true}) {
      const app::ErrorToast toast = ai_error_toast(c.error, english, "the caller's text");
      EXPECT_EQ(toast, (app::ErrorToast{c.code, coach::ai_error_title(c.error, english), "the caller's text",
                                        std::string(app::severity_name(c.severity)), c.retry_after}));
    }
  }
}

TEST_F(AiNoticesTest, OtherKindsOnlyShowTheNoticeInTheUiLanguage) {
  sign_in(kHeldToken);
  fakes.watch.start_watch();
  app::app_state().ui_english = true;
  const coach::AiError error = coach::RateLimited{37, "slow down", false};
  report_ai_error(error, fakes.app, fakes.neighbours, "Try again in 37 s");

  EXPECT_EQ(fakes.log.entries(), (std::vector<std::string>{"emit:error-toast", "set_bridge_slot:3"}));
  const core::Json expected = {{"code", "ai_rate_limit_daily"},
                               {"title", coach::ai_error_title(error, true)},
                               {"message", "Try again in 37 s"},
                               {"severity", "warning"},
                               {"retry_after", 37}};
  app::testing::expect_one_toast_everywhere(fakes.app, fakes.display, expected);
  EXPECT_EQ(app::auth_session().token(), kHeldToken);
  EXPECT_TRUE(fakes.watch.watching());
  EXPECT_FALSE(logs.contains(kTeardownLine));
}

TEST_F(AiNoticesTest, ExpiredLoginTearsDownInOrderAfterTheToast) {
  sign_in(kHeldToken);
  ASSERT_TRUE(app::auth_session().auth_seconds_left().known);
  fakes.watch.start_watch();
  fakes.watch.start_watch();
  report_ai_error(coach::AuthExpired{"401"}, fakes.app, fakes.neighbours, "Oturumun sona erdi");

  EXPECT_EQ(fakes.log.entries(), (std::vector<std::string>{
                                     "emit:error-toast",
                                     "set_bridge_slot:3",
                                     "mark_generation_stopped",
                                     "stop_watch:auth_expired",
                                     "reset_detection",
                                     "reset_black_frame_streak",
                                     "clear_round_queue",
                                     "clear_parked_prefetch",
                                     "clear_held_feedback",
                                     "clear_current_match_id",
                                     "release_dxgi_capture",
                                     "stop_wgc_capture",
                                     "shutdown_ocr_engine",
                                     "emit:auth-expired",
                                 }));
  EXPECT_EQ(fakes.watch.stop_gen, 2u);
  EXPECT_FALSE(fakes.watch.watching());
  EXPECT_EQ(app::auth_session().token(), "");
  EXPECT_FALSE(app::auth_session().auth_seconds_left().known);
  EXPECT_EQ(logs.count(kTeardownLine), 1u);
  EXPECT_EQ(logs.count(kHeldToken), 0u) << "the token is never logged";

  const auto events = fakes.app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "error-toast");
  EXPECT_EQ(events[1].event, "auth-expired");
  EXPECT_EQ(events[1].window, "*");
  EXPECT_EQ(events[1].payload, events[0].payload);
  EXPECT_EQ(events[0].payload["code"], "auth_expired");
  EXPECT_EQ(events[0].payload["severity"], "error");
  EXPECT_EQ(events[0].payload["message"], "Oturumun sona erdi");
  EXPECT_TRUE(events[0].payload["retry_after"].is_null());
}

TEST_F(AiNoticesTest, ExpiredLoginWithoutAWatchStillSignsOutAndReleasesCapture) {
  sign_in(kHeldToken);
  report_ai_error(coach::AuthExpired{"401"}, fakes.app, fakes.neighbours, "Session expired");
  const auto calls = fakes.log.entries();
  for (const char* expected : {"stop_watch:auth_expired", "release_dxgi_capture", "stop_wgc_capture",
                               "shutdown_ocr_engine", "emit:auth-expired"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
  }
  EXPECT_EQ(app::auth_session().token(), "");
  EXPECT_EQ(fakes.app.events_named("auth-expired").size(), 1u);
}

TEST_F(AiNoticesTest, FailedEmitsStillWriteTheBridgeAndTearDown) {
  sign_in(kHeldToken);
  fakes.watch.start_watch();
  fakes.app.fail_emit = true;
  report_ai_error(coach::AuthExpired{"401"}, fakes.app, fakes.neighbours, "Session expired");
  const auto slots = fakes.display.slot_writes();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(core::parse_json(slots[0].second).value()["code"], "auth_expired");
  EXPECT_FALSE(fakes.watch.watching());
  EXPECT_EQ(app::auth_session().token(), "");
  const auto calls = fakes.log.entries();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "emit:auth-expired") << "tried even after the toast failed";
}

TEST_F(AiNoticesTest, StaleTokenFailuresAreOnlyCounted) {
  struct Case {
    const char* name;
    coach::AiError error;
    const char* held;     // the session's token when the answer arrives
    const char* request;  // the token the failed request carried
    bool stale;
  };
  const Case cases[] = {
      {"replaced meanwhile", coach::AuthExpired{}, kHeldToken, kOlderToken, true},
      {"signed out meanwhile", coach::AuthExpired{}, "", kOlderToken, true},
      {"still the held token", coach::AuthExpired{}, kHeldToken, kHeldToken, false},
      {"not a login failure", coach::Timeout{}, kHeldToken, kOlderToken, false},
      {"rejected, not expired", coach::Rejected{"", "unauthorized", 401}, kHeldToken, kOlderToken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    logs.clear();
    if (*c.held) sign_in(c.held);
    EXPECT_EQ(is_stale_token_401(c.error, c.request), c.stale);
    EXPECT_EQ(absorb_stale_token_401(c.error, c.request, "round_dispatch"), c.stale);
    EXPECT_EQ(counted_error_codes(),
              c.stale ? std::vector<std::string>{"auth_401_stale_token"} : std::vector<std::string>{});
    EXPECT_EQ(logs.count("[AUTH] round_dispatch: 401 for a token replaced while the request ran"), c.stale ? 1u : 0u);
    EXPECT_EQ(app::auth_session().token(), c.held) << "nothing is torn down by the check";
    EXPECT_EQ(logs.count(c.request), 0u) << "the token is never logged";
  }
  EXPECT_TRUE(fakes.log.entries().empty());
}

}  // namespace
}  // namespace orvek::watch
