// Stretches of a match through the detection step as the watch loop drives
// it: the real rules over scripted readers, a tick a second on the test
// clock, from the first frame of the watch on. Nothing of the step's or the
// rules' state is set by hand: the match is confirmed, the score committed
// and the rounds counted by the step itself, so a rule that waits for state
// the program never writes fails here.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "detection/round_stages_fixture.h"
#include "detection/score_policy.h"

namespace orvek::detection {
namespace {

// The banner reader raises its strong-hit flag with every reading it makes
// (the scripted readings are clean, whole banners) and lowers it otherwise.
class ScenarioReaders : public ScriptedReaders {
 public:
  std::optional<screens::BannerReading> classify_round_banner(const capture::CaptureFrame& frame) override {
    std::optional<screens::BannerReading> reading = ScriptedReaders::classify_round_banner(frame);
    screens::BannerFlags::instance().strong_hit.store(reading.has_value());
    return reading;
  }
};

// The program's rules. Their score re-reads take the pair the score reader
// gives for this frame, which the program's reader caches per tick.
class ScenarioRules : public RealDetectionRules {
 public:
  explicit ScenarioRules(DetectionReaders& readers) : readers_(readers) {}

  bool reread_score_for_backup(const capture::CaptureFrame& frame) override {
    return detection::reread_score_for_backup(readers_.read_score_pair(frame));
  }
  void reread_score_now(const capture::CaptureFrame& frame) override {
    (void)detection::reread_score_now(readers_.read_score_pair(frame));
  }

 private:
  DetectionReaders& readers_;
};

class MatchScenarioTest : public RoundStagesTest {
 protected:
  using Until = std::function<bool(const DetectionTickResult&)>;

  /// One watch-loop tick, then a second passes.
  const DetectionTickResult& tick() {
    results_.push_back(run_detection_tick(frame_, screen_, rules_));
    advance_ms(1000);
    return results_.back();
  }

  /// Ticks until `until` holds for a tick's result; the number of ticks, or
  /// a failure with the log's tail after `limit` ticks.
  std::uint32_t run_until(const char* what, const Until& until, std::uint32_t limit) {
    for (std::uint32_t n = 1; n <= limit; ++n) {
      if (until(tick())) return n;
    }
    const std::vector<std::string> lines = logs_.lines();
    const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    ADD_FAILURE() << what << ": not within " << limit << " ticks; log tail:\n"
                  << fmt::format("{}", fmt::join(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "\n"));
    return limit;
  }

  void run_for(std::uint32_t ticks) {
    for (std::uint32_t n = 0; n < ticks; ++n) (void)tick();
  }

  /// The watch starts in a match whose strip shows `score`: the step confirms
  /// the match and commits the score once the match is old enough for it.
  void join(ScorePair score) {
    screen_.hud(true);
    screen_.read(score.left, score.right, true);
    (void)run_until(
        "the joined score committed and counted",
        [&](const DetectionTickResult&) { return committed() == score && rounds() == score.left + score.right; },
        200);
  }

  /// Ticks until the next live round has begun.
  void next_live_round() {
    (void)run_until(
        "a new live round",
        [](const DetectionTickResult& r) {
          return r.phase == GameState::LiveRound && r.previous_phase != GameState::LiveRound;
        },
        200);
  }

  std::uint32_t run_until_round_ends(std::uint32_t limit) {
    return run_until("a round close", [](const DetectionTickResult& r) { return r.round_ended; }, limit);
  }

  ScenarioReaders screen_;
  ScenarioRules rules_{screen_};
  std::vector<DetectionTickResult> results_;
};

struct Scenario {
  const char* name;
  std::function<void()> script;
  ScorePair committed;
  std::uint32_t rounds;
  bool died;
};

TEST_F(MatchScenarioTest, TheRulesFireOnTheStateTheStepWrites) {
  const Scenario scenarios[] = {
      // The first score waits until the match is 60 frames old; the counter
      // follows it once two frames agree.
      {"forward round sync: joined at 7-5", [this] { join({7, 5}); }, {7, 5}, 12, false},
      // Two rounds closed by the backstop while the strip was unreadable
      // leave the committed score two rounds behind the counter and the HUD.
      {"catch-up after backstop closes, delta 2",
       [this] {
         join({5, 3});
         screen_.score.reset();
         (void)run_until_round_ends(200);
         (void)run_until_round_ends(200);
         EXPECT_EQ(results_.back().labels.close_source, "nodeath_stuck_backstop");
         screen_.read(7, 3, true);
         (void)run_until("the catch-up", [](const DetectionTickResult&) { return committed() == ScorePair{7, 3}; },
                         60);
       },
       {7, 3}, 10, false},
      // A strip readable on one frame now and then, five rounds ahead: the
      // third such frame, 78 s after the first, is adopted by its age.
      {"time-based adoption, delta 5 after 75 s",
       [this] {
         join({3, 2});
         screen_.score.reset();
         for (int read = 0; read < 3; ++read) {
           // The score sync reads on every third tick.
           while (results_.size() % 3 != 0) (void)tick();
           screen_.read(6, 4, true);
           (void)tick();
           screen_.score.reset();
           if (read < 2) run_for(38);
         }
         EXPECT_TRUE(logs_.contains("BENİMSENDİ — 3 farklı-kare tutarlı okuma (78sn) — zaman-tabanlı kabul"));
       },
       {6, 4}, 10, false},
      // A committed score with the sides swapped is replaced once the
      // crossing read has held for 90 s.
      {"cross-lock after 90 s",
       [this] {
         join({6, 3});
         screen_.read(3, 6, true);
         const std::uint32_t ticks = run_until(
             "the cross-lock", [](const DetectionTickResult&) { return committed() == ScorePair{3, 6}; }, 150);
         EXPECT_GE(ticks, 90u);
       },
       {3, 6}, 9, false},
      // A strong won banner on one frame while the strip stays at 4-4: the
      // banner's 5-4 is provisional, two frames reading 4-4 undo it and the
      // counter follows the score back.
      {"a provisional score demoted on two frames",
       [this] {
         join({4, 4});
         next_live_round();
         run_for(6);
         screen_.banner = MatchScenarioTest::banner(true, "won");
         (void)run_until_round_ends(5);
         screen_.banner.reset();
         EXPECT_EQ(committed(), (ScorePair{5, 4}));
         next_live_round();
         run_for(3);
       },
       {4, 4}, 8, false},
      // The banner's provisional 5-4 with the strip unreadable until the next
      // round is live: the stale 4-4 read then no longer undoes it.
      {"a provisional score past the start of the next round",
       [this] {
         join({4, 4});
         next_live_round();
         run_for(6);
         screen_.score.reset();
         screen_.banner = MatchScenarioTest::banner(true, "won");
         (void)run_until_round_ends(5);
         screen_.banner.reset();
         next_live_round();
         EXPECT_TRUE(logs_.contains("geçici 5-4 (temel 4-4) BuyPhase→LiveRound geçişinde OCR TEYİDİ OLMADAN düştü"));
         screen_.read(4, 4, true);
         run_for(10);
       },
       {5, 4}, 9, false},
      // A clutch banner says nothing about which side won: no death is
      // inferred for a player with no alive health sample this round.
      {"a clutch banner without an alive sample",
       [this] {
         join({4, 4});
         next_live_round();
         run_for(6);
         screen_.banner = MatchScenarioTest::banner(true, "clutch", true);
         (void)run_until_round_ends(5);
       },
       {4, 4}, 9, false},
      // After the death the strip cannot be read for a minute while the HUD
      // shows the spectated team mate's health: the death stays.
      {"a death with the strip unreadable for 60 s",
       [this] {
         join({4, 4});
         next_live_round();
         screen_.strip = "spectating raze";
         (void)run_until("the death", [](const DetectionTickResult& r) { return r.died; }, 10);
         screen_.strip.reset();
         screen_.hp = 80;
         run_for(64);
       },
       {4, 4}, 8, true},
  };
  for (const Scenario& c : scenarios) {
    SCOPED_TRACE(c.name);
    start_case();
    screen_ = ScenarioReaders{};
    results_.clear();
    c.script();
    ASSERT_FALSE(results_.empty());
    EXPECT_EQ(committed(), c.committed);
    EXPECT_EQ(rounds(), c.rounds);
    EXPECT_EQ(results_.back().died, c.died);
  }
}

}  // namespace
}  // namespace orvek::detection
