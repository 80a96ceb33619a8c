/*
 * Feeds `read_loading_screen` scripted texts in place of real recognitions and checks the reading,
 * the number of recognitions, the log lines, the telemetry codes and the marks left behind. Each
 * `read()` starts a new engine session and queues its texts in the order the regions are
 * recognised. The marks, telemetry and detection state are process-wide and outlive a `read()`, so
 * tests of once-per-match behaviour call it repeatedly, and the fixture resets that state around
 * each test. Time moves only when a test advances the manual clock.
 */
#include "ocr/loading_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/buy_banner_evidence.h"
#include "detection/game_state.h"
#include "ocr/agent_marks.h"
#include "ocr/scripted_ocr_engine.h"
#include "services/telemetry_queue.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using test::ScriptedOcrSession;
using namespace std::chrono_literals;

// The pixels carry no text, since the scripted engine supplies it; the frame only has to be well
// formed.
capture::CaptureFrame grey_frame() { return test::uniform_frame(480, 270); }

// What the four regions show, in reading order: map title, side label, mode
// line, ally column.
using Regions = std::vector<std::string>;

// Taking the events also empties the queue, so each call returns just the codes reported since the
// previous one. Events of other types are discarded along the way.
std::vector<std::string> error_codes() {
  std::vector<std::string> codes;
  for (const auto& event : services::take_all_events()) {
    if (event.type == services::EventType::ErrorCodeCount && event.code) codes.push_back(*event.code);
  }
  return codes;
}

class LoadingScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::install_clock_source(&clock_);
    reset();
  }
  // The clock source is a raw pointer to `clock_`, so it must be withdrawn here, before the
  // fixture and its clock are destroyed.
  void TearDown() override {
    reset();
    core::install_clock_source(nullptr);
  }
  // Also called in the middle of a test, where it makes the next `read()` the first of a new
  // match.
  static void reset() {
    LoadingScreenMarks::instance().reset_for_test();
    AgentScreenMarks::instance().reset_for_test();
    services::reset_telemetry_for_test();
    detection::BuyBannerEvidence::instance().reset_for_test();
    detection::DetectionStatics::instance().reset_for_test();
  }

  // A new session per call means that no unused text from an earlier read is left in the queue and
  // that `recognitions()` counts this read alone. When the reader stops after two regions, the
  // last two texts are simply not asked for.
  std::optional<LoadingScreenReading> read(const Regions& regions) {
    session_.reset();  // the old session's teardown would drop the new engine
    session_ = std::make_unique<ScriptedOcrSession>();
    for (const auto& text : regions) session_->engine().then_text(text);
    return read_loading_screen(grey_frame(), detection::note_buy_banner_evidence);
  }
  std::size_t recognitions() const { return session_->engine().calls().size(); }

  // The start must not be 0, because a `verified_at` of 0 means that nothing was stamped.
  core::TestClock clock_{core::TestClock::Mode::manual, 50'000};
  services::ScopedTestEnv env_;
  log::LogCapture logs_;
  std::unique_ptr<ScriptedOcrSession> session_;
};

TEST_F(LoadingScreenTest, WhatTheFourRegionsGive) {
  struct Case {
    const char* name;
    Regions regions;
    std::optional<LoadingScreenReading> expected;
    std::size_t recognitions;
  };
  // Expected readings list allies, map, side, mode and own agent. Allies come in a fixed order and
  // not in that of the text: "jett nightowl sage" gives sage, then jett. A side alone is no
  // reading even after four recognitions; it needs a map or an ally beside it.
  const Case cases[] = {
      {"map title and a Turkish side label",
       {"haven", "saldırı", "competitive", "jett nightowl sage"},
       LoadingScreenReading{{"sage", "jett"}, "haven", "attacking", "competitive", std::nullopt},
       4},
      {"a title split by the engine", {"hav en", "", "", ""},
       LoadingScreenReading{{}, "haven", std::nullopt, std::nullopt, std::nullopt}, 4},
      {"the first map in vocabulary order wins", {"bind ascent", "defenders", "", ""},
       LoadingScreenReading{{}, "ascent", "defending", std::nullopt, std::nullopt}, 4},
      {"a map in the side label when the title was lost", {"", "lotus", "", ""},
       LoadingScreenReading{{}, "lotus", std::nullopt, std::nullopt, std::nullopt}, 4},
      {"neither map nor side: two recognitions only", {"", "", "competitive", "jett sage"}, std::nullopt, 2},
      {"side without map or allies", {"", "defending", "", ""}, std::nullopt, 4},
      {"side and allies without a map", {"", "savunan", "", "omen viper"},
       LoadingScreenReading{{"viper", "omen"}, std::nullopt, "defending", std::nullopt, std::nullopt}, 4},
      {"an overlay side label counts for nothing", {"", "orvek aktif attack", "", ""}, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.regions), c.expected);
    EXPECT_EQ(recognitions(), c.recognitions);
  }
  // The ally text of the first case held this name, and the log has been collecting since then, so
  // the check covers all the cases.
  EXPECT_EQ(logs_.count("nightowl"), 0u);
  EXPECT_TRUE(logs_.contains("[OCR-LOADING] map='lotus' (side bölgesinden kurtarıldı, raw='"));
}

// The side label and the allies stay readable in every row, so the reading itself succeeds and the
// title alone decides whether a code is reported. The long title has 201 bytes, one over the
// limit.
TEST_F(LoadingScreenTest, AnUnreadableTitleIsReportedOncePerMatchByItsClass) {
  struct Case {
    const char* name;
    std::string title;
    std::string code;  // empty: no report
  };
  const Case cases[] = {
      {"no text", "", "loading_map_miss:empty"},
      {"our own overlay", "orvek aktif", "loading_map_miss:overlay"},
      {"developer text", "npm run dev", "loading_map_miss:garbage"},
      {"text over 200 bytes", std::string(201, 'x'), "loading_map_miss:garbage"},
      {"readable text that names no map", "round 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the `map_miss_reported` flag set by one row would suppress the report of the
    // next.
    reset();
    logs_.clear();
    const auto first = read({c.title, "saldiran", "", "jett sage"});
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->map.has_value());
    // Readable text that names no map is not a miss: it leaves the stamp at 0 and the
    // once-per-match flag unset.
    if (c.code.empty()) {
      EXPECT_TRUE(error_codes().empty());
      EXPECT_EQ(logs_.count("on verified loading screen"), 0u);
      EXPECT_EQ(LoadingScreenMarks::instance().verified_at.load(), 0);
      EXPECT_FALSE(LoadingScreenMarks::instance().map_miss_reported.load());
      continue;
    }
    EXPECT_EQ(error_codes(), std::vector<std::string>{c.code});
    EXPECT_EQ(LoadingScreenMarks::instance().verified_at.load(), clock_.monotonic_ms());
    EXPECT_EQ(logs_.count("on verified loading screen (side=attacking mode=-)"), 1u);

    // The same screen later in the match: no second report, the stamp stays.
    clock_.advance(2s);
    ASSERT_TRUE(read({c.title, "saldiran", "", "jett sage"}).has_value());
    EXPECT_TRUE(error_codes().empty());
    EXPECT_EQ(logs_.count("on verified loading screen"), 1u);
    // The clock has moved 2 s since the first read, so now minus 2000 ms is that first stamp; a
    // renewed one would equal now.
    EXPECT_EQ(LoadingScreenMarks::instance().verified_at.load(), clock_.monotonic_ms() - 2000);

    // The full match reset arms the report again.
    LoadingScreenMarks::instance().clear();
    ASSERT_TRUE(read({c.title, "saldiran", "", "jett sage"}).has_value());
    EXPECT_EQ(error_codes(), std::vector<std::string>{c.code});
  }
}

// Both reads get the same texts, so the stored user name alone accounts for the own agent. It is
// the agent next to the name, jett, and not sage, which stands further off.
TEST_F(LoadingScreenTest, ModeAndOwnAgentBesideTheUserName) {
  const Regions regions = {"split", "attacker side", "hızlı oyun", "nightowl jett zed sage"};
  auto reading = read(regions);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->mode, "swiftplay");
  EXPECT_FALSE(reading->self_agent.has_value());  // no user name known yet

  ASSERT_TRUE(store_self_user_name("nightowl"));
  reading = read(regions);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->self_agent, "jett");
  EXPECT_TRUE(logs_.contains("[OCR-LOADING] self-agent='jett' via USERNAME-anchor ('"));
  EXPECT_EQ(logs_.count("nightowl"), 0u);
}

TEST_F(LoadingScreenTest, AnUnplacedTitleIsHandedToTheBuyBannerEvidence) {
  detection::DetectionStatics::instance().tick_count.store(7);
  const auto reading = read({"tur 2 saldiri", "saldiran", "", "jett"});
  ASSERT_TRUE(reading.has_value());
  EXPECT_FALSE(reading->map.has_value());
  // With the tick counter at 7 the sighting carries 6, one less; the 2 is the round number in "tur
  // 2".
  EXPECT_EQ(detection::buy_banner_sightings(), (std::vector<detection::BuyBannerSighting>{{6, 2}}));

  // A title that names the map is not handed over.
  detection::DetectionStatics::instance().tick_count.store(9);
  ASSERT_TRUE(read({"tur 2 haven", "saldiran", "", "jett"}).has_value());
  EXPECT_EQ(detection::buy_banner_sightings().size(), 1u);
}

// An empty title beside a side and allies stamps the sighting. Taking the stamp also sets it back
// to 0, so a second taker gets nothing.
TEST_F(LoadingScreenTest, TheVerifiedSightingIsTakenOnce) {
  ASSERT_TRUE(read({"", "savunan", "", "jett sage"}).has_value());
  const std::int64_t stamped = LoadingScreenMarks::instance().take_verified_at();
  EXPECT_EQ(stamped, clock_.monotonic_ms());
  EXPECT_EQ(LoadingScreenMarks::instance().take_verified_at(), 0);
}

}  // namespace
}  // namespace orvek::ocr
