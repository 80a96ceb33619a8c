/*
 * Lets a test run the round dispatch without the app. A test sets the answers as plain members,
 * starts a dispatch with one of the snapshots built here, and then reads back what was emitted,
 * pushed or notified. Dispatch work may happen on other threads, so the recorded lists share one
 * mutex and are handed out as copies. The builders take the same id, round and start time, which
 * lets a test pair a snapshot with a service answer or a parked answer for that round.
 * Process-wide state has to be cleared around each test, or one test's marks would steer the next.
 */
#pragma once
// The round dispatch in tests: fake ports that record what the dispatch
// asked of the app, the watch session and the display, every process-wide
// record of the dispatch reset around each test, and a snapshot builder.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "detection/banner_notes.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/round_stage_state.h"
#include "display/bridge_slots.h"
#include "service_rig.h"
#include "services/ai_call_gate.h"
#include "services/telemetry_queue.h"

namespace orvek::coach::test {

// Owns its strings, because the views passed to emit_to need not outlive the call.
struct Emitted {
  std::string window;
  std::string event;
  core::Json payload;
};

// The atomic members may be changed while a dispatch thread is running. The other answers are read
// without a lock, so they must be set before the dispatch starts.
class FakeDispatchPorts final : public DispatchPorts {
 public:
  // What the fake answers.
  std::atomic<bool> is_watching{true};
  std::string token = kToken;
  bool claim_passed = false;
  bool expiry_known = true;
  std::optional<std::int64_t> seconds_left;
  // Takes effect only for errors that is_auth_expired accepts; for others the answer stays false.
  bool stale_401 = false;
  std::string match_id = "1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed";
  UiMatchContext context{"Ascent", "Jett", "", "competitive", "attacking", {}};
  ServiceEndpoint endpoint;
  // Checked before is_watching, so a test can make the watch query fail with an exception instead
  // of answering.
  bool throw_on_watching = false;
  std::atomic<std::uint32_t> report_epoch{0};  // 0: not known

  void emit_to(std::string_view window, std::string_view event, const core::Json& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(window), std::string(event), payload});
    changed_.notify_all();
  }
  std::uint32_t current_report_epoch() override { return report_epoch.load(); }
  void show_overlay_when_painted() override { ++overlay_shows; }
  void push_round_record(RoundFeedback feedback) override {
    std::lock_guard lock(mutex_);
    rounds_.push_back(std::move(feedback));
  }
  void count_card_in_watch_health() override { ++cards; }
  std::optional<std::string> describe_card_window_state() override { return std::nullopt; }

  bool watching() override {
    if (throw_on_watching) throw std::runtime_error("watch state unreadable");
    return is_watching;
  }
  std::string access_token() override { return token; }
  // A fixed non-empty Turkish text, so its passage into a request can be recognised.
  std::string pattern_context() override { return "agresif oynuyor"; }
  UiMatchContext ui_match_context() override { return context; }
  std::string current_match_id() override { return match_id; }
  bool feedback_english() override { return false; }
  void request_auth_refresh(std::int64_t, std::int64_t, std::string_view reason) override {
    std::lock_guard lock(mutex_);
    refresh_reasons_.emplace_back(reason);
  }
  bool token_expired(std::string_view) override { return claim_passed; }
  bool login_expiry_known() override { return expiry_known; }
  std::optional<std::int64_t> token_seconds_left() override { return seconds_left; }
  // Keeps the code name instead of the error, so tests can compare plain strings.
  void notify_ai_error(const AiError& error) override {
    std::lock_guard lock(mutex_);
    notified_.push_back(ai_error_code_name(error));
  }
  bool is_stale_token_401(const AiError& error, std::string_view) override {
    return stale_401 && is_auth_expired(error);
  }
  void write_debug_log_line(std::string_view) override {}
  // The same answer for any round: one positive age, one absent and one zero, which keeps
  // "unknown" distinguishable from "just now".
  LocationAges location_ages_for_round(bool, std::int32_t, std::string_view,
                                       const detection::DeathSnapshot&) override {
    return {7, std::nullopt, 0};
  }
  ServiceEndpoint service_endpoint() override { return endpoint; }

  std::atomic<int> overlay_shows{0};
  std::atomic<int> cards{0};

  // Returns a copy, so the caller can walk the list without the lock while dispatch threads keep
  // appending.
  [[nodiscard]] std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  [[nodiscard]] std::vector<RoundFeedback> rounds() const {
    std::lock_guard lock(mutex_);
    return rounds_;
  }
  [[nodiscard]] std::vector<std::string> notified() const {
    std::lock_guard lock(mutex_);
    return notified_;
  }
  /// Rounds of the cards delivered to the main window, in order.
  [[nodiscard]] std::vector<std::uint32_t> delivered_rounds() const {
    // Goes through emitted(), which takes the lock itself. Holding mutex_ here as well would lock
    // a non-recursive mutex twice on one thread.
    std::vector<std::uint32_t> rounds;
    for (const auto& e : emitted()) {
      // Selects by event name. at() throws if the payload has no `round`, so a malformed card
      // fails the test instead of being skipped.
      if (e.event == "round-feedback") rounds.push_back(e.payload.at("round").get<std::uint32_t>());
    }
    return rounds;
  }

 private:
  // Mutable because the const readers above must lock it too.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> emitted_;
  std::vector<RoundFeedback> rounds_;
  std::vector<std::string> notified_;
  std::vector<std::string> refresh_reasons_;
};

/// Every record the dispatch and the delivery touch, empty before and after.
class DispatchRecordsReset {
 public:
  // Resetting on entry removes what an earlier test left behind, and resetting on exit protects
  // later tests that do not use this guard.
  DispatchRecordsReset() { reset(); }
  ~DispatchRecordsReset() { reset(); }

 private:
  // A new process-wide record used by the dispatch must be added here. The resets run one after
  // another, so a dispatch thread still at work could refill a record already cleared; let such
  // threads finish before the guard goes out of scope.
  static void reset() {
    services::AiCallGate::instance().reset_for_test();
    FeedbackSlots::instance().reset_for_test();
    DispatchMarks::instance().reset_for_test();
    DeliveryMarks::instance().reset_for_test();
    DispatchThreadStarter::instance().reset_for_test();
    detection::MatchContextStore::instance().reset_for_test();
    detection::detection_statics().reset_for_test();
    detection::round_stage_state().reset_for_test();
    detection::BannerNotes::instance().reset_for_test();
    display::clear_bridge_slots();
    services::reset_telemetry_for_test();
  }
};

inline capture::CaptureFrame grey_frame(std::uint32_t width, std::uint32_t height) {
  capture::CaptureFrame frame{width, height, {}};
  // The length comes from the frame's own expected_size(), so buffer and dimensions agree. Each
  // byte is 120, alpha included.
  frame.rgba.assign(frame.expected_size(), 120);
  return frame;
}

// A death seen before the round is decided: the result is still unknown while `died` is true and a
// death sequence number is set.
inline RoundSnapshot death_snapshot(std::uint64_t id, std::uint32_t round, std::uint64_t since_ms) {
  RoundSnapshot snapshot;
  snapshot.frame = grey_frame(160, 120);
  snapshot.score = "4-3";
  snapshot.result = "unknown";
  snapshot.death_timing = "mid";
  snapshot.banner_type = "pending-death";
  snapshot.frame_kind = "death-screen";
  snapshot.dispatch_id = id;
  snapshot.since_ms = since_ms;
  snapshot.round = round;
  snapshot.death_seq = 2;
  snapshot.died = true;
  return snapshot;
}

// Starts from the death snapshot and overwrites the outcome. Fields not set here keep the death
// values, so a new death-related field in that builder may need clearing here too.
inline RoundSnapshot round_end_snapshot(std::uint64_t id, std::uint32_t round, std::uint64_t since_ms) {
  RoundSnapshot snapshot = death_snapshot(id, round, since_ms);
  snapshot.result = "win";
  snapshot.banner_type = "won";
  snapshot.won = true;
  snapshot.result_known = true;
  snapshot.died = false;
  // Cleared together with `died`, so the snapshot does not point at a death that did not happen.
  snapshot.death_seq = 0;
  return snapshot;
}

// Doubled braces are how fmt writes literal ones. The analysis is pasted in unescaped, so it must
// not contain quotes or backslashes, or the answer stops being valid JSON. The score is `0-0`,
// unlike the `4-3` of the snapshots, so a test can tell which source a card's score came from.
inline std::string service_answer(std::uint32_t round, std::string_view death_analysis = "Peeked too wide") {
  return fmt::format(
      R"({{"round":{},"score":"0-0","result":"unknown","died":true,"deathAnalysis":"{}",)"
      R"("enemyAnalysis":["Jett entries A"],"nextRoundSuggestion":"Play off your Sova","deathType":"traded"}})",
      round, death_analysis);
}

inline RoundFeedback card(std::uint32_t round) {
  RoundFeedback feedback;
  feedback.round = round;
  feedback.score = "4-3";
  feedback.result = "unknown";
  feedback.death_analysis = "a";
  feedback.next_round_suggestion = "b";
  return feedback;
}

// Writes the round into both the card and the entry, so the two cannot disagree.
inline ParkedAnswer parked(std::uint64_t id, std::uint32_t round, std::uint64_t since_ms) {
  ParkedAnswer entry;
  entry.feedback = card(round);
  entry.dispatch_id = id;
  entry.since_ms = since_ms;
  entry.round = round;
  entry.died = true;
  return entry;
}

}  // namespace orvek::coach::test
