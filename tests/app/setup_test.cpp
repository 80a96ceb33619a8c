/*
 * Runs setup on a real shell with a headless loop and its own UI thread, while fakes stand in for
 * the windows, the display and the background services. The fakes write into one shared call log,
 * so a test can check the order of calls across them. SetUp calls fresh(); a test then sets
 * switches and fake failures, calls run(), and reads the call log, app_state() and the captured
 * log lines. The application state, telemetry queue and keeper thread are shared by the whole
 * process, so a test with several runs calls fresh() before each further one.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/app_state.h"
#include "core/log_backend.h"
#include "core/test_clock.h"
#include "neighbour_fakes.h"
#include "services/telemetry_queue.h"
#include "services/test_env.h"
#include "shell/headless_loop.h"
#include "shell/shell.h"
#include "support/wait_until.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::string>;
using SlotWrites = std::vector<std::pair<BridgeSlot, std::string>>;

// The two values differ from each other and from 0, which the tests read as an empty window slot,
// so a mixed-up or missing handle shows.
constexpr platform::WindowId kMainId = 0x101;
constexpr platform::WindowId kOverlayId = 0x202;

// Windows that write every request into the test's shared call log ("window:<op>:<label>")
// and fail on demand.
class RecordingWindows final : public platform::WebWindows {
 public:
  // Keeps a reference to the log, which therefore has to outlive the windows; World declares its
  // fakes first for this.
  explicit RecordingWindows(testing::CallLog& log) : log_(log) {}

  // Not logged, so that the shell creating its windows adds nothing to the entries expected from
  // setup.
  Status create(const std::vector<platform::WebWindowSpec>&, const platform::WebSessionCookie&) override { return {}; }
  void set_event_handler(std::function<void(const platform::WindowEvent&)>) override {}
  Status show(std::string_view label) override { return op("show", label); }
  Status hide(std::string_view label) override { return op("hide", label); }
  Status minimise(std::string_view label) override { return op("minimise", label); }
  // The coordinates become part of the operation name, as in "window:position 1420,0:overlay", so
  // one string comparison checks both call and values.
  Status set_position(std::string_view label, int x, int y) override {
    return op("position " + std::to_string(x) + "," + std::to_string(y), label);
  }
  Status set_size(std::string_view label, int width, int height) override {
    return op("size " + std::to_string(width) + "x" + std::to_string(height), label);
  }
  Status set_click_through(std::string_view label, bool on) override { return op(on ? "click_through" : "solid", label); }
  // Neither logged nor affected by fail_requests, so a test can make every window request fail and
  // still have setup obtain its handles.
  Result<platform::WindowId> native_handle(std::string_view label) override {
    if (label == failing_handle) return fail("no_native_window", std::string(label));
    return label == "main" ? kMainId : kOverlayId;
  }
  Result<platform::WebWindowState> state(std::string_view) override { return platform::WebWindowState{}; }
  Status set_no_activate(std::string_view label) override { return op("no_activate", label); }
  Status raise_on_top(std::string_view label, platform::StackStep step) override {
    return op(step == platform::StackStep::topmost ? "raise topmost" : "raise top", label);
  }
  Result<int> primary_screen_width() override {
    if (!screen_width) return fail("no_monitor");
    return *screen_width;
  }

  // Set before the shell starts.
  std::optional<int> screen_width = 1920;
  std::string failing_handle;
  bool fail_requests = false;

 private:
  // Logs before failing, so a refused request still appears in the call log and a test can tell it
  // from one that was never made.
  Status op(const std::string& name, std::string_view label) {
    log_.add("window:" + name + ":" + std::string(label));
    if (fail_requests) return fail("window_request_failed");
    return {};
  }

  testing::CallLog& log_;
};

// A shell on a UI thread of its own that runs setup as its set-up hook, as the program does.
class SetupRig {
 public:
  SetupRig(shell::ShellConfig config, platform::WebWindows* windows) : shell_(std::move(config), {}, loop_, windows) {}
  // The loop has to be told to exit before the join, which would otherwise wait forever. Joining
  // here also ends the thread before the shell and the loop it uses are destroyed. Without a
  // run_setup call there is no thread to stop.
  ~SetupRig() {
    if (ui_.joinable()) {
      shell_.exit(0);
      ui_.join();
    }
  }
  shell::Shell& shell() { return shell_; }

  /// True once setup has returned on the UI thread.
  bool run_setup(SetupContext& context) {
    // Shared with the hook because a timeout lets this function return while setup is still
    // running, and the hook would then fulfil a promise that no longer exists.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The hook has to be in place before the thread starts the shell, which runs it during
    // start-up.
    shell_.set_setup([&context, done](shell::Shell&) {
      setup(context);
      done->set_value();
    });
    ui_ = std::jthread([this] {
      if (shell_.start()) (void)shell_.run();
    });
    // If the shell does not get as far as the hook, the promise stays unset and this returns false
    // after ten seconds instead of hanging the test.
    return finished.wait_for(10s) == std::future_status::ready;
  }

 private:
  shell::HeadlessLoop loop_;
  shell::Shell shell_;
  std::jthread ui_;
};

// Takes the windows from the built-in configuration, so the shell differs from the normal one only
// by the missing label.
shell::ShellConfig config_without(std::string_view label) {
  shell::ShellConfig config = shell::builtin_shell_config();
  std::erase_if(config.windows, [&](const shell::WindowConfig& w) { return w.label == label; });
  return config;
}

bool is_window_entry(const std::string& entry) { return entry.starts_with("window:"); }

// Everything one run of setup touches; a fresh one per run.
struct World {
  testing::FakeNeighbourSet fakes;
  RecordingWindows windows{fakes.log};
  std::vector<services::PendingEvent> queued_at_flusher_start;
  std::unique_ptr<SetupRig> rig;
  std::optional<SetupContext> context;
};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    end_world();
    app_state().reset_for_test();
    services::reset_telemetry_for_test();
  }

  /// Ends the previous run and starts from the state start-up leaves without switches.
  void fresh() {
    // The old UI thread and keeper have to end first, since they could still write to the
    // application state, telemetry or log lines that are reset below.
    end_world();
    app_state().reset_for_test();
    app_state().dcomp_host_active = true;
    services::reset_telemetry_for_test();
    // Removed rather than set to an empty value, because setup treats a switch that is present but
    // empty as on.
    for (const char* name : {"ORVEK_NO_DCOMP", "ORVEK_SEED_DEMO", "ORVEK_DCOMP_DEBUG_SHOW", "ORVEK_DEBUG_SHOW"}) {
      env_->unset(name);
    }
    logs_.clear();
    w_ = std::make_unique<World>();
  }

  // Safe to repeat: with no keeper and no world left it does nothing, which is why both fresh()
  // and TearDown() can call it.
  void end_world() {
    // The keeper holds the shell; it goes before the shell does.
    (void)overlay_keeper_thread().take();
    // Dropping the world runs the rig's destructor, which stops the shell and joins its thread.
    w_.reset();
  }

  /// Runs setup against a shell with `config` and the world's windows (none when headless).
  void run(shell::ShellConfig config = shell::builtin_shell_config(), bool headless = false) {
    World& w = *w_;
    // Without a windows object the shell has no window to hand out, which is the headless case.
    w.rig = std::make_unique<SetupRig>(std::move(config), headless ? nullptr : &w.windows);
    // The three service starters are replaced by lambdas that log their call, so no real flusher,
    // watchdog or persistence thread is involved.
    w.context.emplace(SetupContext{
        w.rig->shell(), w.fakes.app, w.fakes.display,
        [&w] {
          w.fakes.log.add("start_telemetry_flusher");
          // The queue is copied at the moment the flusher would start, which proves what was
          // queued before it and not merely by the end of setup.
          w.queued_at_flusher_start = services::telemetry_queue().snapshot();
        },
        [&w] { w.fakes.log.add("start_auth_watchdog"); },
        [&w](std::string_view label) {
          w.fakes.log.add("init_persistence:" + std::string(label));
          return true;
        },
    });
    // A failed assertion here only returns from run(); the calling test goes on with its own
    // checks.
    ASSERT_TRUE(w.rig->run_setup(*w.context));
  }

  testing::FakeDisplay& display() { return w_->fakes.display; }
  RecordingWindows& windows() { return w_->windows; }
  Entries entries() const { return w_->fakes.log.entries(); }
  Entries window_entries() const {
    Entries out;
    std::ranges::copy_if(entries(), std::back_inserter(out), is_window_entry);
    return out;
  }
  Entries display_entries() const {
    // These three starts are the same in each run, so they are left out to keep the display tables
    // short. The registration of the main window's process stays in.
    static const Entries services = {"start_telemetry_flusher", "start_auth_watchdog", "init_persistence:setup"};
    Entries out;
    std::ranges::copy_if(entries(), std::back_inserter(out), [](const std::string& e) {
      return !is_window_entry(e) && std::ranges::find(services, e) == services.end();
    });
    return out;
  }
  /// What setup logged, without the shell's own start-up lines.
  Entries setup_lines() const {
    Entries out;
    std::ranges::copy_if(logs_.lines(), std::back_inserter(out), [](const std::string& l) { return !l.starts_with("[SHELL]"); });
    return out;
  }

  // Manual: the keeper that setup starts waits for the test to move time.
  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  services::ScopedTestEnv env_;
  log::LogCapture logs_;
  std::unique_ptr<World> w_;
};

// The order matters: click-through is requested before the native handle is fetched and the other
// steps after it, with hiding last.
const Entries kPreparedOverlay = {
    "window:click_through:overlay", "window:no_activate:overlay", "window:position 1420,0:overlay",
    "window:size 480x760:overlay", "window:hide:overlay",
};

TEST_F(SetupTest, WithoutSwitchesStartsEverythingInOrderAndLeavesTheOverlayHiddenTopRight) {
  run();

  // Services come first, then the bridge and its threads, then the overlay host, and the windows
  // last. The main window is registered before the overlay is prepared.
  const Entries expected = {
      "start_telemetry_flusher",
      "start_auth_watchdog",
      "init_persistence:setup",
      "start_bridge",
      "start_widget_retry_thread",
      "start_widget_click_through_loop",
      "spawn_overlay_host",
      "register_webview_process:0:" + std::to_string(kMainId),
      "window:click_through:overlay",
      "window:no_activate:overlay",
      "window:position 1420,0:overlay",
      "window:size 480x760:overlay",
      "window:hide:overlay",
  };
  EXPECT_EQ(entries(), expected);

  ASSERT_EQ(w_->queued_at_flusher_start.size(), 1u) << "app_open is queued before the flusher starts";
  services::PendingEvent app_open = services::make_event(services::EventType::AppOpen);
  app_open.ts = 1'700'000'000'000;  // the test clock's wall time, nothing else set
  EXPECT_EQ(w_->queued_at_flusher_start[0], app_open);

  EXPECT_TRUE(display().slot_writes().empty()) << "nothing is written into the bridge";
  EXPECT_FALSE(app_state().bridge_unavailable.load());
  EXPECT_TRUE(app_state().dcomp_host_active.load());
  EXPECT_EQ(app_state().main_window.load(), kMainId);
  EXPECT_EQ(app_state().overlay_window.load(), kOverlayId);
  EXPECT_EQ(setup_lines(), (Entries{"[ORVEK] native DComp overlay host started (default)",
                                    "[ORVEK] Overlay: positioned top-right, WS_EX_NOACTIVATE set"}));
  // Taking the keeper moves it into this local, so it ends with the test body, while the shell it
  // holds still exists.
  auto keeper = overlay_keeper_thread().take();
  ASSERT_TRUE(keeper.has_value());
  EXPECT_TRUE(keeper->joinable());
}

// The overlay host starts only when the bridge runs and ORVEK_NO_DCOMP is absent. If the bridge
// fails, the host is noted as unavailable, unless that switch had already ruled it out.
TEST_F(SetupTest, TheBridgeAndTheSwitchesChooseTheOverlayDisplay) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    bool bridge_starts;
    Entries display;  // the display calls, in order
    SlotWrites slots;
    bool bridge_unavailable;
    Entries lines;  // besides the overlay placement line
  };
  const std::string& status = sample_status_json();
  const std::string& feedback = sample_feedback_json();
  const std::string start = "start_bridge";
  const Entries threads = {"start_widget_retry_thread", "start_widget_click_through_loop"};
  const std::string main_registered = "register_webview_process:0:" + std::to_string(kMainId);
  // Builds the full list around the calls that every row shares: middle holds what happens before
  // the main window is registered, tail what happens after the overlay is ready.
  const auto calls = [&](std::initializer_list<std::string> middle, std::initializer_list<std::string> tail = {}) {
    Entries out{start};
    out.insert(out.end(), threads.begin(), threads.end());
    out.insert(out.end(), middle);
    out.push_back(main_registered);
    out.insert(out.end(), tail);
    return out;
  };
  const std::string host_line = "[ORVEK] native DComp overlay host started (default)";
  const std::string seed_line = "[ORVEK] ORVEK_SEED_DEMO — sample card seeded into bridge (Game Bar test)";
  const std::string debug_line = "[DCOMP] DEBUG_SHOW — seeded sample card + forced visible (primary top-right)";
  const std::string unavailable = "note_dcomp_host_unavailable:overlay_bridge_bind_failed";

  // A switch counts by being present, so "" and "0" turn it on just as "1" does. Seeding writes
  // slot 0 (status) and slot 1 (feedback) before the host starts, even if the bridge failed. The
  // debug switch writes slot 1 once the host runs, so with both switches the feedback appears
  // twice.
  const Case cases[] = {
      {"bridge fails", {}, false, calls({unavailable}), {}, true, {}},
      {"no dcomp, even empty, bridge fails", {{"ORVEK_NO_DCOMP", ""}}, false, calls({}), {}, true, {}},
      {"no dcomp set to 0, bridge runs", {{"ORVEK_NO_DCOMP", "0"}}, true, calls({}), {}, false, {}},
      {"dcomp debug show, bridge fails", {{"ORVEK_DCOMP_DEBUG_SHOW", "1"}}, false, calls({unavailable}), {}, true, {}},
      {"dcomp debug show, bridge runs",
       {{"ORVEK_DCOMP_DEBUG_SHOW", ""}},
       true,
       calls({"spawn_overlay_host", "set_bridge_slot:1", "set_overlay_want_visible:1"}),
       {{BridgeSlot::feedback, feedback}},
       false,
       {host_line, debug_line}},
      {"seed demo",
       {{"ORVEK_SEED_DEMO", "0"}},
       true,
       calls({"set_bridge_slot:0", "set_bridge_slot:1", "spawn_overlay_host"}),
       {{BridgeSlot::status, status}, {BridgeSlot::feedback, feedback}},
       false,
       {seed_line, host_line}},
      {"seed demo and dcomp debug show",
       {{"ORVEK_SEED_DEMO", "1"}, {"ORVEK_DCOMP_DEBUG_SHOW", "1"}},
       true,
       calls({"set_bridge_slot:0", "set_bridge_slot:1", "spawn_overlay_host", "set_bridge_slot:1",
              "set_overlay_want_visible:1"}),
       {{BridgeSlot::status, status}, {BridgeSlot::feedback, feedback}, {BridgeSlot::feedback, feedback}},
       false,
       {seed_line, host_line, debug_line}},
      {"seed demo with a bridge that fails", {{"ORVEK_SEED_DEMO", ""}}, false,
       calls({"set_bridge_slot:0", "set_bridge_slot:1", unavailable}),
       {{BridgeSlot::status, status}, {BridgeSlot::feedback, feedback}}, true, {seed_line}},
      {"seed demo that is not valid text counts as unset", {{"ORVEK_SEED_DEMO", "\xff\xfe"}}, true,
       calls({"spawn_overlay_host"}), {}, false, {host_line}},
      {"debug show starts its thread after the overlay is ready", {{"ORVEK_DEBUG_SHOW", ""}}, true,
       calls({"spawn_overlay_host"}, {"start_debug_show_thread"}), {}, false, {host_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Has to follow fresh(), which unsets the switches; the bridge flag below lives in the world
    // that fresh() has just replaced.
    for (const auto& [name, value] : c.env) env_->set(name, value);
    display().bridge_starts = c.bridge_starts;

    run();

    EXPECT_EQ(display_entries(), c.display);
    EXPECT_EQ(display().slot_writes(), c.slots);
    EXPECT_EQ(app_state().bridge_unavailable.load(), c.bridge_unavailable);
    EXPECT_EQ(window_entries(), kPreparedOverlay) << "the overlay window is prepared the same way";
    Entries lines = c.lines;
    // Expected last in every row, because the overlay window is prepared after the display has
    // been chosen.
    lines.push_back("[ORVEK] Overlay: positioned top-right, WS_EX_NOACTIVATE set");
    EXPECT_EQ(setup_lines(), lines);
  }
}

TEST_F(SetupTest, SampleCardIsCompactJsonInItsOwnKeyOrder) {
  // Compared as text, so a different key order or an added space fails even though the JSON would
  // mean the same. Both cards name round 7.
  EXPECT_EQ(sample_status_json(), R"({"active":true,"state":"ready","round":7})");
  EXPECT_EQ(sample_feedback_json(),
            R"({"round":7,"result":"win","score":"7-5",)"
            R"("deathAnalysis":"A Main'i geniş açıyla peek attın, smoke yokken iki düşmana açık kaldın; köşeyi dar tutup duvarla ilerle.",)"
            R"("enemyAnalysis":["Operator'lü düşman Mid'i tutuyor, flash'la kör et","Sahaya yavaş yayılıyorlar, erken al"],)"
            R"("nextRoundSuggestion":"Eko round; ucuz silahla yakın mesafeyi zorla, açık alanda durma."})");
}

// The left edge is the screen width minus 500, which is the overlay's 480 plus 20 to the right of
// it: 1920 gives 1420, 2560 gives 2060 and 1280 gives 780.
TEST_F(SetupTest, OverlayLeftEdgeFollowsThePrimaryScreenWidth) {
  const struct {
    std::optional<int> width;
    Entries placement;
  } cases[] = {
      {1920, {"window:position 1420,0:overlay", "window:size 480x760:overlay"}},
      {2560, {"window:position 2060,0:overlay", "window:size 480x760:overlay"}},
      {1280, {"window:position 780,0:overlay", "window:size 480x760:overlay"}},
      {std::nullopt, {"window:size 480x760:overlay"}},  // no monitor known: left where it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width.value_or(0));
    fresh();
    windows().screen_width = c.width;
    run();
    // Without a known width only the position request is missing; the size, the hiding, the stored
    // handle and the keeper do not depend on it.
    Entries expected = {"window:click_through:overlay", "window:no_activate:overlay"};
    expected.insert(expected.end(), c.placement.begin(), c.placement.end());
    expected.push_back("window:hide:overlay");
    EXPECT_EQ(window_entries(), expected);
    EXPECT_EQ(app_state().overlay_window.load(), kOverlayId);
    EXPECT_TRUE(overlay_keeper_thread().take().has_value());
  }
}

TEST_F(SetupTest, MissingWindowsSkipTheirStepsOnly) {
  const struct {
    const char* name;
    std::optional<std::string> removed;  // nullopt: a shell without any window
    Entries windows;
    bool main_registered;
    bool overlay_ready;
  } cases[] = {
      {"no overlay window", "overlay", {}, true, false},
      {"no main window", "main", kPreparedOverlay, false, true},
      {"headless shell", std::nullopt, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Switched on so that a missing debug thread can be put down to the missing overlay and not to
    // the switch.
    env_->set("ORVEK_DEBUG_SHOW", "1");
    // A row without a label to remove keeps the full configuration and passes no windows at all.
    run(c.removed ? config_without(*c.removed) : shell::builtin_shell_config(), !c.removed.has_value());

    EXPECT_EQ(window_entries(), c.windows);
    const Entries display = display_entries();
    const auto has = [&](const std::string& e) { return std::ranges::find(display, e) != display.end(); };
    EXPECT_EQ(has("register_webview_process:0:" + std::to_string(kMainId)), c.main_registered);
    EXPECT_EQ(app_state().main_window.load(), c.main_registered ? kMainId : 0);
    EXPECT_EQ(app_state().overlay_window.load(), c.overlay_ready ? kOverlayId : 0);
    // Taking the keeper also ends it here, before the next row's fresh() drops this shell.
    EXPECT_EQ(overlay_keeper_thread().take().has_value(), c.overlay_ready);
    EXPECT_EQ(has("start_debug_show_thread"), c.overlay_ready);
    EXPECT_TRUE(has("spawn_overlay_host")) << "the services start whatever the windows";
    EXPECT_EQ(entries().front(), "start_telemetry_flusher");
  }
}

TEST_F(SetupTest, NativeHandleFailuresEndTheirWindowsSteps) {
  // The overlay without a handle: click-through asked, then nothing more.
  env_->set("ORVEK_DEBUG_SHOW", "");
  windows().failing_handle = "overlay";
  run();
  // Click-through goes by the label and needs no handle, so it is the one request made before the
  // failure stops the rest.
  EXPECT_EQ(window_entries(), (Entries{"window:click_through:overlay"}));
  EXPECT_EQ(app_state().overlay_window.load(), 0u);
  EXPECT_FALSE(overlay_keeper_thread().take().has_value()) << "no keeper without a handle";
  EXPECT_EQ(std::ranges::count(entries(), "start_debug_show_thread"), 0);
  EXPECT_EQ(std::ranges::count(setup_lines(), "[ORVEK] Overlay: positioned top-right, WS_EX_NOACTIVATE set"), 0);

  // The main window without a handle keeps the slot as it was; the overlay goes on.
  fresh();
  // 77 is neither 0 nor one of the fake handles, so a slot that was cleared or overwritten would
  // be noticed. It is set after fresh(), which resets the state.
  app_state().main_window = 77;
  windows().failing_handle = "main";
  run();
  EXPECT_EQ(app_state().main_window.load(), 77u);
  EXPECT_EQ(std::ranges::count_if(entries(), [](const std::string& e) { return e.starts_with("register_webview"); }), 0);
  EXPECT_EQ(window_entries(), kPreparedOverlay);
  EXPECT_EQ(app_state().overlay_window.load(), kOverlayId);
}

TEST_F(SetupTest, FailingWindowRequestsAreDroppedWithoutALogLine) {
  windows().fail_requests = true;
  run();
  EXPECT_EQ(window_entries(), kPreparedOverlay) << "every step is still taken";
  // The handle is fetched separately from the failing requests, so the overlay still counts as
  // ready.
  EXPECT_EQ(app_state().overlay_window.load(), kOverlayId);
  EXPECT_EQ(setup_lines(), (Entries{"[ORVEK] native DComp overlay host started (default)",
                                    "[ORVEK] Overlay: positioned top-right, WS_EX_NOACTIVATE set"}));
}

TEST_F(SetupTest, KeeperRestacksTheShownOverlayThroughTheShell) {
  run();
  // Drops the entries made by setup, so the list compared below holds only what the keeper caused.
  w_->fakes.log.clear();
  app_state().overlay_shown = true;
  // The keeper sleeps in slices of 100 ms, five to a period of 500 ms. Each step waits until the
  // next sleep has begun before moving the clock; advancing earlier could pass time the keeper has
  // not started to wait for.
  for (int slice = 1; slice <= 5; ++slice) {
    clock_->wait_for_sleeps_started(slice);
    clock_->advance(100ms);
  }
  clock_->wait_for_sleeps_started(6);  // the period's restack has been posted
  const Entries raised = {"window:raise topmost:overlay", "window:raise top:overlay"};
  // The restack is posted to the UI thread and runs there at some later moment, so the test has to
  // wait for both raises, topmost first.
  EXPECT_TRUE(test_support::wait_until([&] { return window_entries() == raised; }));
  // The wait only reports true or false; this comparison prints the actual entries when they
  // differ.
  EXPECT_EQ(window_entries(), raised);
}

}  // namespace
}  // namespace orvek::app
