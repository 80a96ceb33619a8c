/*
 * The fakes turn calls into short text entries in a CallLog that they hold by reference, with any
 * argument worth checking put after a colon. Where a test needs the full data, the fake also keeps
 * it in a typed list of its own, behind its own mutex. FakeNeighbourSet owns the log, the fakes
 * and the Neighbours bundle built from them. A test sets the public result flags, runs the code
 * under test against app and neighbours, then compares log.entries(), events_named() or
 * slot_writes() with what it expects.
 */
#pragma once
// Recording stand-ins for the application handle and the subsystems the app
// core calls on. Every call lands in one shared, ordered log so tests can
// check the order of effects across them.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/neighbours.h"
#include "core/json.h"

namespace orvek::app::testing {

// The lock makes one order out of calls from several threads, so an entry's index tells when it
// was added relative to the others.
class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so a test can compare it while other threads go on adding
  // entries.
  [[nodiscard]] std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct EmittedEvent {
  std::string window;  // "*" for every window
  std::string event;
  core::Json payload;
};

// Both emit calls go through record(). The shared log gets the event name only; the window and
// payload are found in events().
class RecordingAppHandle final : public AppHandle {
 public:
  explicit RecordingAppHandle(CallLog& log) : log_(log) {}

  Status emit_all(std::string_view event, const core::Json& payload) override {
    return record("*", event, payload);
  }
  Status emit_to(std::string_view window, std::string_view event, const core::Json& payload) override {
    return record(window, event, payload);
  }
  // The attempt is logged before the failure is chosen, so a failed minimise still shows in the
  // order of calls.
  Status minimise(std::string_view window) override {
    log_.add("minimise:" + std::string(window));
    if (fail_minimise) return fail("minimise_failed");
    return {};
  }
  void exit(int exit_code) override { log_.add("exit:" + std::to_string(exit_code)); }

  [[nodiscard]] std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Takes no lock itself: events() locks and returns a copy, and the loop runs over that copy.
  // Locking here as well would deadlock, because the mutex is not recursive.
  [[nodiscard]] std::vector<EmittedEvent> events_named(std::string_view name) const {
    std::vector<EmittedEvent> out;
    for (auto& e : events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }

  // Plain bools read without the lock, so set them before other threads can call in.
  bool fail_emit = false;
  bool fail_minimise = false;

 private:
  // With fail_emit set, an "error-toast" emit leaves "emit:error-toast" in the log but adds
  // nothing to events(). A test can thus tell an attempt from a delivery.
  Status record(std::string_view window, std::string_view event, const core::Json& payload) {
    log_.add("emit:" + std::string(event));
    if (fail_emit) return fail("emit_failed");
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(window), std::string(event), payload});
    return {};
  }

  CallLog& log_;
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

class FakeWatchSession final : public WatchSession {
 public:
  explicit FakeWatchSession(CallLog& log) : log_(log) {}
  bool watching() const override { return watching_flag; }
  std::uint64_t watch_gen() const override { return gen; }
  // Keeps the generation that was current at the call, so a later start_watch() moves gen on but
  // leaves stop_gen behind.
  void mark_generation_stopped() override {
    stop_gen = gen;
    log_.add("mark_generation_stopped");
  }
  // Returns whether a watch was running before the call. A second stop in a row is still logged
  // but returns false.
  bool stop_watch_with_reason(StopReason reason) override {
    log_.add("stop_watch:" + std::string(stop_reason_name(reason)));
    const bool was = watching_flag;
    watching_flag = false;
    return was;
  }
  void queue_match_on_exit() override { log_.add("queue_match_on_exit"); }
  void clear_current_match_id() override { log_.add("clear_current_match_id"); }
  void reset_black_frame_streak() override { log_.add("reset_black_frame_streak"); }
  void clear_round_queue() override { log_.add("clear_round_queue"); }
  void clear_held_feedback() override { log_.add("clear_held_feedback"); }
  void clear_parked_prefetch() override { log_.add("clear_parked_prefetch"); }

  /// Starts a new watch generation.
  void start_watch() {
    // The count only goes up and a stop does not change it: start, stop, start gives 2, and 0
    // means no watch has started yet.
    ++gen;
    watching_flag = true;
  }

  bool watching_flag = false;
  std::uint64_t gen = 0;
  std::uint64_t stop_gen = 0;

 private:
  CallLog& log_;
};

class FakeDetection final : public DetectionControl {
 public:
  explicit FakeDetection(CallLog& log) : log_(log) {}
  void reset_detection() override { log_.add("reset_detection"); }
  void log_first_confirm_age(std::string_view reason) override {
    log_.add("log_first_confirm_age:" + std::string(reason));
  }

 private:
  CallLog& log_;
};

class FakeCapture final : public CaptureControl {
 public:
  explicit FakeCapture(CallLog& log) : log_(log) {}
  void release_dxgi_capture() override { log_.add("release_dxgi_capture"); }
  void stop_wgc_capture() override { log_.add("stop_wgc_capture"); }
  void shutdown_ocr_engine() override { log_.add("shutdown_ocr_engine"); }

 private:
  CallLog& log_;
};

class FakeDisplay final : public DisplayControl {
 public:
  explicit FakeDisplay(CallLog& log) : log_(log) {}
  // The start is logged whatever the result; clear bridge_starts to play a bridge that fails to
  // start.
  bool start_bridge() override {
    log_.add("start_bridge");
    return bridge_starts;
  }
  // The log holds only the slot's number, while the text goes into slots. Each lock is taken on
  // its own, never one inside the other.
  void set_bridge_slot(BridgeSlot slot, std::string json_text) override {
    log_.add("set_bridge_slot:" + std::to_string(static_cast<int>(slot)));
    std::lock_guard lock(mutex_);
    slots.emplace_back(slot, std::move(json_text));
  }
  void note_dcomp_host_unavailable(std::string_view reason) override {
    log_.add("note_dcomp_host_unavailable:" + std::string(reason));
  }
  void spawn_overlay_host() override { log_.add("spawn_overlay_host"); }
  void set_overlay_want_visible(bool visible) override {
    log_.add(std::string("set_overlay_want_visible:") + (visible ? "1" : "0"));
  }
  void register_webview_process(int kind, platform::WindowId window) override {
    log_.add("register_webview_process:" + std::to_string(kind) + ":" + std::to_string(window));
  }
  void start_widget_retry_thread() override { log_.add("start_widget_retry_thread"); }
  void start_widget_click_through_loop() override { log_.add("start_widget_click_through_loop"); }
  void start_debug_show_thread(AppHandle&) override { log_.add("start_debug_show_thread"); }
  void close_native_overlay_windows() override { log_.add("close_native_overlay_windows"); }
  void overlay_ready() override { log_.add("overlay_ready"); }

  [[nodiscard]] std::vector<std::pair<BridgeSlot, std::string>> slot_writes() const {
    std::lock_guard lock(mutex_);
    return slots;
  }

  bool bridge_starts = true;

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  // In write order, with repeated writes to one slot kept as separate entries, so a test can see a
  // double write.
  std::vector<std::pair<BridgeSlot, std::string>> slots;
};

class FakeContexts final : public CommandContexts {
 public:
  explicit FakeContexts(CallLog& log) : log_(log) {}
  void clear_match_context() override { log_.add("clear_match_context"); }
  void clear_pattern_context() override { log_.add("clear_pattern_context"); }

 private:
  CallLog& log_;
};

/// One of each, sharing one log.
struct FakeNeighbourSet {
  // Must stay the first member: members are built in declaration order and the fakes below bind a
  // reference to it. For the same reason neighbours comes last. The mutexes inside keep the set
  // from being copied, which would leave the references on the old log.
  CallLog log;
  RecordingAppHandle app{log};
  FakeWatchSession watch{log};
  FakeDetection detection{log};
  FakeCapture capture{log};
  FakeDisplay display{log};
  FakeContexts contexts{log};
  Neighbours neighbours{watch, detection, capture, display, contexts};
};

/// The notice went to every window once as "error-toast" and into the
/// bridge's toast slot once, both with `expected`.
inline void expect_one_toast_everywhere(const RecordingAppHandle& app, const FakeDisplay& display,
                                        const core::Json& expected) {
  const auto toasts = app.events_named("error-toast");
  // A failed ASSERT leaves only this helper, not the calling test; it is here to guard the [0]
  // below.
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].window, "*");
  EXPECT_EQ(toasts[0].payload, expected);
  const auto slots = display.slot_writes();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].first, BridgeSlot::toast);
  // Compared as parsed JSON, so spacing in the text does not matter. Text that does not parse
  // becomes null and fails against any expected value other than null.
  EXPECT_EQ(core::parse_json(slots[0].second).value_or(nullptr), expected);
}

}  // namespace orvek::app::testing
