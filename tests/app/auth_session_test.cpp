/*
 * Checks how an AuthSession accepts a token, works out its remaining time and forgets it. Two
 * countdowns are involved: the lifetime arm runs monotonically from the moment the expiry was
 * recorded, and the wall-clock arm compares exp with the system time. token_seconds_left reports
 * the first, while auth_seconds_left takes the smaller of the arms in use. The test clock can
 * advance, suspend or jump its wall time, which lets the arms drift apart. The last tests follow
 * clear_auth through a shared call log and search the captured log lines for token text.
 */
#include "app/auth_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "auth_tokens.h"
#include "core/clock.h"
#include "core/log_backend.h"
#include "core/test_clock.h"
#include "neighbour_fakes.h"
#include "services/telemetry_queue.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;
using testing::kTokenHeader;
using testing::queued;
using testing::token_ending_in;
using testing::token_with_claims;
using testing::token_with_payload;

class AuthSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::reset_telemetry_for_test();
    app_state().reset_for_test();
  }
  void TearDown() override {
    // Some tests change the process-wide log level, so the level saved at construction is put back
    // even when a test fails.
    log::set_level(level_before_);
    services::reset_telemetry_for_test();
  }

  // Whole seconds, the unit of exp and iat.
  static std::int64_t now_s() { return core::wall_clock_ms() / 1000; }

  const log::Level level_before_ = log::level();
  core::ScopedTestClock clock_;
  log::LogCapture logs_;
  AuthSession session_;
};

TEST_F(AuthSessionTest, OnlyJwtShapedTokensAreStored) {
  const std::string prefix = std::string(kTokenHeader) + "." + testing::base64url(R"({"sub":"p"})") + ".";
  // Fills the signature with a valid character until the token is exactly at the limit: a prefix
  // of n bytes gets kMaxTokenBytes - n of them. One more byte in the next case must be refused.
  const std::string exactly_4096 = prefix + std::string(kMaxTokenBytes - prefix.size(), 'A');
  struct Case {
    const char* name;
    std::string token;
    const char* error_code;  // nullptr: accepted
  };
  // The shape is three non-empty parts in the base64url alphabet without padding. Plus and slash
  // belong to ordinary base64 and are therefore refused, as is the equals sign.
  const Case cases[] = {
      {"4096 bytes in three parts", exactly_4096, nullptr},
      {"4097 bytes", exactly_4096 + "A", "token_not_jwt"},
      {"two parts", "aaa.bbb", "token_not_jwt"},
      {"four parts", "aaa.bbb.ccc.ddd", "token_not_jwt"},
      {"empty middle part", "aaa..ccc", "token_not_jwt"},
      {"trailing dot", "aaa.bbb.ccc.", "token_not_jwt"},
      {"leading dot", ".bbb.ccc", "token_not_jwt"},
      {"padding", "aaa.bbb=.ccc", "token_not_jwt"},
      {"plus", "aaa.b+b.ccc", "token_not_jwt"},
      {"slash", "aaa.b/b.ccc", "token_not_jwt"},
      {"space", "aaa.b b.ccc", "token_not_jwt"},
      {"empty", "", "token_empty"},
  };
  const std::string previous = token_ending_in(1800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Storing a good token first makes it possible to see that a rejected one leaves the old text
    // in place.
    ASSERT_TRUE(session_.update_auth_token(previous).has_value());
    logs_.clear();
    const auto reply = session_.update_auth_token(c.token);
    if (c.error_code == nullptr) {
      ASSERT_TRUE(reply.has_value()) << describe(reply.error());
      EXPECT_EQ(*reply, "Token updated");
      EXPECT_EQ(session_.token(), c.token);
      continue;
    }
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().code, c.error_code);
    EXPECT_EQ(session_.token(), previous);
    // The log line carries the length and not the text, so a rejected token cannot leak through
    // it.
    const std::string shape_line =
        "[IPC] update_auth_token rejected (not JWT-shaped, len=" + std::to_string(c.token.size()) + ")";
    // An empty token has its own error code and detail, and leaves no [IPC] line.
    if (c.token.empty()) {
      EXPECT_EQ(reply.error().detail, kEmptyTokenRejected);
      EXPECT_FALSE(logs_.contains("[IPC]"));
    } else {
      EXPECT_EQ(reply.error().detail, kTokenNotJwt);
      EXPECT_TRUE(logs_.contains(shape_line));
    }
  }
}

TEST_F(AuthSessionTest, RejectionAndFirstLoginAreCountedOncePerProcess) {
  // The three rejections mix both causes, empty and badly shaped, and still add up to one count.
  // The two accepted tokens likewise give a single login event.
  EXPECT_FALSE(session_.update_auth_token("").has_value());
  EXPECT_FALSE(session_.update_auth_token("not.a-jwt").has_value());
  EXPECT_FALSE(session_.update_auth_token("").has_value());
  ASSERT_TRUE(session_.update_auth_token(token_ending_in(1800, 3600, "first")).has_value());
  ASSERT_TRUE(session_.update_auth_token(token_ending_in(2400, 3600, "second")).has_value());

  EXPECT_EQ(queued(services::EventType::ErrorCodeCount, "update_token_rejected"), 1u);
  EXPECT_EQ(queued(services::EventType::LoginOk), 1u);
}

TEST(ReadJwtClaimTest, PositiveWholeNumbersOnly) {
  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::int64_t> expected;
  };
  // Strings of digits are read as well, with an optional plus. JSON numbers written with a
  // fraction or an exponent are refused even when their value is whole, as 1700000000.0 and 1e9
  // show. Values above the signed range give nullopt instead of wrapping to a negative number.
  const Case cases[] = {
      {"integer", R"({"exp":1700000000})", 1700000000},
      {"string of digits", R"({"exp":"1700000000"})", 1700000000},
      {"string with plus", R"({"exp":"+42"})", 42},
      {"largest signed", R"({"exp":9223372036854775807})", INT64_MAX},
      {"zero", R"({"exp":0})", std::nullopt},
      {"negative", R"({"exp":-5})", std::nullopt},
      {"negative string", R"({"exp":"-5"})", std::nullopt},
      {"fraction", R"({"exp":1.5})", std::nullopt},
      {"whole number written as fraction", R"({"exp":1700000000.0})", std::nullopt},
      {"exponent", R"({"exp":1e9})", std::nullopt},
      {"lone plus", R"({"exp":"+"})", std::nullopt},
      {"lone minus", R"({"exp":"-"})", std::nullopt},
      {"empty string", R"({"exp":""})", std::nullopt},
      {"letters in string", R"({"exp":"12a"})", std::nullopt},
      {"overflowing string", R"({"exp":"99999999999999999999"})", std::nullopt},
      {"unsigned above signed range", R"({"exp":18446744073709551615})", std::nullopt},
      {"boolean", R"({"exp":true})", std::nullopt},
      {"missing", R"({"iat":5})", std::nullopt},
      {"payload not an object", R"([1700000000])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_jwt_claim(token_with_payload(c.payload), "exp"), c.expected);
  }
  const std::string payload = testing::base64url(R"({"exp":77})");
  // The claim reader is looser than the shape check: a header and a payload are enough, and the
  // signature may be absent.
  EXPECT_EQ(read_jwt_claim("h." + payload, "exp"), 77) << "two parts";
  EXPECT_EQ(read_jwt_claim(payload, "exp"), std::nullopt) << "no dot";
  EXPECT_EQ(read_jwt_claim("h.***.s", "exp"), std::nullopt) << "not base64";
}

TEST_F(AuthSessionTest, LifetimeIsExpMinusIatBetweenAMinuteAndADay) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> iat_before_exp;
    std::int64_t lifetime;
  };
  // Both limits are inclusive: 60 and 86,400 are taken as they are, while 59 and 86,401 fall back
  // to 3600. A missing iat, or one at or after exp, falls back as well.
  const Case cases[] = {
      {"59 s", 59, 3600},
      {"60 s", 60, 60},
      {"86400 s", 86400, 86400},
      {"86401 s", 86401, 3600},
      {"no iat", std::nullopt, 3600},
      {"iat at exp", 0, 3600},
      {"iat after exp", -10, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthSession session;
    // With exp only 30 s away, a result of 3600 or 86,400 shows that the lifetime arm does not
    // depend on the distance between exp and the present time.
    const std::int64_t exp = now_s() + 30;
    // The 0 used for a missing iat goes nowhere, because that case builds its token without the
    // claim.
    const std::int64_t iat = exp - c.iat_before_exp.value_or(0);
    session.store_token_expiry(c.iat_before_exp ? token_with_claims(exp, iat) : token_with_claims(exp));
    EXPECT_EQ(session.token_seconds_left(), (SecondsLeft{true, c.lifetime}));
    EXPECT_TRUE(logs_.contains("ömür=" + std::to_string(c.lifetime) + " sn"));
  }
}

TEST_F(AuthSessionTest, SameExpTwiceLeavesTheStateAsItWas) {
  const std::int64_t exp = now_s() + 3000;
  ASSERT_TRUE(session_.update_auth_token(token_with_claims(exp, exp - 3600, "one")).has_value());
  // Makes a restarted countdown visible: it would read 3600, while an untouched one reads 3500.
  clock_->advance(100s);
  session_.last_request_ms = 4242;
  session_.unanswered_requests = 2;
  logs_.clear();

  // Same exp but an iat only 600 s earlier, so adopting the new claims would show up as a shorter
  // lifetime.
  const std::string again = token_with_claims(exp, exp - 600, "two");
  ASSERT_TRUE(session_.update_auth_token(again).has_value());

  EXPECT_EQ(session_.token(), again) << "the text is always replaced";
  EXPECT_EQ(session_.token_seconds_left(), (SecondsLeft{true, 3500})) << "stamp and lifetime unchanged";
  // The odd values set earlier must survive, since a token with a known exp is not a refresh and
  // may not end a streak.
  EXPECT_EQ(session_.last_request_ms.load(), 4242);
  EXPECT_EQ(session_.unanswered_requests.load(), 2u);
  EXPECT_FALSE(logs_.contains("[AUTH-EXP]"));
}

TEST_F(AuthSessionTest, ImplausibleExpSwitchesTheWallClockArmOff) {
  struct Case {
    const char* name;
    std::int64_t exp_from_now;
    bool wall_arm_on;
  };
  // The wall-clock arm is used only while exp lies strictly between an hour ago and a day ahead.
  // Exactly 86,400 or -3600 already switches it off, and one second inside either limit leaves it
  // on.
  const Case cases[] = {
      {"clock a day behind", 86400, false},
      {"clock just under a day behind", 86399, true},
      {"fresh token an hour expired", -3600, false},
      {"fresh token just under an hour expired", -3599, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthSession session;
    logs_.clear();
    const std::int64_t exp = now_s() + c.exp_from_now;
    session.store_token_expiry(token_with_claims(exp, exp - 3600));
    const std::string off_line = "[AUTH-EXP] exp=" + std::to_string(exp) +
                                 " makul aralıkta değil (now=" + std::to_string(now_s()) +
                                 ") — duvar-saati kolu kapalı, monotonik ömür=3600 sn devrede";
    EXPECT_EQ(logs_.contains(off_line), !c.wall_arm_on);
    EXPECT_TRUE(logs_.contains(c.wall_arm_on ? "duvar-saati kolu=açık" : "duvar-saati kolu=kapalı"));
    if (c.wall_arm_on) {
      // The smaller arm decides: 86,399 is capped by the lifetime at 3600, while -3599 is reported
      // as it is.
      EXPECT_EQ(session.auth_seconds_left(), (SecondsLeft{true, std::min<std::int64_t>(c.exp_from_now, 3600)}));
      continue;
    }
    // Real time takes 1000 s off the lifetime of 3600, leaving 2600. The wall jump of two days
    // that follows must not change that.
    clock_->advance(1000s);
    clock_->jump_wall(std::chrono::hours(-48));
    EXPECT_EQ(session.auth_seconds_left(), (SecondsLeft{true, 2600})) << "counts down on the lifetime arm only";
    // Undoes the jump, so the next case starts from an undisturbed wall clock.
    clock_->jump_wall(std::chrono::hours(48));
  }
}

TEST_F(AuthSessionTest, WallClockBeforeTheEpochLeavesOnlyTheLifetimeArm) {
  // Taken before the jump, so that exp stays an ordinary date while the wall clock drops to the
  // start of the epoch.
  const std::int64_t exp = now_s() + 1200;
  // Leaves the wall clock at 500 ms, which is 0 in whole seconds, as the logged now=0 confirms.
  // The 1200 s that exp would have allowed are then ignored in favour of the full lifetime.
  clock_->jump_wall(std::chrono::milliseconds(500 - core::wall_clock_ms()));
  session_.store_token_expiry(token_with_claims(exp, exp - 3600));
  EXPECT_TRUE(logs_.contains("(now=0) — duvar-saati kolu kapalı"));
  EXPECT_EQ(session_.auth_seconds_left(), (SecondsLeft{true, 3600}));
}

TEST_F(AuthSessionTest, SuspendedTimeCountsTowardExpiry) {
  const std::int64_t exp = now_s() + 100'000;  // clock behind: only the lifetime arm runs
  session_.store_token_expiry(token_with_claims(exp, exp - 3600));
  // Sleep has to count, or a token would seem alive after the machine wakes. 3600 less 1000 leaves
  // 2600, and another 3000 gives -400, as the value is not clamped at zero.
  clock_->suspend(1000s);
  EXPECT_EQ(session_.token_seconds_left(), (SecondsLeft{true, 2600}));
  EXPECT_EQ(session_.auth_seconds_left(), (SecondsLeft{true, 2600}));
  clock_->suspend(3000s);
  EXPECT_EQ(session_.auth_seconds_left(), (SecondsLeft{true, -400})) << "negative once run out";
}

TEST_F(AuthSessionTest, MissingExpRunsOnTheDefaultLifetime) {
  // An iat alone is of no use: without exp there is no difference to take, so the default of 3600
  // s applies and the wall-clock arm stays off.
  const std::string token = token_with_payload(R"({"sub":"p","iat":1})");
  ASSERT_TRUE(session_.update_auth_token(token).has_value());
  EXPECT_TRUE(logs_.contains("[AUTH-EXP] token exp okunamadı — varsayılan ömürle (monotonik) devam"));
  EXPECT_TRUE(logs_.contains("[AUTH-EXP] token kaydedildi — kalan ~60 dk (ömür=3600 sn, duvar-saati kolu=kapalı)"));
  EXPECT_EQ(session_.auth_seconds_left(), (SecondsLeft{true, 3600}));
  EXPECT_EQ(queued(services::EventType::ErrorCodeCount, "auth_exp_unparsed"), 1u);

  // Filters out the warning to show that telemetry does not depend on the log level.
  log::set_level(log::Level::error);
  clock_->advance(10s);
  // The same token goes in again 10 s later. With no exp to recognise it by, it is not skipped as
  // a repeat, so the result is 3600 and not 3590. Unlike rejected tokens, this problem is counted
  // every time.
  session_.store_token_expiry(token);
  EXPECT_EQ(queued(services::EventType::ErrorCodeCount, "auth_exp_unparsed"), 2u) << "counted with the log filtered";
  EXPECT_EQ(session_.auth_seconds_left(), (SecondsLeft{true, 3600})) << "an unreadable exp restarts the lifetime";
}

TEST_F(AuthSessionTest, RefreshLeavingLittleOnTheWallClockMeansTheClockRunsAhead) {
  struct Case {
    const char* name;
    std::int64_t wall_left_after_refresh;
    bool wall_arm_on;
    std::int64_t left;
  };
  // A fresh token with an hour of lifetime should not be nearly spent on the wall clock. Up to and
  // including 600 s the wall-clock arm is dropped and the full 3600 counts; at 601 s it stays and
  // gives the smaller value.
  const Case cases[] = {
      {"300 s", 300, false, 3600},
      {"600 s", 600, false, 3600},
      {"601 s", 601, true, 601},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthSession session;
    session.store_token_expiry(token_ending_in(300));
    // Lets the first token run out, so that the next one arrives as a refresh and not as a first
    // token.
    clock_->advance(300s);
    ASSERT_EQ(session.auth_seconds_left(), (SecondsLeft{true, 0}));
    // The first store logged the wall-clock arm as on, which would otherwise satisfy the check
    // below.
    logs_.clear();

    session.store_token_expiry(token_ending_in(c.wall_left_after_refresh));

    EXPECT_EQ(session.auth_seconds_left(), (SecondsLeft{true, c.left}));
    EXPECT_EQ(logs_.contains("[AUTH-EXP] yenileme sonrası duvar-saati kalanı hâlâ ≤600 sn — sistem saati İLERİ "
                             "kaymış, duvar-saati kolu kapatıldı (monotonik kol devrede)"),
              !c.wall_arm_on);
    EXPECT_TRUE(logs_.contains(c.wall_arm_on ? "duvar-saati kolu=açık" : "duvar-saati kolu=kapalı"));
  }
}

TEST_F(AuthSessionTest, RefreshBookkeepingResetsOnlyWhenTheRemainingTimeGrows) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> first_left;  // nullopt: nothing stored before
    std::int64_t second_left;
    bool resets;
  };
  // The new remaining time is compared with the old one, and having nothing stored counts as
  // growth. Going from 1800 to 600 is no refresh, so the stamp, the counter and the notice flag
  // stay.
  const Case cases[] = {
      {"first token", std::nullopt, 1800, true},
      {"longer token", 600, 1800, true},
      {"shorter token", 1800, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthSession session;
    if (c.first_left) session.store_token_expiry(token_ending_in(*c.first_left));
    // Set after the first store, which would have cleared these values again.
    session.last_request_ms = 5000;
    session.unanswered_requests = 3;
    session.unanswered_notice_sent = true;

    session.store_token_expiry(token_ending_in(c.second_left));

    EXPECT_EQ(session.last_request_ms.load() == 0, c.resets);
    EXPECT_EQ(session.unanswered_requests.load() == 0, c.resets);
    EXPECT_EQ(!session.unanswered_notice_sent.load(), c.resets);
  }
}

TEST_F(AuthSessionTest, ResetForgetsTheExpiryButKeepsTheToken) {
  const std::string token = token_ending_in(1800);
  ASSERT_TRUE(session_.update_auth_token(token).has_value());
  session_.last_request_ms = 5000;
  session_.unanswered_requests = 4;
  session_.unanswered_notice_sent = true;

  // Forgets the expiry and the request bookkeeping but not the text. The lifetime also drops to 0,
  // so nothing of the old countdown can be picked up later.
  session_.reset_auth_expiry_state();

  EXPECT_EQ(session_.token(), token);
  EXPECT_FALSE(session_.auth_seconds_left().known);
  EXPECT_EQ(session_.token_seconds_left(), (SecondsLeft{false, 0}));
  EXPECT_EQ(session_.last_request_ms.load(), 0);
  EXPECT_EQ(session_.unanswered_requests.load(), 0u);
  EXPECT_FALSE(session_.unanswered_notice_sent.load());

  // The same token again is recorded afresh, not skipped as already known.
  ASSERT_TRUE(session_.update_auth_token(token).has_value());
  // This holds only because the reset dropped the remembered exp too. Otherwise the token would
  // pass for a repeat and the remaining time would stay unknown.
  EXPECT_EQ(session_.auth_seconds_left(), (SecondsLeft{true, 1800}));
}

TEST_F(AuthSessionTest, DamagedLocksReadAsEmptyAndChangeNothing) {
  // With the token lock damaged, the update must report failure and record no expiry, or the
  // session would count down for a token it does not hold.
  session_.poison_token_for_test();
  const auto reply = session_.update_auth_token(token_ending_in(1800));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code, "token_lock_damaged");
  EXPECT_EQ(reply.error().detail, kTokenUpdateFailed);
  EXPECT_EQ(session_.token(), "");
  EXPECT_FALSE(session_.has_token());
  EXPECT_FALSE(session_.auth_seconds_left().known) << "no expiry recorded for a token that was not stored";
  // Clearing neither fails nor repairs the lock, so the update that follows is refused as before.
  session_.clear_token();
  EXPECT_FALSE(session_.update_auth_token(token_ending_in(1800)).has_value()) << "clearing skips a damaged lock";

  AuthSession stamp_damaged;
  stamp_damaged.poison_stamp_for_test();
  // The stamp lock guards the start of the lifetime arm, not the token. The update succeeds and
  // the lifetime of 3000 is kept, but without a stamp that arm is unknown and only the 1800 s on
  // the wall clock are left to count.
  ASSERT_TRUE(stamp_damaged.update_auth_token(token_ending_in(1800, 3000)).has_value());
  EXPECT_EQ(stamp_damaged.token_seconds_left(), (SecondsLeft{false, 3000}));
  EXPECT_EQ(stamp_damaged.auth_seconds_left(), (SecondsLeft{true, 1800})) << "the wall-clock arm still counts";
}

// Records, at each capture and context call, whether the token was still there.
class TokenProbe final : public CaptureControl, public CommandContexts {
 public:
  // One object stands in for both interfaces and writes to the log of the other fakes, so their
  // calls end up in a single sequence.
  TokenProbe(CallLog& log, const AuthSession& session) : log_(log), session_(session) {}
  void release_dxgi_capture() override { note("release_dxgi_capture"); }
  void stop_wgc_capture() override { note("stop_wgc_capture"); }
  void shutdown_ocr_engine() override { note("shutdown_ocr_engine"); }
  void clear_match_context() override { note("clear_match_context"); }
  void clear_pattern_context() override { note("clear_pattern_context"); }

 private:
  void note(const char* what) {
    // The suffix shows the session at the moment of the call: "token expiry" before the wipe and
    // "no-token" once both are gone.
    const bool known = session_.auth_seconds_left().known;
    log_.add(std::string(what) + (session_.has_token() ? " token" : " no-token") + (known ? " expiry" : ""));
  }
  CallLog& log_;
  const AuthSession& session_;
};

TEST_F(AuthSessionTest, ClearAuthWipesEverythingInOrder) {
  for (const bool watching : {true, false}) {
    SCOPED_TRACE(watching ? "watching" : "not watching");
    testing::FakeNeighbourSet set;
    TokenProbe probe(set.log, session_);
    // The probe is passed twice, once for capture control and once for the command contexts.
    Neighbours neighbours{set.watch, set.detection, probe, set.display, probe};
    // The second round leaves the watch off and expects the same sequence, so stopping the watch
    // may not depend on whether one is running.
    if (watching) set.watch.start_watch();
    ASSERT_TRUE(session_.update_auth_token(token_ending_in(1800)).has_value());
    session_.unanswered_requests = 2;

    EXPECT_EQ(clear_auth(session_, neighbours), "Auth cleared");

    // Capture stops while the token and its expiry are still there, and the contexts are cleared
    // after both are gone. The wipe therefore falls between stop_wgc_capture and
    // clear_match_context. The OCR engine is not shut down.
    const std::vector<std::string> expected = {
        "stop_watch:auth_clear",          "reset_detection",
        "reset_black_frame_streak",       "release_dxgi_capture token expiry",
        "stop_wgc_capture token expiry",  "clear_match_context no-token",
        "clear_pattern_context no-token", "clear_current_match_id",
    };
    EXPECT_EQ(set.log.entries(), expected);
    EXPECT_FALSE(set.watch.watching());
    EXPECT_EQ(session_.token(), "");
    EXPECT_EQ(session_.unanswered_requests.load(), 0u);
  }
}

TEST_F(AuthSessionTest, ClearAuthGoesOnPastADamagedTokenLock) {
  testing::FakeNeighbourSet set;
  session_.poison_token_for_test();
  EXPECT_EQ(clear_auth(session_, set.neighbours), "Auth cleared");
  // Eight calls are the full sequence of an undamaged clear, so the damaged lock skipped none of
  // the later steps.
  EXPECT_EQ(set.log.entries().size(), 8u);
  EXPECT_EQ(set.log.entries().back(), "clear_current_match_id");
}

TEST_F(AuthSessionTest, TheTokenNeverReachesTheLog) {
  // The most detailed level lets through the messages that would be filtered in other tests.
  log::set_level(log::Level::trace);
  testing::FakeNeighbourSet set;
  // More than a day ahead, so this token takes the path that logs an implausible exp. The others
  // cover the length check, the alphabet check and, with 300 s left, a refresh request.
  const std::string clock_behind = token_with_claims(now_s() + 100'000, now_s());
  const std::string too_long = token_ending_in(1800) + std::string(kMaxTokenBytes, 'x');
  const std::string not_jwt = token_ending_in(1800) + "+";
  const std::string expiring = token_ending_in(300);

  ASSERT_TRUE(session_.update_auth_token(clock_behind).has_value());
  EXPECT_FALSE(session_.update_auth_token(too_long).has_value());
  EXPECT_FALSE(session_.update_auth_token(not_jwt).has_value());
  ASSERT_TRUE(session_.update_auth_token(expiring).has_value());
  request_auth_refresh(session_, set.app, set.display, 600, 60'000, "watchdog");
  EXPECT_EQ(clear_auth(session_, set.neighbours), "Auth cleared");

  // Without any captured lines the loop below would pass without having checked anything.
  ASSERT_FALSE(logs_.lines().empty());
  for (const std::string& line : logs_.lines()) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find(testing::kTokenSignature), std::string::npos);
    EXPECT_EQ(line.find(kTokenHeader), std::string::npos);
    // The overlong token is built from the same base as not_jwt with the clock standing still, so
    // its payload is covered by that one.
    for (const std::string* token : {&clock_behind, &expiring, &not_jwt}) {
      // Takes 20 characters from just after the header and its dot. A short piece also catches a
      // line that holds only part of a token, which a search for the full text would miss.
      const std::string payload = token->substr(kTokenHeader.size() + 1, 20);
      EXPECT_EQ(line.find(payload), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvek::app
