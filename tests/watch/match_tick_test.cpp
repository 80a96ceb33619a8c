// The detection part of a whole watch tick: the timing slots, the round
// close count, the match stages in their place, and a whole-screen frame
// that is read but never leaves the machine.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

#include "capture/tick_timing.h"
#include "detection/banner_bookkeeping.h"
#include "round_fakes.h"
#include "watch/watch_loop.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using detection::GameState;

// Every test starts and ends with the round world and the close counts reset, because both are
// reached through process-wide objects that outlive a test. Tests script the ports first (frames,
// results, hooks), then build a loop with make_loop, call start_up once and tick by hand.
class MatchTickTest : public testing::WatchRigTest {
 protected:
  MatchTickTest() {
    testing::reset_round_world();
    detection::CloseSourceCounts::instance().reset_for_test();
    // The same generation number that make_loop puts into its WatchLoopContext; change the two
    // together.
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
  }
  ~MatchTickTest() override {
    testing::reset_round_world();
    detection::CloseSourceCounts::instance().reset_for_test();
  }

  // A quiet tick inside a round: phase and previous phase are equal, so it shows no phase change.
  // Tests copy it and overwrite phase, round and the close fields to make a round end.
  static detection::DetectionTickResult live(bool died) {
    detection::DetectionTickResult result;
    result.in_match = true;
    result.phase = GameState::LiveRound;
    result.previous_phase = GameState::LiveRound;
    result.died = died;
    result.round = 1;
    result.score_text = "1 - 0";
    return result;
  }

  // The width doubles as the frame's name, so a test can tell which queued frame was sent. The
  // pixel buffer is filled to expected_size, which depends on the width and height already set on
  // the line before.
  void queue_frame(std::uint32_t width) {
    capture::CaptureFrame frame{width, 20, {}};
    frame.rgba.assign(frame.expected_size(), 80);
    ports.frame_queue.push_back(std::move(frame));
  }

  WatchLoop make_loop() { return WatchLoop(WatchLoopContext{&app, 1}, display, ports); }
};

TEST_F(MatchTickTest, TheTickRecordsItsCaptureAndDetectionMillisecondsAndCountsTheRoundClose) {
  // The hooks move the test clock by different amounts, so capture and detection time landing in
  // each other's slot would fail the test.
  ports.on_capture = [this] { clock->advance(12ms); };
  ports.on_detect = [this] { clock->advance(37ms); };
  detection::DetectionTickResult closed = live(false);
  closed.phase = GameState::PostRound;
  closed.round_ended = true;
  closed.round = 3;
  closed.labels.close_source = "score_change";
  ports.results.push_back(closed);

  auto loop = make_loop();
  loop.start_up();
  (void)loop.tick();
  EXPECT_EQ(capture::tick_cpu_baseline().capture_ms, 12u);
  EXPECT_EQ(capture::tick_cpu_baseline().processing_ms, 37u);
  const auto& closes = detection::CloseSourceCounts::instance();
  // The counter is picked by the rank of the close word, so this word has to match the
  // close_source given above.
  EXPECT_EQ(closes.counts[detection::banner_word_rank("score_change")].load(), 1u);
  EXPECT_EQ(closes.last_counted_close_round.load(), 3u);
}

// Three ticks play a round: alive, dead, closed. With verified frames the request goes out on the
// death tick as "pending-death"; without them it waits for the close and goes as "lost" with no
// frame. Either way there is exactly one request for round 2: the death tick still reports round
// 1, so the round being played is that number plus one, while the close reports 2 itself.
TEST_F(MatchTickTest, AWholeScreenFrameIsReadButNeverSentNorKeptForADeath) {
  struct Case {
    const char* name;
    bool verified;
    // The one request of the death: at death time with the frame, or, with
    // no frame to send then, at the round's close (which keeps its key free).
    const char* banner_type;
    // Empty means the request must carry no frame at all. Width 40 is the frame of the first tick,
    // so a death seen on the second tick is sent with the picture from before it.
    std::optional<std::uint32_t> frame_width;
    std::size_t warm_ups;
  };
  const std::array<Case, 2> cases{{
      {"the game window's own frames", true, "pending-death", 40, 1},
      {"the whole screen while no game window is known", false, "lost", std::nullopt, 0},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the global state is reset again and the generation and
    // watching flag are stored after it, as the constructor did.
    testing::reset_watch_world();
    testing::reset_round_world();
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    // Lives for one pass of the loop only, while the ports keep a plain pointer to it; the pointer
    // is cleared at the end of the pass.
    testing::FakeRoundPorts rounds;
    ports.rounds = &rounds;
    ports.warm_ups.clear();
    ports.frames_verified = c.verified;
    queue_frame(40);
    queue_frame(41);
    queue_frame(42);
    detection::DetectionTickResult closed = live(true);
    closed.phase = GameState::PostRound;
    closed.round_ended = true;
    closed.round = 2;
    closed.round_won = detection::kRoundLost;
    closed.labels.close_source = "lost";
    // One result for each of the three ticks, in order. The assignment also replaces whatever the
    // previous case left in the list.
    ports.results = {live(false), live(true), closed};
    (void)detection::write_match_context([](detection::MatchContext& context) {
      context.map = "Ascent";
      context.agent = "Jett";
    });
    detection::detection_statics().agent_pick_confirmed.store(true);
    detection::detection_statics().death_seq.store(1);
    MatchReportState::instance().set_match_id("match-1");
    (void)app::auth_session().update_auth_token(testing::kToken);

    auto loop = make_loop();
    loop.start_up();
    for (int i = 0; i < 3; ++i) (void)loop.tick();

    EXPECT_EQ(ports.count("detect"), 3u) << "the detection reads every frame";
    // Must stop the test on failure, since the next line takes the first element.
    ASSERT_EQ(rounds.spawned.size(), 1u);
    const coach::RoundSnapshot& sent = rounds.spawned[0];
    EXPECT_EQ(sent.banner_type, c.banner_type);
    EXPECT_EQ(sent.round, 2u);
    EXPECT_EQ(sent.death_seq, 1u);
    // Presence is compared first, so a frame missing on one side is reported here and the width
    // check below is reached only when both exist.
    EXPECT_EQ(sent.frame.has_value(), c.frame_width.has_value());
    if (sent.frame && c.frame_width) {
      EXPECT_EQ(sent.frame->width, *c.frame_width);
    }
    EXPECT_EQ(ports.warm_ups.size(), c.warm_ups);
    // The fake dies with this pass, so the ports must not keep its address.
    ports.rounds = nullptr;
    // Cleared so the next case counts its own detections, 3 and not 6.
    ports.calls.clear();
  }
}

// The first tick is agent select, the second the buy phase of a running match. The match info goes
// out on the first and is not repeated on the second, while the overlay and the in-match status
// wait for the second.
TEST_F(MatchTickTest, TheMatchStagesRunOnEveryTickThatReachedTheDetection) {
  (void)detection::write_match_context([](detection::MatchContext& context) { context.map = "Haven"; });
  detection::DetectionTickResult lobby;
  lobby.phase = GameState::AgentSelect;
  detection::DetectionTickResult buy = live(false);
  buy.phase = GameState::BuyPhase;
  buy.previous_phase = GameState::AgentSelect;
  ports.results = {lobby, buy};
  // The overlay-status event also carries the "ready" state sent while no match is confirmed, so
  // only the other states are counted.
  const auto in_match_pills = [this] {
    std::size_t n = 0;
    for (const auto& event : app.events_named("overlay-status")) n += event.payload["state"] != "ready" ? 1 : 0;
    return n;
  };

  auto loop = make_loop();
  loop.start_up();
  (void)loop.tick();
  EXPECT_EQ(app.events_named("match-info-detected").size(), 1u) << "before the match as well";
  EXPECT_EQ(ports.count("show_overlay"), 0u);
  EXPECT_EQ(in_match_pills(), 0u);
  (void)loop.tick();
  EXPECT_EQ(app.events_named("match-info-detected").size(), 1u);
  EXPECT_EQ(ports.count("show_overlay"), 1u);
  EXPECT_EQ(in_match_pills(), 1u);
}

// The map is set in both sources with different values (Ascent given, Haven read), the agent only
// in the given context and the side only in the reading, so each field shows which source it came
// from.
TEST_F(MatchTickTest, TheMatchIsAnnouncedWithTheGivenMapAndAgentAndTheReadingsFillTheRest) {
  (void)detection::write_match_context([](detection::MatchContext& context) {
    context.map = "Haven";
    context.side = "defense";
  });
  ports.ui_context.map = "Ascent";
  ports.ui_context.agent = "Sova";
  detection::DetectionTickResult lobby;
  lobby.phase = GameState::AgentSelect;
  ports.results = {lobby};

  auto loop = make_loop();
  loop.start_up();
  (void)loop.tick();
  const auto events = app.events_named("match-info-detected");
  ASSERT_EQ(events.size(), 1u);
  // The given names win, as they do in the match report; the side nobody gave comes from the screen.
  EXPECT_EQ(events[0].payload["map"], "Ascent");
  EXPECT_EQ(events[0].payload["agent"], "Sova");
  EXPECT_EQ(events[0].payload["side"], "defense");
}

}  // namespace
}  // namespace orvek::watch
