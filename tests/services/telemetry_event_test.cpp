/*
 * Checks the one-line JSON form of a telemetry event in both directions, and the helpers that
 * clean codes, judge version texts and stamp new events with the time. An event goes out through
 * event_json and dump_json and comes back through parse_event_line, which turns down a whole line
 * when one field is of the wrong kind or out of range.
 */
#include "services/telemetry_event.h"

#include <gtest/gtest.h>

#include "core/test_clock.h"
#include "services/user_agent.h"

namespace orvek::services {
namespace {

using namespace std::chrono_literals;

TEST(TelemetryEventTest, JsonKeepsTheKeyOrderAndLeavesAbsentFieldsOut) {
  PendingEvent login;
  login.type = EventType::LoginOk;
  login.ts = 1'700'000'000'123;
  login.count = 1;
  EXPECT_EQ(core::dump_json(event_json(login)), R"({"type":"login_ok","ts":1700000000123,"count":1})");

  PendingEvent full;
  full.type = EventType::RoundEndLatencyMs;
  full.ts = 5;
  full.round = 7;
  full.app_version = "1.0.20";
  full.route = "vision";
  full.code = "";
  full.count = 2;
  // The largest 64-bit number must come out digit for digit; passing through a double would round
  // it.
  full.value = 18446744073709551615ull;
  // The attempt count stays in memory and does not appear in the JSON, while the empty code above
  // does.
  full.attempts = 2;
  EXPECT_EQ(core::dump_json(event_json(full)),
            R"({"type":"round_end_latency_ms","ts":5,"value":18446744073709551615,"count":2,"code":"",)"
            R"("route":"vision","round":7,"appVersion":"1.0.20"})");
}

TEST(TelemetryEventTest, EveryTypeSurvivesTheRoundTrip) {
  for (EventType type : all_event_types()) {
    SCOPED_TRACE(std::string(event_type_name(type)));
    PendingEvent event;
    event.type = type;
    event.ts = 1'700'000'000'000;
    event.value = 12;
    event.count = 1;
    event.code = "c";
    event.route = "match-report";
    event.round = 4'294'967'295u;
    event.app_version = "1.0.9";
    const auto back = parse_event_line(core::dump_json(event_json(event)));
    // Stops here on a failed parse, because the next check dereferences the result.
    ASSERT_TRUE(back.has_value()) << describe(back.error());
    EXPECT_EQ(*back, event);
    EXPECT_EQ(parse_event_type(event_type_name(type)), type);
  }
  EXPECT_EQ(all_event_types().size(), 11u);
}

TEST(TelemetryEventTest, ReadingALine) {
  struct Case {
    const char* name;
    const char* line;
    bool readable;
  };
  // Only type and ts are required, and null stands for absent, so a null ts fails where a null
  // value passes. Numbers must be whole, not negative and fit their field: round 4294967295 is
  // read and 4294967296 is not. Just white space may follow the object.
  const Case cases[] = {
      {"type and ts only", R"({"type":"app_open","ts":1})", true},
      {"nulls count as absent", R"({"type":"app_open","ts":1,"value":null,"code":null,"round":null})", true},
      {"unknown keys ignored", R"({"type":"app_open","ts":1,"extra":[1,2]})", true},
      {"trailing white space", "{\"type\":\"app_open\",\"ts\":1}  \t", true},
      {"largest round", R"({"type":"watch_health","ts":1,"round":4294967295})", true},
      {"round above 32 bits", R"({"type":"watch_health","ts":1,"round":4294967296})", false},
      {"negative value", R"({"type":"app_open","ts":1,"value":-1})", false},
      {"fractional count", R"({"type":"app_open","ts":1,"count":1.5})", false},
      {"value above 64 bits", R"({"type":"app_open","ts":1,"value":18446744073709551616})", false},
      {"numeric code", R"({"type":"error_code_count","ts":1,"code":5})", false},
      {"ts as text", R"({"type":"app_open","ts":"1"})", false},
      {"no ts", R"({"type":"app_open"})", false},
      {"null ts", R"({"type":"app_open","ts":null})", false},
      {"no type", R"({"ts":1})", false},
      {"an error code is no type", R"({"type":"update_started","ts":1})", false},
      {"text after the object", R"({"type":"app_open","ts":1} x)", false},
      {"two objects", R"({"type":"app_open","ts":1}{"type":"app_open","ts":2})", false},
      {"an array", R"([{"type":"app_open","ts":1}])", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_event_line(c.line).has_value(), c.readable);
  }
}

TEST(TelemetryEventTest, CodeCleaningKeepsPrintableAsciiUpTo64) {
  struct Case {
    const char* name;
    std::string text;
    std::string cleaned;
  };
  // Works byte by byte and keeps 0x20 to 0x7e: the Turkish letters vanish with both their bytes,
  // leaving "k_". The limit is applied to what is kept, so ten control characters before seventy
  // y's still give 64 y's.
  const Case cases[] = {
      {"plain", "user_stop", "user_stop"},
      {"letters outside ASCII dropped", "çıkış_ğ", "k_"},
      {"controls dropped", "a\tb\nc\x7f" "d", "abcd"},
      {"space and tilde kept", " ~", " ~"},
      {"cut after 64", std::string(100, 'x'), std::string(64, 'x')},
      {"limit counts kept characters", std::string(10, '\x01') + std::string(70, 'y'), std::string(64, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_code_text(c.text), c.cleaned);
  }
}

TEST(TelemetryEventTest, VersionTexts) {
  struct Case {
    std::string text;
    bool valid;
  };
  // A digit comes first, then letters, digits, dots, hyphens and plus signs, up to 32 characters
  // in all: 1 + 31 passes and 1 + 32 does not.
  const Case cases[] = {
      {"1.0.23", true},
      {"1.0.24-beta.1+build.7", true},
      {"2", true},
      {std::string("1") + std::string(31, 'a'), true},
      {std::string("1") + std::string(32, 'a'), false},
      {"v1.0.23", false},
      {"", false},
      {"1.0 23", false},
      {"1.0_23", false},
      {"1.0.2\xc3\xa7", false},
      {".1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_version_text(c.text), c.valid);
  }
}

TEST(TelemetryEventTest, EventsAreStampedWithTheWallClock) {
  core::ScopedTestClock clock;
  const PendingEvent event = make_event(EventType::WatchStarted);
  EXPECT_EQ(event.ts, static_cast<std::uint64_t>(clock->wall_clock_ms()));
  EXPECT_EQ(event.attempts, 0);
  EXPECT_FALSE(event.count.has_value());

  // Moves the clock to 5 seconds before the epoch. The reading is -5000, which must become 0, as a
  // plain cast to unsigned would give a huge time.
  clock->jump_wall(-std::chrono::milliseconds(clock->wall_clock_ms() + 5'000));
  EXPECT_EQ(make_event(EventType::WatchStarted).ts, 0u);
}

}  // namespace
}  // namespace orvek::services
