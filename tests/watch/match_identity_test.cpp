/*
 * Tests the version 4 UUIDs that name a match, the loop ticks that issue them, and the dump of
 * calibration frames. The UUID tests call the generators directly. The loop tests queue one
 * detection result, run one tick and then read shared singletons such as the session state, the
 * report state and the round book. Because that state outlives a single test, fixtures reset it
 * and the table-driven tests set their inputs again before each tick. The dump tests write real
 * files into a temporary folder and count them.
 */
#include "watch/match_identity.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <regex>
#include <set>

#include "detection/agent_rules.h"
#include "ocr/region_recognizer.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "watch/round_book.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using detection::GameState;

// Accepts lowercase hex only. The third group must open with 4, the version, and the fourth with
// 8, 9, a or b, the four hex digits whose top two bits are 10.
const std::regex kUuidV4{"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"};

TEST(UuidV4, VersionAndVariantBitsAreForcedWhateverTheBytes) {
  struct Case {
    std::uint8_t fill;
    const char* text;
  };
  // Only two digits differ from the fill. For 0x5A the version byte keeps its low four bits and
  // becomes 4a, while the variant byte keeps its low six bits (0x1A) and gains 0x80, giving 9a.
  // For 0xFF the same steps give 4f and bf.
  for (const Case& c : {Case{0x00, "00000000-0000-4000-8000-000000000000"},
                        Case{0xFF, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
                        Case{0x5A, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"}}) {
    SCOPED_TRACE(c.text);
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(c.fill);
    EXPECT_EQ(format_uuid_v4(bytes), c.text);
  }
}

TEST(UuidV4, RandomIdsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = random_uuid_v4();
    // Must stop the test on failure, since the next lines dereference the id.
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, kUuidV4)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so a size equal to the number of draws means no id came twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidV4, WithoutTheRandomSourceTheFallbackIdsAreWellFormedAndDistinct) {
  // The forced failure is shared state, so it is undone as soon as the error code has been read.
  // The fallback is then called directly rather than reached through random_uuid_v4.
  RandomSource::instance().fail_for_test();
  EXPECT_EQ(random_uuid_v4().error().code, "random_unavailable");
  RandomSource::instance().reset_for_test();
  // The test clock stands still, as a clock can across two quick calls.
  core::ScopedTestClock frozen;
  // With time standing still, ids built from the clock alone would all be equal and leave one
  // entry in the set. Something other than the time has to tell them apart.
  std::set<std::string> seen;
  for (int i = 0; i < 256; ++i) {
    const std::string id = fallback_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 256u);
}

class MatchIdentityTest : public testing::WatchRigTest {
 protected:
  // The generation stored here equals the 1 passed in the loop's context. The loop member already
  // exists when this body runs, but it is started only after the session state and round book are
  // set.
  MatchIdentityTest() {
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    round_book().reset_for_test();
    loop.start_up();
  }
  ~MatchIdentityTest() override { round_book().reset_for_test(); }

  /// One in-match tick whose detection answers `phase`.
  void tick_with(GameState phase) {
    detection::DetectionTickResult result;
    result.in_match = true;
    result.phase = phase;
    // Queued before the tick, which takes its detection result from the fake ports.
    ports.results.push_back(result);
    (void)loop.tick();
  }

  WatchLoop loop{WatchLoopContext{&app, 1}, display, ports};
};

TEST_F(MatchIdentityTest, OnlyRoundPhasesIssueAnIdAndIssuingStartsTheReportOver) {
  struct Case {
    GameState phase;
    bool issues;
  };
  // MatchEnded last: the match end stops the watch, and the loop ticks no more.
  for (const Case& c : {Case{GameState::QueueOrLobby, false}, Case{GameState::AgentSelect, false},
                        Case{GameState::BuyPhase, true}, Case{GameState::LiveRound, true},
                        Case{GameState::PostRound, true}, Case{GameState::MatchEnded, false}}) {
    SCOPED_TRACE(detection::game_state_name(c.phase));
    // A MatchEnded tick closes the match and stops the watch; each case starts a running one.
    session_state().watching.store(true);
    MatchReportState::instance().clear_match_id();
    // Pretends an earlier match was already reported, so that starting over becomes visible:
    // issuing an id must turn the latch off and the phase back to none, and the other phases must
    // leave both as they are.
    session_state().report_latch.store(true);
    session_state().report_phase.store(static_cast<std::uint8_t>(ReportPhase::sent));
    // The fake's call count grows across the cases, so each case compares with the count taken
    // before its own tick. LiveRound, for example, starts at 1 and must end at 2.
    const std::size_t claims = ports.count("clear_victory_claim");
    logs.clear();

    tick_with(c.phase);

    const std::string id = MatchReportState::instance().match_id();
    EXPECT_EQ(!id.empty(), c.issues);
    EXPECT_EQ(session_state().report_latch.load(), !c.issues);
    EXPECT_EQ(session_state().report_phase.load(),
              static_cast<std::uint8_t>(c.issues ? ReportPhase::none : ReportPhase::sent));
    EXPECT_EQ(ports.count("clear_victory_claim"), claims + (c.issues ? 1u : 0u));
    // When no id was issued, `id` is empty and the search text is just the message's beginning, so
    // the check then proves that no id at all was announced.
    EXPECT_EQ(logs.contains("[A2] new match UUID issued match_id=" + id), c.issues);
    if (c.issues) {
      EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
    }
  }
}

TEST_F(MatchIdentityTest, TheIdLastsThroughTheMatchAndTheNextMatchGetsANewOne) {
  tick_with(GameState::BuyPhase);
  const std::string first = MatchReportState::instance().match_id();
  ASSERT_FALSE(first.empty());
  session_state().report_latch.store(true);  // reported meanwhile: a set id leaves the latch alone
  tick_with(GameState::LiveRound);
  tick_with(GameState::PostRound);
  // LiveRound and PostRound would each issue an id if none were set, so an unchanged id shows that
  // issuing depends on the id being empty and not on the phase alone.
  EXPECT_EQ(MatchReportState::instance().match_id(), first);
  EXPECT_TRUE(session_state().report_latch.load());
  EXPECT_EQ(ports.count("clear_victory_claim"), 1u);

  MatchReportState::instance().clear_match_id();  // as finalisation does
  tick_with(GameState::BuyPhase);
  const std::string second = MatchReportState::instance().match_id();
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
}

TEST_F(MatchIdentityTest, IssuingRefreshesTheAccountHashFromTheLogin) {
  ASSERT_TRUE(app::auth_session().update_auth_token(testing::kToken).has_value());
  tick_with(GameState::BuyPhase);
  // The expected hash is computed from the same token, so the test does not depend on the hash
  // format.
  EXPECT_EQ(services::telemetry_user().hash(), services::user_hash_from_token(testing::kToken));
}

TEST_F(MatchIdentityTest, DetectionSeesWhetherASuspendedMatchIsHeld) {
  // Held comes first, so the second pass shows that the flag is cleared again and not merely left
  // unset.
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held);
    ports.suspended = held ? std::optional<MatchSummary>(MatchSummary{}) : std::nullopt;
    tick_with(GameState::AgentSelect);
    EXPECT_EQ(detection::AgentRuleState::instance().pending_match_present.load(), held);
  }
  detection::AgentRuleState::instance().reset_for_test();
}

TEST_F(MatchIdentityTest, RoundMarkFollowsTheCounterDownButNeverUp) {
  struct Case {
    std::uint32_t mark;
    std::uint32_t counter;
    std::uint32_t after;
    bool warned;
  };
  // A counter below the mark (3 against 7) pulls the mark down to 3 and warns. An equal or higher
  // counter leaves the mark at 7 without a word.
  for (const Case& c : {Case{7, 3, 3, true}, Case{7, 7, 7, false}, Case{7, 9, 7, false}, Case{0, 0, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.mark) + " vs " + std::to_string(c.counter));
    logs.clear();
    round_book().last_feedback_round.store(c.mark);
    detection::detection_statics().round_count.store(c.counter);
    tick_with(GameState::LiveRound);
    EXPECT_EQ(round_book().last_feedback_round.load(), c.after);
    // The message gives the old mark first and the counter second, 7 → 3 in the first case.
    // Logging after the mark was overwritten would print 3 twice and fail here.
    EXPECT_EQ(logs.contains("[FEEDBACK-LATCH] detection sayacı geri gitti (" + std::to_string(c.mark) + " → " +
                            std::to_string(c.counter) + ") — susturma kilidi AÇILIYOR"),
              c.warned);
  }
}

class WatchCalibrationDumpTest : public ::testing::Test {
 protected:
  WatchCalibrationDumpTest() { CalibrationDumps::instance().reset_for_test(); }
  ~WatchCalibrationDumpTest() override {
    CalibrationDumps::instance().reset_for_test();
    ocr::RecognizerConfig::instance().reset_for_test();
  }

  // Points the data folder at the temporary directory, so that dumps land where files_written
  // looks.
  void switch_dump(bool on) {
    ocr::RecognizerSettings settings;
    settings.dump_calibration = on;
    settings.data_dir = temp.path();
    ocr::configure_region_recognizer(settings);
  }

  [[nodiscard]] std::size_t files_written() const {
    const auto folder = temp.path() / "score_crops";
    // Iterating over a missing folder would throw, and the folder need not exist when nothing was
    // dumped.
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  // Four bytes per pixel, so 8 × 8 pixels need 256 bytes.
  capture::CaptureFrame frame{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0x40)};
  log::LogCapture logs;
  test::TempDir temp;
};

TEST_F(WatchCalibrationDumpTest, DumpsAreNamedByPhaseAndCappedPerProcess) {
  switch_dump(true);
  dump_calibration_frame(frame, GameState::LiveRound);
  // File names count from 00 while the log counts from 1, so the first dump is calib00 and "frame
  // 1/60".
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "score_crops" / "calib00_liveround.png"));
  EXPECT_TRUE(logs.contains("[CALIB-DUMP] frame 1/60 state=liveround -> score_crops/"));

  // Skips ahead to the last frame of the budget: with 59 made, the next one is number 60 and is
  // named calib59.
  CalibrationDumps::instance().made.store(59);
  dump_calibration_frame(frame, GameState::BuyPhase);
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "score_crops" / "calib59_buyphase.png"));
  logs.clear();
  dump_calibration_frame(frame, GameState::BuyPhase);  // the 61st
  // The two files are calib00 and calib59; the call past the cap adds neither a file nor a log
  // line.
  EXPECT_EQ(files_written(), 2u);
  EXPECT_FALSE(logs.contains("[CALIB-DUMP]"));
}

TEST_F(WatchCalibrationDumpTest, NothingWhileTheDumpIsOff) {
  switch_dump(false);
  dump_calibration_frame(frame, GameState::LiveRound);
  EXPECT_EQ(files_written(), 0u);
  EXPECT_EQ(CalibrationDumps::instance().made.load(), 0u) << "an off switch uses none of the budget";
}

}  // namespace
}  // namespace orvek::watch
