// Every way a round's AI call can end, against every moment its round can
// close, through the real round stages, round dispatch, match end and
// finalisation: the round the player died in ends with exactly one card
// (flagged aiFailed when there was no advice) and exactly one row in the
// report that finalisation hands to the report thread.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "coach/round_dispatch.h"
#include "game_end_rig.h"
#include "held_dispatch_rig.h"
#include "hooked_clock.h"
#include "services/http_client.h"
#include "watch/match_end_stage.h"
#include "watch/round_stages.h"

namespace orvek::watch {
namespace {

using detection::GameState;
using testing::HeldDispatchPorts;
using testing::kCannedAnswer;
using testing::MatchSurfaces;

constexpr std::uint32_t kDeathRound = 3;
constexpr std::uint32_t kDeathSeq = 1;
/// Finalisation as the program runs it, over the surfaces; the report job is kept.
class ReportCapture final : public FinalizePorts {
 public:
  explicit ReportCapture(std::shared_ptr<MatchSurfaces> surfaces) : surfaces_(std::move(surfaces)) {}
  void request_auth_refresh(app::AppHandle&, std::string_view) override {}
  void wait_ai_call_idle(std::string_view tag, std::stop_token stop) override { services::wait_ai_call_idle(tag, stop); }
  bool ai_call_in_progress() override { return services::AiCallGate::instance().is_held(); }
  void deliver_round_feedback(coach::RoundFeedback feedback, std::uint64_t id, std::uint64_t since_ms) override {
    coach::deliver_round_feedback(std::move(feedback), id, *surfaces_, since_ms, "finalize");
  }
  coach::DeliveryPorts* card_delivery() override { return surfaces_.get(); }
  std::string auth_token() override { return std::string(testing::kToken); }
  std::string last_known_account_hash() override { return "owner-hash"; }
  coach::UiMatchContext ui_match_context() override { return {}; }
  std::string app_version() override { return "1.2.3"; }
  bool dispatch_report(app::AppHandle&, ReportJob job) override {
    jobs.push_back(std::move(job));
    return true;
  }
  Result<QueuedReport> queue_report(const ReportJob&) override { return QueuedReport{1, 0}; }

  std::vector<ReportJob> jobs;

 private:
  std::shared_ptr<MatchSurfaces> surfaces_;
};

enum class CallEnd { answer, service_error, timeout, rate_limited, login_expired, login_refused, spawn_failed,
                     no_frame, frame_too_small, canned };
enum class CloseAt { after_the_call, before_the_call_ends, round_end_request, match_end_during_the_call,
                     match_end_after_the_call };

struct CallEndCase {
  const char* name;
  CallEnd end;
};
struct CloseCase {
  const char* name;
  CloseAt close;
};

class UnansweredRoundsTest : public testing::GameEndRig {
 protected:
  UnansweredRoundsTest() {
    detection::detection_statics().match_confirmed.store(true);
    MatchReportState::instance().set_match_id("m-1");
    stages.start_session();
  }

  void set_up_call_end(CallEnd end) {
    using services::HttpError;
    using services::HttpFailureKind;
    using services::HttpResponse;
    auto& reply = surfaces->service.reply;
    switch (end) {
      case CallEnd::answer: break;
      case CallEnd::service_error: reply = HttpResponse{500, "{}", {}}; break;
      case CallEnd::timeout: reply = tl::make_unexpected(HttpError{HttpFailureKind::Timeout, true, "timed out"}); break;
      case CallEnd::rate_limited: reply = HttpResponse{429, R"({"error":"rate_limited"})", {}}; break;
      case CallEnd::login_expired: surfaces->login_expired = true; break;
      case CallEnd::login_refused: reply = HttpResponse{401, "{}", {}}; break;
      case CallEnd::spawn_failed: dispatch_ports.spawn_fails = true; break;
      case CallEnd::no_frame: frame = std::make_shared<const capture::CaptureFrame>(); break;
      case CallEnd::frame_too_small: frame = std::make_shared<const capture::CaptureFrame>(testing::flat_frame(40, 20)); break;
      case CallEnd::canned: reply = HttpResponse{200, kCannedAnswer, {}}; break;
    }
  }

  static detection::DetectionTickResult live(bool died, std::uint32_t counter = kDeathRound - 1) {
    detection::DetectionTickResult result = testing::in_match_tick(GameState::LiveRound, counter, "1 - 1");
    result.died = died;
    return result;
  }
  static detection::DetectionTickResult closed(std::uint32_t round, bool died) {
    detection::DetectionTickResult result = testing::in_match_tick(GameState::PostRound, round, died ? "1 - 2" : "2 - 2");
    result.previous_phase = GameState::LiveRound;
    result.round_ended = true;
    result.died = died;
    result.round_won = died ? detection::kRoundLost : detection::kRoundWon;
    result.labels.close_source = died ? "lost" : "won";
    return result;
  }
  static detection::DetectionTickResult match_ended(std::uint32_t round, bool died) {
    detection::DetectionTickResult result = closed(round, died);
    result.phase = GameState::MatchEnded;
    result.labels.close_source = "match_end_unknown";
    return result;
  }

  void tick(const detection::DetectionTickResult& result) { (void)stages.in_match(result, frame); }
  static std::int64_t now_ms() { return static_cast<std::int64_t>(unix_now_ms()); }

  /// The player dies in round 3; the call ends and the round closes in the given order.
  void play(CloseAt close) {
    tick(live(false));
    detection::detection_statics().death_seq.store(kDeathSeq);
    auto& gate = services::AiCallGate::instance();
    // Another round's call still in flight: no death-time request for this death.
    const bool busy = close == CloseAt::round_end_request;
    if (busy) {
      ASSERT_TRUE(gate.try_take(999, now_ms()));
    }
    tick(live(true));
    if (busy) {
      ASSERT_TRUE(gate.release(999));
    }

    switch (close) {
      case CloseAt::after_the_call:
        dispatch_ports.end_calls();
        tick(closed(kDeathRound, true));
        break;
      case CloseAt::before_the_call_ends:
      case CloseAt::round_end_request:
        tick(closed(kDeathRound, true));
        dispatch_ports.end_calls();
        break;
      case CloseAt::match_end_during_the_call: {
        testing::HookedClock waiting(*clock);
        waiting.on_next_sleep([this] { dispatch_ports.end_calls(); });
        // Nothing to wait for when no call went out (a thread that never started).
        if (!services::AiCallGate::instance().is_held()) dispatch_ports.end_calls();
        end_match(kDeathRound, true);
        return;
      }
      case CloseAt::match_end_after_the_call:
        dispatch_ports.end_calls();
        end_match(kDeathRound, true);
        return;
    }
    // The next round is played and survived; the match ends after it.
    for (int i = 0; i < 2; ++i) {
      tick(live(false, kDeathRound));
      dispatch_ports.end_calls();
    }
    tick(closed(kDeathRound + 1, false));
    cards_before_the_end = surfaces->cards_of(kDeathRound).size();
    end_match(kDeathRound + 1, false);
  }

  void end_match(std::uint32_t round, bool died) {
    (void)MatchEndStage(app, watch_ports, &dispatch_ports, 1).run(match_ended(round, died));
  }

  [[nodiscard]] std::size_t report_rows_of(std::uint32_t round) const {
    if (report.jobs.size() != 1) return 0;
    std::size_t n = 0;
    for (const auto& row : report.jobs[0].rows) n += row.round == round ? 1 : 0;
    return n;
  }

  /// The round's cards once its close and the next round were played, before the match end.
  std::size_t cards_before_the_end = 0;
  std::shared_ptr<MatchSurfaces> surfaces = std::make_shared<MatchSurfaces>();
  HeldDispatchPorts dispatch_ports{surfaces};
  ReportCapture report{surfaces};
  testing::FinalizingWatchPorts watch_ports{report};
  coach::UiMatchContext ui;
  RoundStages stages{app, dispatch_ports, [this] { return ui; }};
  std::shared_ptr<const capture::CaptureFrame> frame =
      std::make_shared<const capture::CaptureFrame>(testing::flat_frame(160, 120));
};

class EveryCallEndAtEveryClose : public UnansweredRoundsTest,
                                 public ::testing::WithParamInterface<std::tuple<CallEndCase, CloseCase>> {};

TEST_P(EveryCallEndAtEveryClose, TheDeathRoundGetsOneCardAndOneReportRow) {
  const auto& [end, close] = GetParam();
  set_up_call_end(end.end);
  play(close.close);

  const auto cards = surfaces->cards_of(kDeathRound);
  ASSERT_EQ(cards.size(), 1u) << "one card for the round";
  EXPECT_EQ(cards[0].value("aiFailed", false), end.end != CallEnd::answer);
  if (end.end == CallEnd::answer) {
    EXPECT_EQ(cards[0]["deathAnalysis"], "Peeked too wide");
  }
  ASSERT_EQ(report.jobs.size(), 1u) << "the match was reported";
  EXPECT_EQ(report_rows_of(kDeathRound), 1u) << "one report row for the round";
  EXPECT_TRUE(coach::DispatchMarks::instance().failed_rounds().empty()) << "no note left behind";
  if (close.close != CloseAt::match_end_during_the_call && close.close != CloseAt::match_end_after_the_call) {
    EXPECT_EQ(cards_before_the_end, 1u) << "the card came with the round, not with the match end";
    EXPECT_EQ(report_rows_of(kDeathRound + 1), 1u) << "the survived round after it";
    EXPECT_TRUE(surfaces->cards_of(kDeathRound + 1).empty());
  }
}

constexpr CallEndCase kCallEnds[] = {
    {"answer", CallEnd::answer},
    {"service_error", CallEnd::service_error},
    {"timeout", CallEnd::timeout},
    {"rate_limited", CallEnd::rate_limited},
    {"login_expired", CallEnd::login_expired},
    {"login_refused", CallEnd::login_refused},
    {"spawn_failed", CallEnd::spawn_failed},
    {"no_frame", CallEnd::no_frame},
    {"frame_too_small", CallEnd::frame_too_small},
    {"canned", CallEnd::canned},
};
constexpr CloseCase kCloses[] = {
    {"after_the_call", CloseAt::after_the_call},
    {"before_the_call_ends", CloseAt::before_the_call_ends},
    {"round_end_request", CloseAt::round_end_request},
    {"match_end_during_the_call", CloseAt::match_end_during_the_call},
    {"match_end_after_the_call", CloseAt::match_end_after_the_call},
};

INSTANTIATE_TEST_SUITE_P(Table, EveryCallEndAtEveryClose,
                         ::testing::Combine(::testing::ValuesIn(kCallEnds), ::testing::ValuesIn(kCloses)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A round queued behind a call that is still in flight at the match end never
// gets its request: it still gets its placeholder card and its row.
TEST_F(UnansweredRoundsTest, ARoundStillQueuedAtTheMatchEndKeepsItsRow) {
  ASSERT_TRUE(services::AiCallGate::instance().try_take(999, now_ms()));
  tick(live(false));
  detection::detection_statics().death_seq.store(kDeathSeq);
  tick(live(true));
  tick(closed(kDeathRound, true));
  ASSERT_EQ(round_queue().length(), 1u);
  // The next round's killer, read since: not this round's.
  (void)detection::write_match_context([](detection::MatchContext& c) { c.killer_text = "Reyna"; });
  // The call in flight never ends; the match end gives it its 78 s.
  end_match(kDeathRound + 1, false);

  const auto cards = surfaces->cards_of(kDeathRound);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["aiFailed"], true);
  EXPECT_EQ(cards[0]["result"], "loss");
  EXPECT_EQ(cards[0].value("killerInfo", ""), "") << "no later round's killer on this round's card";
  EXPECT_EQ(report_rows_of(kDeathRound), 1u);
  EXPECT_EQ(round_queue().length(), 0u);
}

}  // namespace
}  // namespace orvek::watch
