/*
 * Lets tests run the round stages at two depths. FakeRoundPorts stops at the hand-over, keeping
 * the snapshot that a dispatch would have received, while OfflineDispatchPorts lets the real
 * dispatch_thread_main run without a service. WatchRoundStagesTest joins the first kind to a
 * RoundStages object; tests feed it ticks built by live() and closed() and then read the recorded
 * vectors and counters. Much of the state behind the stages lives in process-wide singletons,
 * which reset_round_world clears before and after each test.
 */
#pragma once
// The round stages of a watch tick in tests: fake ports that record every
// dispatch started and every card delivered, and every process-wide record
// of the round stages reset around each test.

#include <gtest/gtest.h>

#include <vector>

#include "../app/neighbour_fakes.h"
#include "capture/health_counters.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/banner_notes.h"
#include "detection/death_signal_state.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "display/bridge_slots.h"
#include "ocr/client_menu_sighting.h"
#include "ocr/ocr_budget.h"
#include "services/ai_call_gate.h"
#include "services/telemetry_queue.h"
#include "services/test_env.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/round_queue.h"
#include "watch/round_stages.h"
#include "watch/tick_end.h"

namespace orvek::watch::testing {

class FakeDelivery final : public coach::DeliveryPorts {
 public:
  void emit_to(std::string_view window, std::string_view event, const core::Json& payload) override {
    emitted.push_back({std::string(window), std::string(event), payload});
  }
  // Taken from the real round list, not a fixed number, so delivery sees the epoch the rest of the
  // process sees.
  std::uint32_t current_report_epoch() override { return report_round_list().epoch(); }
  void show_overlay_when_painted() override {}
  // Rows stay in this fake and do not enter report_round_list(); a test that needs them there has
  // to push them itself.
  void push_round_record(coach::RoundFeedback feedback) override { rows.push_back(std::move(feedback)); }
  void count_card_in_watch_health() override {}
  std::optional<std::string> describe_card_window_state() override { return std::nullopt; }

  /// The cards that reached the main window.
  [[nodiscard]] std::vector<core::Json> cards() const {
    // Picks the cards out by event name, in the order they were emitted, and copies them, so the
    // result does not change with later deliveries.
    std::vector<core::Json> out;
    for (const auto& e : emitted) {
      if (e.event == "round-feedback") out.push_back(e.payload);
    }
    return out;
  }

  std::vector<app::testing::EmittedEvent> emitted;
  std::vector<coach::RoundFeedback> rows;
};

class FakeRoundPorts final : public RoundPorts {
 public:
  // Reports a successful start without starting a thread. The stages carry on as if a dispatch
  // were running, and no answer arrives unless the test supplies one, for instance through park().
  bool spawn_round_dispatch(coach::RoundSnapshot snapshot) override {
    spawned.push_back(std::move(snapshot));
    return true;
  }
  coach::DeliveryPorts& delivery() override { return delivery_ports; }
  void apply_score_retro_results(std::uint64_t) override { ++retro_passes; }
  // Keeps just the length: the span does not own the frames, so holding on to it could leave it
  // dangling after the call.
  void locate_death_by_ring_walk(std::span<const detection::RingFrame> ring) override {
    ring_walks.push_back(ring.size());
  }
  void accumulate_ocr_classes(const capture::OcrClassStats&) override { ++ocr_class_takes; }
  // A constant, so nothing that uses the tick's CPU time varies with the machine.
  std::uint64_t process_cpu_ms_in_tick() override { return 7; }

  FakeDelivery delivery_ports;
  std::vector<coach::RoundSnapshot> spawned;
  std::vector<std::size_t> ring_walks;
  int retro_passes = 0;
  int ocr_class_takes = 0;
};

/// What a real dispatch thread needs to run to one of its ends without the
/// network: a frame under the size floor, or a login whose expiry passed.
class OfflineDispatchPorts final : public coach::DispatchPorts {
 public:
  void emit_to(std::string_view, std::string_view, const core::Json&) override {}
  void show_overlay_when_painted() override {}
  void push_round_record(coach::RoundFeedback) override {}
  void count_card_in_watch_health() override {}
  std::optional<std::string> describe_card_window_state() override { return std::nullopt; }
  bool watching() override { return true; }
  std::string access_token() override { return "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln"; }
  std::string pattern_context() override { return {}; }
  coach::UiMatchContext ui_match_context() override { return {}; }
  std::string current_match_id() override { return {}; }
  bool feedback_english() override { return false; }
  void request_auth_refresh(std::int64_t, std::int64_t, std::string_view) override {}
  // Ignores the token it is given; the test chooses the answer through login_expired, which has to
  // be set before the run starts.
  bool token_expired(std::string_view) override { return login_expired; }
  bool login_expiry_known() override { return true; }
  std::optional<std::int64_t> token_seconds_left() override { return std::nullopt; }
  void notify_ai_error(const coach::AiError&) override { ++notices; }
  bool is_stale_token_401(const coach::AiError&, std::string_view) override { return false; }
  void write_debug_log_line(std::string_view) override {}
  coach::LocationAges location_ages_for_round(bool, std::int32_t, std::string_view,
                                              const detection::DeathSnapshot&) override {
    return {};
  }
  // A default endpoint with nothing set up behind it, so the run has to end before the post.
  coach::ServiceEndpoint service_endpoint() override { return {}; }

  bool login_expired = false;
  int notices = 0;
};

/// Runs the dispatch of `snapshot` to its end on the calling thread, as its own thread would.
inline void run_dispatch_offline(coach::RoundSnapshot snapshot, std::shared_ptr<OfflineDispatchPorts> ports) {
  coach::DispatchJob job;
  job.ports = std::move(ports);
  // Read through job.ports because the parameter was moved from on the line above and is now null.
  // A caller that wants to look at notices afterwards keeps its own shared pointer.
  job.token = job.ports->access_token();
  job.snapshot = std::move(snapshot);
  coach::dispatch_thread_main(std::move(job));
}

/// A frame of `width` × `height`, flat grey.
inline capture::CaptureFrame flat_frame(std::uint32_t width, std::uint32_t height) {
  capture::CaptureFrame frame{width, height, {}};
  // Fills each byte with 120, the alpha channel included.
  frame.rgba.assign(frame.expected_size(), 120);
  return frame;
}

// Tests in one binary share these singletons, so anything left here, such as a parked answer or a
// dispatch mark, would change the next test. A new process-wide record used by the round stages
// needs its reset added to this list.
inline void reset_round_world() {
  services::AiCallGate::instance().reset_for_test();
  coach::FeedbackSlots::instance().reset_for_test();
  coach::DispatchMarks::instance().reset_for_test();
  coach::DeliveryMarks::instance().reset_for_test();
  round_book().reset_for_test();
  round_queue().reset_for_test();
  FrameBudgetStats::instance().reset_for_test();
  detection::MatchContextStore::instance().reset_for_test();
  detection::detection_statics().reset_for_test();
  ocr::ClientMenuSighting::instance().reset_for_test();
  detection::death_signal_state().reset_for_test();
  detection::BannerNotes::instance().reset_for_test();
  report_round_list().reset_for_test();
  display::clear_bridge_slots();
  services::reset_telemetry_for_test();
  ocr::OcrBudget::instance().reset_for_test();
  capture::HealthCounters::instance().reset_for_test();
}

/// A frame whose quality score is high (striped: contrast) or low (flat grey).
inline std::shared_ptr<const capture::CaptureFrame> test_frame(bool striped, std::uint32_t width = 40) {
  capture::CaptureFrame frame{width, 20, {}};
  frame.rgba.assign(frame.expected_size(), 120);
  if (striped) {
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        const std::uint8_t v = (y % 2 == 0) ? 0 : 255;  // rows: every grid row is sampled
        // Writes three of the four channels and leaves alpha at 120. With width 40, the pixel x =
        // 2, y = 1 starts at byte (1 * 40 + 2) * 4 = 168, so bytes 168 to 170 become 255 and byte
        // 171 keeps its value.
        for (int c = 0; c < 3; ++c) frame.rgba[(y * frame.width + x) * 4 + c] = v;
      }
    }
  }
  return std::make_shared<const capture::CaptureFrame>(std::move(frame));
}

class WatchRoundStagesTest : public ::testing::Test {
 protected:
  // A constructor body runs after the members are built, and a destructor body before they are
  // destroyed, so both resets happen with the test clock, environment and log capture in place.
  WatchRoundStagesTest() { reset_round_world(); }
  ~WatchRoundStagesTest() override { reset_round_world(); }

  // A tick in the middle of a round: the previous and current phase are the same, so it carries no
  // phase change. The score stays "1 - 1" whatever round_counter is given.
  static detection::DetectionTickResult live(bool died = false, std::uint32_t round_counter = 2) {
    detection::DetectionTickResult result;
    result.in_match = true;
    result.phase = detection::GameState::LiveRound;
    result.previous_phase = detection::GameState::LiveRound;
    result.round = round_counter;
    result.died = died;
    result.score_text = "1 - 1";
    return result;
  }
  /// The close of round `round` ("won", "lost", "buy_phase_ocr", …).
  static detection::DetectionTickResult closed(std::uint32_t round, bool died, std::uint8_t code,
                                               std::string close = "lost") {
    detection::DetectionTickResult result;
    result.in_match = true;
    result.phase = detection::GameState::PostRound;
    // The step from LiveRound to PostRound goes with round_ended. The score is "2 - 1" for any
    // round and code, so a test that depends on the score has to set it on the result.
    result.previous_phase = detection::GameState::LiveRound;
    result.round = round;
    result.round_ended = true;
    result.died = died;
    result.round_won = code;
    result.score_text = "2 - 1";
    result.labels.close_source = std::move(close);
    return result;
  }
  static void set_frame_state(detection::FrameDeathState state) {
    detection::detection_statics().frame_death_state.store(static_cast<std::uint8_t>(state));
  }
  static void park(std::uint32_t round, std::uint32_t seq, std::uint64_t id, std::uint64_t since_ms = 1) {
    coach::ParkedAnswer answer;
    // The round is stored twice, in the card and in the parked answer around it, and the two must
    // agree.
    answer.feedback.round = round;
    answer.feedback.death_analysis = "crosshair low";
    answer.dispatch_id = id;
    answer.round = round;
    answer.death_seq = seq;
    answer.since_ms = since_ms;
    (void)coach::FeedbackSlots::instance().park_or_release(std::move(answer));
  }

  core::ScopedTestClock clock;
  services::ScopedTestEnv env;
  log::LogCapture logs;
  app::testing::CallLog calls;
  app::testing::RecordingAppHandle app{calls};
  FakeRoundPorts ports;
  coach::UiMatchContext ui;
  // Declared last because it is built from app and ports. The lambda returns the current value of
  // ui at each call, so a test can change ui between ticks.
  RoundStages stages{app, ports, [this] { return ui; }};
};

}  // namespace orvek::watch::testing
