// Whole rounds replayed through the detection step with the real readers and
// the real engine: drawn frames, tick by tick on the test clock, in English
// and Turkish and at three resolutions. A round with the player's death and a
// lost banner, then a won round, then the next buy phase.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "detection/match_reset.h"
#include "detection/round_stages_fixture.h"
#include "fixtures/frame_dump.h"
#include "fixtures/hud_scenes.h"
#include "fixtures/round_replay.h"
#include "ocr/ocr_budget.h"
#include "ocr/region_recognizer.h"
#include "ocr/tesseract_suite.h"

namespace orvek::detection {
namespace {

using fixtures::ReplayFrame;
using fixtures::ReplayLanguage;
using fixtures::ReplayScene;

struct ReplayCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  ReplayLanguage language;
};

// The end screen through the real readers, from a match already in progress.
class MatchEndScreenReplayTest : public ocr::test::TesseractSuite<RoundStagesTest> {
 protected:
  void SetUp() override {
    ocr::RecognizerConfig::instance().reset_for_test();
    reset_detection();
  }
  void TearDown() override { reset_detection(); }
};

// One stretch of identical frames (bar the timer, which counts down).
struct Segment {
  ReplayScene scene;
  std::uint32_t own;
  std::uint32_t enemy;
  std::uint32_t ticks;
  std::uint32_t timer_start_s;  // the round timer of the first tick
  bool won = false;
};

// A match from its first buy phase: round 1 lost with the player's death,
// round 2 won, the buy phase of round 3.
constexpr Segment kScript[] = {
    {ReplayScene::buy_phase, 0, 0, 6, 28},     {ReplayScene::live_alive, 0, 0, 9, 99},
    {ReplayScene::death, 0, 0, 4, 70},         {ReplayScene::round_banner, 0, 1, 2, 40, false},
    {ReplayScene::post_round, 0, 1, 1, 0},     {ReplayScene::buy_phase, 0, 1, 5, 28},
    {ReplayScene::live_alive, 0, 1, 8, 99},    {ReplayScene::round_banner, 1, 1, 2, 30, true},
    {ReplayScene::post_round, 1, 1, 1, 0},     {ReplayScene::buy_phase, 1, 1, 3, 28},
};

std::string timer_text(std::uint32_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

/// Tick `t` of a segment, drawn at the given size in the given client language.
capture::CaptureFrame segment_frame(const Segment& seg, std::uint32_t t, std::uint32_t width, std::uint32_t height,
                                    ReplayLanguage language = ReplayLanguage::english) {
  ReplayFrame spec;
  spec.width = width;
  spec.height = height;
  spec.language = language;
  spec.scene = seg.scene;
  spec.own_score = seg.own;
  spec.enemy_score = seg.enemy;
  spec.round_won = seg.won;
  const std::string timer = timer_text(seg.timer_start_s > t ? seg.timer_start_s - t : 0);
  spec.timer = timer;
  return fixtures::replay_frame(spec);
}

struct TickLog {
  std::size_t segment = 0;
  DetectionTickResult result;
  std::string killer;
  std::string place;
};

class RoundReplayTest : public ocr::test::TesseractSuite<RoundStagesTest>,
                        public ::testing::WithParamInterface<ReplayCase> {
 protected:
  void SetUp() override {
    ocr::RecognizerConfig::instance().reset_for_test();
    reset_detection();
  }
  void TearDown() override { reset_detection(); }

  std::vector<TickLog> replay(const ReplayCase& c) {
    std::vector<TickLog> out;
    for (std::size_t s = 0; s < std::size(kScript); ++s) {
      const Segment& seg = kScript[s];
      for (std::uint32_t t = 0; t < seg.ticks; ++t) {
        const capture::CaptureFrame frame = segment_frame(seg, t, c.width, c.height, c.language);
        fixtures::DumpOnFailure dump(frame, fmt::format("{}-seg{}-tick{}", c.name, s, t));
        TickLog entry{s, run_detection_tick(frame), get_killer_text(), get_death_location()};
        logs_.clear();
        out.push_back(std::move(entry));
        advance_ms(1000);
      }
    }
    return out;
  }
};

// The phases the replay passes through, each run of equal phases once.
std::vector<GameState> phase_runs(const std::vector<TickLog>& ticks) {
  std::vector<GameState> runs;
  for (const TickLog& t : ticks) {
    if (runs.empty() || runs.back() != t.result.phase) runs.push_back(t.result.phase);
  }
  return runs;
}

constexpr std::size_t kDeathSegment = 2;

TEST_P(RoundReplayTest, ALostRoundWithTheDeathThenAWonRound) {
  const std::vector<TickLog> ticks = replay(GetParam());
  ASSERT_EQ(ticks.size(), [] {
    std::size_t n = 0;
    for (const Segment& seg : kScript) n += seg.ticks;
    return n;
  }());

  using enum GameState;
  EXPECT_EQ(phase_runs(ticks), (std::vector<GameState>{QueueOrLobby, BuyPhase, LiveRound, PostRound, BuyPhase,
                                                       LiveRound, PostRound, BuyPhase}));
  // The pixel HUD confirms the match inside the first buy phase.
  EXPECT_EQ(ticks.front().result.phase, QueueOrLobby);
  EXPECT_FALSE(ticks.front().result.in_match);
  EXPECT_EQ(ticks[kScript[0].ticks - 1].result.phase, BuyPhase);

  // The death: seen on the death frames only, with the killer and the place.
  const auto first_death = std::find_if(ticks.begin(), ticks.end(), [](const TickLog& t) { return t.result.died; });
  ASSERT_NE(first_death, ticks.end());
  EXPECT_EQ(first_death->segment, kDeathSegment);
  EXPECT_EQ(first_death->result.phase, LiveRound);
  EXPECT_FALSE(first_death->result.round_ended);
  EXPECT_NE(first_death->result.labels.death_timing, "none");
  EXPECT_EQ(first_death->killer, "killed by jett");
  EXPECT_EQ(first_death->place, "heaven");

  // Exactly two round closes, by their banners.
  std::vector<const TickLog*> closes;
  for (const TickLog& t : ticks) {
    if (t.result.round_ended) closes.push_back(&t);
  }
  ASSERT_EQ(closes.size(), 2u);
  const DetectionTickResult& lost = closes[0]->result;
  EXPECT_EQ(lost.round, 1u);
  EXPECT_TRUE(lost.died);
  EXPECT_EQ(lost.round_won, kRoundLost);
  EXPECT_EQ(lost.labels.close_source, "lost");
  EXPECT_EQ(lost.phase, PostRound);
  EXPECT_EQ(closes[0]->killer, "killed by jett");
  EXPECT_EQ(closes[0]->place, "heaven");
  const DetectionTickResult& won = closes[1]->result;
  EXPECT_EQ(won.round, 2u);
  EXPECT_FALSE(won.died);
  EXPECT_EQ(won.round_won, kRoundWon);
  EXPECT_EQ(won.labels.close_source, "won");
  // No death carries over into the won round.
  for (const TickLog& t : ticks) {
    if (t.segment > kDeathSegment + 2) {
      EXPECT_FALSE(t.result.died) << "segment " << t.segment;
    }
  }

  // The committed score and the round counter follow the strip.
  EXPECT_EQ(committed(), (ScorePair{1, 1}));
  EXPECT_EQ(rounds(), 2u);
  EXPECT_EQ(ticks.back().result.phase, BuyPhase);
  EXPECT_EQ(ticks.back().result.round, 2u);
  EXPECT_EQ(ticks.back().result.score_text, "1 - 1");
  for (std::size_t i = kScript[0].ticks; i < ticks.size(); ++i) {
    EXPECT_TRUE(ticks[i].result.in_match) << i;
  }
}

// The end screen after one lost round, closed by its banner, at the watch
// loop's pace of a confirmed match (a tick a second), with the gated
// match-end probe last run on its previous turn just before the screen came
// up, and with the strip reading the program once took off its title letters
// (a raw 0-4, a drift of three rounds): the probe's next turn ends the match
// on round 1 before the drift could close a round that was never played.
TEST_F(MatchEndScreenReplayTest, TheEndScreenEndsTheMatchWithoutClosingMadeUpRounds) {
  struct TitleAsScore : RealDetectionReaders {
    ocr::ScorePairReading read_score_pair(const capture::CaptureFrame&) override {
      return ocr::ScorePairReading{std::nullopt, ocr::ScorePair{0, 4}};
    }
  };
  TitleAsScore readers;
  RealDetectionRules rules;
  match_at(GameState::PostRound, ScorePair{0, 1});
  statics().tick_count.store(0);
  ASSERT_TRUE(ocr::gate_expensive_probe(ocr::ExpensiveProbe::match_end, 0, true));
  advance_ms(2000);  // the probe's turn comes every third confirmed tick
  const capture::CaptureFrame frame = fixtures::match_end_frame(1920, 1080);
  fixtures::DumpOnFailure dump(frame, "match_end_1080");

  std::vector<DetectionTickResult> closes;
  for (int t = 0; t < 10 && statics().phase() != GameState::MatchEnded; ++t) {
    DetectionTickResult result = run_detection_tick(frame, readers, rules);
    if (result.round_ended) closes.push_back(std::move(result));
    advance_ms(1000);
  }
  ASSERT_EQ(closes.size(), 1u) << fmt::format("{}", fmt::join(logs_.lines(), "\n"));
  EXPECT_EQ(closes[0].phase, GameState::MatchEnded);
  EXPECT_EQ(closes[0].round, 1u);
  EXPECT_EQ(closes[0].round_won, kEndScreenVictory);
  EXPECT_EQ(closes[0].labels.close_source, "match_victory");
  EXPECT_EQ(rounds(), 1u);
  EXPECT_EQ(committed(), (ScorePair{0, 1}));
  EXPECT_TRUE(logs_.contains("drift confirmation 2/3")) << "the drift was on its way when the probe ran";
  EXPECT_FALSE(logs_.contains("drift confirmation 3/3"));
  EXPECT_FALSE(logs_.contains("RETROACTIVE round-end"));
}

// The last round's post-round screen left up for some seconds before the end
// screen: with the HUD still on, the phase walks on to a buy phase that never
// shows its buy text and a live round of its own. The end screen then ends
// the match on the two rounds played; no third round, won by nobody's score,
// is made up for the report.
TEST_F(MatchEndScreenReplayTest, APostRoundScreenLeftUpBeforeTheEndScreenAddsNoRound) {
  constexpr std::size_t kLastPostRound = 8;
  constexpr std::uint32_t kLeftUpTicks = 7;
  std::vector<DetectionTickResult> closes;
  for (std::size_t s = 0; s <= kLastPostRound; ++s) {
    const Segment& seg = kScript[s];
    const std::uint32_t ticks = s == kLastPostRound ? kLeftUpTicks : seg.ticks;
    for (std::uint32_t t = 0; t < ticks; ++t) {
      DetectionTickResult result = run_detection_tick(segment_frame(seg, t, 1920, 1080));
      if (result.round_ended) closes.push_back(std::move(result));
      advance_ms(1000);
    }
  }
  const capture::CaptureFrame end = fixtures::match_end_frame(1920, 1080);
  for (int t = 0; t < 40 && statics().phase() != GameState::MatchEnded; ++t) {
    DetectionTickResult result = run_detection_tick(end);
    if (result.round_ended) closes.push_back(std::move(result));
    advance_ms(1000);
  }
  ASSERT_EQ(closes.size(), 3u) << fmt::format("{}", fmt::join(logs_.lines(), "\n"));
  EXPECT_EQ(closes[1].round, 2u);
  EXPECT_EQ(closes[1].labels.close_source, "won");
  EXPECT_EQ(closes[2].phase, GameState::MatchEnded);
  EXPECT_EQ(closes[2].previous_phase, GameState::LiveRound) << "the walk this guards against happened";
  EXPECT_EQ(closes[2].round, 2u);
  EXPECT_EQ(rounds(), 2u);
  EXPECT_EQ(committed(), (ScorePair{1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Replays, RoundReplayTest,
                         ::testing::Values(ReplayCase{"english_1080", 1920, 1080, ReplayLanguage::english},
                                           ReplayCase{"turkish_1080", 1920, 1080, ReplayLanguage::turkish},
                                           ReplayCase{"english_1440", 2560, 1440, ReplayLanguage::english},
                                           ReplayCase{"english_2160", 3840, 2160, ReplayLanguage::english}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvek::detection
