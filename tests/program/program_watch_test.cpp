// The watch as the program wires it: the round stages' ports reach the
// records and surfaces they stand for (and nothing once closed), and a start
// through the watch commands over the program's ports runs a real watch
// thread that ticks until the stop, after which the exit joins it.

#include "program/program_watch.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../capture/capture_source_fakes.h"
#include "../capture/game_tree_fixture.h"
#include "../capture/probe_fakes.h"
#include "../capture/sensor_fakes.h"
#include "../ocr/fake_ocr_backend.h"
#include "../services/report_store_fixture.h"
#include "../watch/watch_rig.h"
#include "app/data_files.h"
#include "capture/tick_timing.h"
#include "coach/feedback_delivery.h"
#include "coach/report_request.h"
#include "coach/round_dispatch.h"
#include "coach/service_call.h"
#include "detection/handover_queues.h"
#include "platform/linux/posix_files.h"
#include "program/program_capture.h"
#include "services/http_client.h"
#include "services/report_store.h"
#include "services/telemetry_upload.h"
#include "services/token_claims.h"
#include "support/wait_until.h"
#include "watch/program_round_ports.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/stop_watching.h"
#include "watch/watch_threads.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;

// The watch thread's waits: a ceiling far above any loaded machine's delay.
constexpr std::chrono::seconds kLoadedMachineCeiling{30};

// Answers every request with a connect failure at once or, with `hold_until_stopped` set, keeps
// the caller waiting until its stop is requested. Tests use the second mode to catch a thread in
// the middle of a request.
class NoNetwork final : public services::HttpClient {
 public:
  services::HttpResult send(const services::HttpRequest& request) override {
    services::HttpError error;
    error.kind = services::HttpFailureKind::Connect;
    error.text = "no network in tests";
    if (hold_until_stopped.load()) {
      // A service that never answers: only the request's own stop ends the
      // wait (the ceiling keeps a missing stop from hanging the test).
      ++held;
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      // The predicate is always false, so the wait itself returns false whether it ended by the
      // stop or by the ceiling. Asking the stop token afterwards tells them apart: `cancelled`
      // goes up for a stop and stays put when the ceiling ran out.
      if (never.wait_for(lock, request.stop, kLoadedMachineCeiling, [] { return false; }) ||
          request.stop.stop_requested()) {
        ++cancelled;
      }
      error.kind = services::HttpFailureKind::Cancelled;
    }
    return tl::unexpected(error);
  }

  // The sending threads and the test thread share these three, hence the atomics. `held` goes up
  // before the wait begins, so a test that sees it knows that the request is inside send().
  std::atomic<bool> hold_until_stopped{false};
  std::atomic<int> held{0};
  std::atomic<int> cancelled{0};
};

/// How many threads of this process carry `name`.
std::size_t threads_named(std::string_view name) {
  // Linux lists each thread of the process as a folder whose `comm` file holds its name, cut to 15
  // characters, so a longer `name` would never match. A thread that ends during the walk leaves an
  // unreadable file and an empty text, which counts as no match.
  std::size_t found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    found += text == name ? 1 : 0;
  }
  return found;
}

/// Whether every thread named `name` has left the process list: a joined
/// thread stays listed for a moment after its join has returned.
bool threads_named_gone(std::string_view name) {
  return test_support::wait_until([name] { return threads_named(name) == 0; }, kLoadedMachineCeiling);
}

// A missing file reads as an empty string, so a search in it finds nothing and the caller's check
// fails without an exception.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProgramPortsRig : public testing::WatchRigTest {
 protected:
  // These three are shared by the whole process, so they are cleared on both sides of a test: here
  // against what an earlier test left, in the destructor for the next one.
  ProgramPortsRig() {
    coach::FeedbackSlots::instance().reset_for_test();
    coach::DispatchThreadStarter::instance().reset_for_test();
    detection::HandoverQueues::instance().reset_for_test();
  }
  ~ProgramPortsRig() override {
    coach::FeedbackSlots::instance().reset_for_test();
    coach::DispatchThreadStarter::instance().reset_for_test();
    detection::HandoverQueues::instance().reset_for_test();
  }

  app::testing::FakeWatchSession watch_session{calls};
  app::testing::FakeDetection detection{calls};
  app::testing::FakeCapture capture_control{calls};
  app::testing::FakeContexts contexts{calls};
  // Groups the fakes declared above with the rig's display. It has to stay below them, as it is
  // built from them.
  app::Neighbours neighbours{watch_session, detection, capture_control, display, contexts};
  capture::WindowSensor window;
  // Shared with the ports and the program, while the test keeps its own pointer to switch the
  // holding mode and read the counters.
  std::shared_ptr<NoNetwork> http = std::make_shared<NoNetwork>();
  int overlay_shows = 0;
};

coach::UiMatchContext ascent_context() {
  coach::UiMatchContext context;
  context.map = "Ascent";
  return context;
}

// Public, so the case table below can reach the rig.
class ProgramRoundPortsTest : public ProgramPortsRig {
 public:
  // Opens the debug log in the temporary folder, where the debug line case later looks for its
  // text.
  ProgramRoundPortsTest() { debug.start_session(temp.path()); }
  using ProgramPortsRig::app;
  using ProgramPortsRig::debug;
  using ProgramPortsRig::overlay_shows;
  using ProgramPortsRig::temp;
  using ProgramPortsRig::window;

  // Held by shared pointer because `rounds` below takes it too. The hooks give fixed answers such
  // as "Ascent" and "host=visible", which a case can recognise as having come through the port.
  std::shared_ptr<ProgramDispatchPorts> dispatch = std::make_shared<ProgramDispatchPorts>(ProgramDispatchParts{
      .app = app,
      .display = display,
      .neighbours = neighbours,
      .auth = app::auth_session(),
      .debug_log = debug,
      .window = window,
      .http = http,
      .ui_match_context = [] { return ascent_context(); },
      .pattern_context = [] { return std::string("tends to peek early"); },
      .show_overlay_when_painted = [this] { ++overlay_shows; },
      .describe_card_window_state = [] { return std::optional<std::string>("host=visible"); }});
  /// Events emitted since the pass began.
  [[nodiscard]] std::size_t new_events(std::string_view name) const {
    // Starts at `event_mark` because the handle keeps its events for the whole test. With 0
    // everything counts; if the mark is set at 2 events, counting starts with the third.
    std::size_t n = 0;
    const auto events = app.events();
    for (std::size_t i = event_mark; i < events.size(); ++i) n += events[i].event == name ? 1 : 0;
    return n;
  }

  std::size_t event_mark = 0;
  capture::OcrClassTotals totals;
  test::FakeSystemSensors sensors;
  std::size_t ring_walked = 0;
  // The ring walk is a lambda that notes how many frames it was given and reports no finding, so
  // the routing can be checked without any recognition.
  ProgramRoundPorts rounds{{.dispatch = dispatch,
                            .ocr_totals = totals,
                            .sensors = sensors,
                            .ring_walk = [this](std::span<const detection::RingFrame> ring) {
                              ring_walked = ring.size();
                              return std::optional<std::string>();
                            }}};
};

// One port and the proof that a call got through. `prepare` sets the state behind the port
// directly and not through it, so it works for a closed port too; `call` uses the port. Either may
// be empty. Where `call` is empty, `reached` asks the port itself and judges the answer.
struct PortCase {
  const char* name;
  std::function<void(ProgramRoundPortsTest&)> prepare;
  std::function<void(ProgramRoundPortsTest&)> call;
  /// Whether the call reached what it stands for.
  std::function<bool(ProgramRoundPortsTest&)> reached;
};

// The cases run in this order on one fixture with no reset between them, and several expect a
// count of exactly 1. A new case must not emit another "round-feedback" or "error-toast", or add a
// second report row, ahead of the case that counts it.
const PortCase kDispatchCases[] = {
    {"emit_to goes to the application handle", {},
     [](auto& t) { t.dispatch->emit_to("main", "round-feedback", core::Json{{"round", 3}}); },
     [](auto& t) { return t.new_events("round-feedback") == 1; }},
    {"the overlay show goes to the display", {}, [](auto& t) { t.dispatch->show_overlay_when_painted(); },
     [](auto& t) { return t.overlay_shows == 1; }},
    {"the card window line comes from the display", {}, {},
     [](auto& t) { return t.dispatch->describe_card_window_state() == std::optional<std::string>("host=visible"); }},
    {"a round record goes to the report rows", {},
     [](auto& t) { t.dispatch->push_round_record(new_report_round(4, "3-1", 1)); },
     [](auto&) { return report_round_list().size() == 1; }},
    {"a card is counted in the window sensor", {}, [](auto& t) { t.dispatch->count_card_in_watch_health(); },
     [](auto& t) { return t.window.take_window_sensor_text().find("kart_teslim=1") != std::string::npos; }},
    {"a debug line goes to the watch's debug log", {},
     [](auto& t) { t.dispatch->write_debug_log_line("[AI:7] vision POST"); },
     [](auto& t) { return file_text(t.temp.path() / app::files::kDebugLog).find("[AI:7] vision POST") != std::string::npos; }},
    {"the token is the login session's", [](auto&) { (void)app::auth_session().update_auth_token(testing::kToken); }, {},
     [](auto& t) { return t.dispatch->access_token() == testing::kToken; }},
    {"watching is the session's flag", [](auto&) { session_state().watching.store(true); }, {},
     [](auto& t) { return t.dispatch->watching(); }},
    {"the match id is the report's", [](auto&) { MatchReportState::instance().set_match_id("m-42"); }, {},
     [](auto& t) { return t.dispatch->current_match_id() == "m-42"; }},
    {"the contexts come from the page's records", {}, {},
     [](auto& t) {
       return t.dispatch->ui_match_context().map == "Ascent" && t.dispatch->pattern_context() == "tends to peek early";
     }},
    {"the expiry claim is read from the stored token",
     [](auto&) { (void)app::auth_session().update_auth_token(testing::kToken); }, {},
     [](auto& t) { return t.dispatch->login_expiry_known(); }},
    {"an AI error becomes the error notice", {},
     [](auto& t) { t.dispatch->notify_ai_error(coach::Timeout{"slow"}); },
     [](auto& t) { return t.new_events("error-toast") == 1; }},
};

TEST_F(ProgramRoundPortsTest, DispatchPortsReachTheirRecordsWhileOpenAndNothingOnceClosed) {
  for (const PortCase& c : kDispatchCases) {
    SCOPED_TRACE(c.name);
    // Calling an empty std::function throws, so cases without a step are skipped here.
    if (c.prepare) c.prepare(*this);
    if (c.call) c.call(*this);
    EXPECT_TRUE(c.reached(*this));
  }
  // What is left of the open pass must not make the closed pass look quiet.
  testing::reset_watch_world();
  window.reset_for_test();
  debug.start_session(temp.path());
  overlay_shows = 0;
  // The events stay in the handle, so the mark moves to their end and the closed pass counts from
  // there.
  event_mark = app.events().size();
  dispatch->close();
  for (const PortCase& c : kDispatchCases) {
    SCOPED_TRACE(std::string("closed: ") + c.name);
    // The state is put in place again after the reset. A closed port thus has a token, a set flag
    // and a match id behind it and must still not pass them on.
    if (c.prepare) c.prepare(*this);
    if (c.call) c.call(*this);
    EXPECT_FALSE(c.reached(*this));
  }
  // Compares the total and not a name, so an event of a kind that no case looks for would show as
  // well.
  EXPECT_EQ(app.events().size(), event_mark);
  const coach::ServiceEndpoint endpoint = dispatch->service_endpoint();
  EXPECT_TRUE(endpoint.base_url.empty()) << "a closed port sends nothing";
  // Closing empties the base address but leaves the client pointer as it was, so a caller does not
  // meet a null client.
  EXPECT_EQ(endpoint.http, http.get());
}

TEST_F(ProgramRoundPortsTest, RoundPortsRouteEachCallToItsOwner) {
  std::optional<coach::RoundSnapshot> started;
  // The replacement drops the body it is given and answers true, so no thread runs. `started`
  // merely marks that it was called; it holds an empty snapshot and not the one passed in.
  coach::DispatchThreadStarter::instance().replace_for_test([&](coach::DispatchThreadStarter::Body) {
    started = coach::RoundSnapshot{};
    return true;
  });

  {
    SCOPED_TRACE("spawn_round_dispatch starts a dispatch thread");
    coach::RoundSnapshot snapshot;
    snapshot.round = 5;
    snapshot.dispatch_id = 9;
    EXPECT_TRUE(rounds.spawn_round_dispatch(snapshot));
    EXPECT_TRUE(started.has_value());
  }
  {
    SCOPED_TRACE("delivery is the dispatch ports");
    // The cast makes both sides pointers to the same base. Within an object that base may lie at
    // another address than the object itself.
    EXPECT_EQ(&rounds.delivery(), static_cast<coach::DeliveryPorts*>(dispatch.get()));
  }
  {
    SCOPED_TRACE("late results retitle the banner hold and the open report row");
    // Round 3 was closed with its result unknown at "1-1", and its report row is still open. The
    // win at "2 - 1" is queued after both exist; applying it must turn row and hold to "win", set
    // the lowest flag bit and replace the held score.
    report_round_list().push_round_record(new_report_round(3, "1-1", 2));
    coach::HeldRoundClose held;
    held.round = 3;
    held.result = "unknown";
    held.score = "1-1";
    coach::FeedbackSlots::instance().hold_round_close(held);
    detection::queue_score_confirmed_result(3, true, "2 - 1");
    rounds.apply_score_retro_results(1000);
    const auto rows = report_round_list().copy();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "win");
    const auto after = coach::FeedbackSlots::instance().held_close();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->result, "win");
    EXPECT_EQ(after->flags & 1u, 1u) << "the hold's won flag";
    EXPECT_EQ(after->score, "2 - 1");
    EXPECT_TRUE(rounds.late_results().pending().empty()) << "the entry found its row";
  }
  {
    SCOPED_TRACE("the between-match reset drops the results still waiting for a row");
    // The list holds a row for round 3 but none for round 7, so applying the queue leaves this
    // result pending. That gives the reset something to drop.
    detection::queue_score_confirmed_result(7, false, "2 - 5");
    rounds.apply_score_retro_results(2000);
    ASSERT_EQ(rounds.late_results().pending().size(), 1u);
    rounds.clear_late_results();
    EXPECT_TRUE(rounds.late_results().pending().empty());
  }
  {
    SCOPED_TRACE("the ring walk reads the buffered frames");
    // The content of the two frames plays no part; the number that arrives is what is checked.
    const detection::RingFrame ring[2]{};
    rounds.locate_death_by_ring_walk(ring);
    EXPECT_EQ(ring_walked, 2u);
  }
  {
    SCOPED_TRACE("recognition work goes to the health totals");
    capture::OcrClassStats tick{};
    // Entry 0 is the class printed as `skor`. Its count of 3 and its 412'000 microseconds, which
    // are 412 ms, appear as "skor:3/412ms".
    tick[0] = {.count = 3, .micros = 412'000};
    rounds.accumulate_ocr_classes(tick);
    EXPECT_NE(totals.take_health_stats().find("skor:3/412ms"), std::string::npos);
  }
  {
    SCOPED_TRACE("the process CPU since the tick head");
    // Sets by hand what the head of a tick would have noted. From 10'000 to 60'000 is 50'000 units
    // of 100 ns, which makes 5'000 microseconds or 5 ms.
    capture::tick_cpu_baseline().process_cpu = 10'000;
    sensors.process_cpu = 60'000;  // 100-ns units: 5 ms later
    EXPECT_EQ(rounds.process_cpu_ms_in_tick(), 5u);
    // With no reading there is nothing to subtract the baseline from, and the answer must be 0 and
    // not a figure left from the call before.
    sensors.process_cpu = std::nullopt;
    EXPECT_EQ(rounds.process_cpu_ms_in_tick(), 0u) << "an unreadable clock";
  }
}

TEST_F(ProgramRoundPortsTest, WithoutADisplayHookTheOverlayShowSaysSoOnceAndDoesNothing) {
  // The hooks for the overlay, the card window line and the contexts are left out and so are empty
  // functions. The port has to notice that before it calls one.
  ProgramDispatchPorts bare({.app = app,
                             .display = display,
                             .neighbours = neighbours,
                             .auth = app::auth_session(),
                             .debug_log = debug,
                             .window = window,
                             .http = http});
  // Called twice because the notice is due once per port: a line for every card would fill the
  // log.
  bare.show_overlay_when_painted();
  bare.show_overlay_when_painted();
  EXPECT_EQ(logs.count("overlay show not available in this build"), 1u);
  EXPECT_EQ(bare.describe_card_window_state(), std::nullopt);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(ProgramRoundPortsTest, SignOutsDetectionResetIsTheDetectionStepsOwn) {
  auto& statics = detection::detection_statics();
  // Phase and tick count get values that differ from those after a reset, so the checks below
  // cannot pass on an untouched state.
  statics.set_phase(detection::GameState::LiveRound);
  statics.tick_count.store(5);
  // A forced end still waiting for the detection step, as sign-out finds it.
  session_state().forced_end_marker.store(true);
  statics.force_end_requested.store(true);
  // Takes nothing from the fixture: it works on the same process-wide detection state that the
  // test has just filled.
  program::ProgramDetection detection_control;
  detection_control.reset_detection();
  EXPECT_EQ(statics.phase(), detection::GameState::QueueOrLobby);
  EXPECT_EQ(statics.tick_count.load(), 0u);
  EXPECT_TRUE(logs.contains("FULL RESET"));
  EXPECT_FALSE(statics.force_end_requested.load());
  EXPECT_FALSE(session_state().forced_end_marker.load()) << "the next match's end must not read as forced";
}

/// The program's watch over fakes of the platform: no game runs, no network.
class ProgramWatchStartTest : public ProgramPortsRig {
 protected:
  ProgramWatchStartTest() {
    folders.local_app_data = temp.path() / "local";
    folders.program_data = temp.path() / "programdata";
  }
  // Joins in the body, before any member goes, because a running watch thread still uses the fakes
  // and the program. It also covers a test that an ASSERT ended before its own stop.
  ~ProgramWatchStartTest() override { watch::WatchThreads::instance().stop_and_join_all(); }

  platform::linux_os::PosixFileAccess files_access;
  capture::test::FixedKnownFolders folders;
  test::FakeWindows windows;
  test::FakeProcesses processes;
  test::FakeRunner runner;
  capture::test::FakeWindowBackend window_backend;
  capture::test::FakeScreenBackend screen_backend;
  capture::test::FakeRegistry registry;
  test::FakeSystemSensors sensors;
  test::FakeDisplaySensors displays;
  ocr::test::FakeOcrBackend ocr;
  capture::HiddenCommands children{runner, [] { return false; }};
  services::PendingMatchStore store{[](std::string_view) {}};
  services::TelemetryUploader uploader{*http, [](std::string_view) {}, services::TelemetryUploadConfig{}};
  program::ProgramCapture capture{{.files = files_access,
                               .known_folders = folders,
                               .window_finder = windows,
                               .process_probe = processes,
                               .window_capture = window_backend,
                               .screen_capture = screen_backend,
                               .registry = registry}};
  // `init_persistence` opens nothing and answers false, so a test that needs the store opens it
  // itself. The three display hooks just count. They write to `hook_calls`, which is declared
  // below the program and destroyed before it, so no thread may still run by then.
  program::ProgramWatch program{{.sensors = sensors,
                             .displays = displays,
                             .window_finder = windows,
                             .process_probe = processes,
                             .ocr = ocr,
                             .registry = registry,
                             .raw_files = files,
                             .own_pid = 1},
                            {.app = app,
                             .neighbours = neighbours,
                             .capture = capture,
                             .auth = app::auth_session(),
                             .window_sensor = window,
                             .children = children,
                             .store = store,
                             .uploader = uploader,
                             .http = http,
                             .init_persistence = [](std::string_view) { return false; },
                             .data_dir = [this] { return temp.path(); },
                             .report_env = [this] { return coach::ReportCallEnv{coach::program_endpoint(*http), false, false}; },
                             .show_overlay_when_painted = [this] { ++hook_calls[kShowHook]; },
                             .raise_overlay_window = [this] { ++hook_calls[kRaiseHook]; },
                             .find_widget_window = [this] { ++hook_calls[kWidgetHook]; }}};

  // Places in `hook_calls`; the hook test uses them to say which counter a call should move.
  static constexpr std::size_t kShowHook = 0, kRaiseHook = 1, kWidgetHook = 2;
  /// Calls of the display and widget hooks handed to the program; the watch
  /// thread may make them too.
  std::array<std::atomic<int>, 3> hook_calls{};
};

TEST_F(ProgramWatchStartTest, TheCaptureSideFlagsTellWhichBackEndDeliveredTheLastFrame) {
  // No game window: window capture has nothing to capture, the screen paths answer.
  screen_backend.monitors = {capture::test::FakeScreenBackend::monitor(1, {0, 0, 1920, 1080})};
  capture.dxgi().arm();
  // No monitor is named, so the choice is left to the capture, and the fake back end has a single
  // one to offer.
  ASSERT_TRUE(capture.dxgi().init_dxgi_duplication(std::nullopt));
  struct Step {
    const char* name;
    bool duplication_fails;
    bool from_desktop_fallback;
  };
  // The order matters: the third step shows that the fallback flag describes the last frame and
  // does not stay set after the failure in the second.
  const Step steps[] = {
      {"duplication delivers", false, false},
      {"duplication fails, the screen grab delivers", true, true},
      {"duplication delivers again", false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Queues one failure for the next acquire. Steps that queue nothing get the fake's ordinary
    // frame.
    if (step.duplication_fails) screen_backend.acquires.push_back(fail("capture_dxgi_lost", "access lost"));
    // The list of grabs grows through all steps, so each step compares with its own start: the
    // differences are 0, 1 and 0.
    const std::size_t grabs_before = screen_backend.grabbed.size();
    auto frame = program.ports().capture_frame();
    ASSERT_TRUE(frame) << frame.error().detail;
    EXPECT_EQ(screen_backend.grabbed.size() - grabs_before, step.from_desktop_fallback ? 1u : 0u);
    const CaptureSideFlags flags = program.ports().capture_side_flags();
    EXPECT_FALSE(flags.from_window_capture);
    EXPECT_EQ(flags.from_desktop_fallback, step.from_desktop_fallback);
    EXPECT_EQ(flags.unfocused_answers, 0u);
    EXPECT_FALSE(flags.border_last_resort);
  }
}

TEST_F(ProgramWatchStartTest, TheKeptMatchInProgressGoesWithEveryBetweenMatchReset) {
  const auto db = temp.path() / "orvek.db";
  // Opened here because the fixture's `init_persistence` does not do it.
  ASSERT_TRUE(store.open_persistence(db));
  ASSERT_TRUE(program.ports().save_match_progress("owner", "m1", 3, "{}"));
  // A second connection to the same file, so the checks see what reached the database and not what
  // the store remembers.
  services::store_test::RawDb raw(db);
  EXPECT_EQ(raw.integer("SELECT round_count FROM match_progress WHERE match_id = 'm1'"), 3);

  program.ports().reset_between_matches("new-match-boundary");
  EXPECT_EQ(raw.integer("SELECT count(*) FROM match_progress"), 0);
}

TEST_F(ProgramWatchStartTest, TheLoopsDisplayHooksEachReachTheOneTheProgramHandedOver) {
  struct Case {
    const char* name;
    std::function<void(WatchPorts&, app::AppHandle&)> call;
    std::size_t hook;
  };
  const Case cases[] = {
      {"overlay show", [](WatchPorts& p, app::AppHandle& a) { p.show_overlay_when_painted(a); }, kShowHook},
      {"overlay raise above the game", [](WatchPorts& p, app::AppHandle&) { p.raise_overlay_window(); }, kRaiseHook},
      {"widget click-through pass", [](WatchPorts& p, app::AppHandle&) { p.find_widget_window(); }, kWidgetHook},
  };
  log::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three counters are compared, each against its value before the call. Exactly the
    // expected one may rise by 1 and the others by 0, which also catches two hooks handed over in
    // each other's place.
    std::array<int, 3> before{};
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = hook_calls[i].load();
    c.call(program.ports(), app);
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(hook_calls[i].load() - before[i], i == c.hook ? 1 : 0) << "hook " << i;
    }
  }
  EXPECT_FALSE(log.contains("not available in this build")) << "every hook is bound";
}

// The warm-up reaches the HTTP client, which the program drops right after
// its exit: the exit must stop and join a warm-up still waiting for its answer.
TEST_F(ProgramWatchStartTest, AWarmUpInFlightIsANamedThreadThatTheExitStopsAndJoins) {
  // Gives the warm-up an address to call. The fake client takes the request, so nothing leaves the
  // process.
  switches->set("ORVEK_SERVICE_URL", "http://127.0.0.1:9");
  // Has to be set before the start; otherwise the request fails at once and the thread may be gone
  // before the exit is tested.
  http->hold_until_stopped.store(true);
  capture::CaptureFrame frame{64, 36, {}};
  // The frame works out the buffer size from its own 64 by 36, so size and content agree before it
  // is moved into shared, read-only ownership.
  frame.rgba.assign(frame.expected_size(), 90);
  WarmUpRequest request{"Ascent", "Jett", std::string(testing::kToken), std::string("m-1"),
                        std::make_shared<const capture::CaptureFrame>(std::move(frame))};
  ASSERT_TRUE(program.ports().start_warm_up(std::move(request)));
  // Without this wait the stop could come before the thread has reached send(), and the test would
  // say nothing about a request in flight.
  ASSERT_TRUE(test_support::wait_until([&] { return http->held.load() == 1; }, kLoadedMachineCeiling))
      << "the warm-up request is on its way";
  EXPECT_EQ(threads_named("orvek-warmup"), 1u);
  EXPECT_EQ(WatchThreads::warm_ups().live_count(), 1u);

  program.stop();

  // A count of 1 means that the stop ended the wait. Had the exit sat through the ceiling, the
  // thread would be gone as well but the count would still be 0.
  EXPECT_EQ(http->cancelled.load(), 1) << "the stop abandoned the request";
  EXPECT_EQ(WatchThreads::warm_ups().live_count(), 0u);
  EXPECT_TRUE(threads_named_gone("orvek-warmup"));
}

TEST_F(ProgramWatchStartTest, StartRunsANamedWatchThreadThatTicksUntilTheStopAndTheExitJoinsIt) {
  // A joined thread can stay listed for a moment, and one left from an earlier test would upset
  // the count of exactly 1 below.
  ASSERT_TRUE(threads_named_gone("orvek-watch"));
  auto started = program.control().start_watching(app, std::string(testing::kToken), false);
  ASSERT_TRUE(started) << started.error().detail;
  EXPECT_EQ(*started, std::string(kWatchingStarted));
  EXPECT_EQ(WatchThreads::instance().live_count(), 1u);
  // The thread names itself as it begins.
  EXPECT_TRUE(test_support::wait_until([] { return threads_named("orvek-watch") == 1; }, kLoadedMachineCeiling));

  // Each tick asks whether the game runs; with no game window known that is
  // the process list. Step the program clock until a few ticks were seen.
  const int lists_before = processes.list_calls();
  EXPECT_TRUE(test_support::wait_until([&] {
    clock->advance(500ms);
    return processes.list_calls() >= lists_before + 3;
  }, kLoadedMachineCeiling)) << "the loop ticks on the program clock";
  EXPECT_TRUE(file_text(temp.path() / app::files::kDebugLog).find("[START_WATCHING] auth_token len=") !=
              std::string::npos);

  // The command clears the watching flag, while the join is left to `program.stop()`. That is why
  // the live count and the thread list are checked after the second call.
  auto stopped = program.control().stop_watching(app, std::string("button"));
  ASSERT_TRUE(stopped) << stopped.error().detail;
  EXPECT_FALSE(session_state().watching.load());
  program.stop();
  EXPECT_EQ(WatchThreads::instance().live_count(), 0u);
  EXPECT_TRUE(threads_named_gone("orvek-watch"));
  // The watch was ended twice, by the button and by the exit, yet the stop may be announced just
  // once.
  EXPECT_EQ(testing::stopped_events().size(), 1u);
}

// The player quits while a finished match's report is still on its way: the
// exit stops the post and joins the report thread at once, and the report
// stays queued without a lease for the next start's retry pass.
TEST_F(ProgramWatchStartTest, TheExitStopsAReportPostInFlightAndLeavesTheReportQueued) {
  // The report must be in a real queue before it is posted, as the end of the test reads it back
  // from there.
  ASSERT_TRUE(store.open_persistence(temp.path() / "orvek.db"));
  switches->set("ORVEK_SERVICE_URL", "http://127.0.0.1:9");
  http->hold_until_stopped.store(true);
  ASSERT_TRUE(app::auth_session().update_auth_token(testing::kToken));
  // Sets up a finished match for finalize_match(): confirmed, with 13 rounds scored "1 - 0" to "13
  // - 0", a match id, and the signed-in token under whose hash the report is looked up below.
  detection::detection_statics().match_confirmed.store(true);
  for (std::uint32_t r = 1; r <= 13; ++r) {
    report_round_list().push_round_record(new_report_round(r, fmt::format("{} - 0", r), 1));
  }
  MatchReportState::instance().set_match_id("m-1");
  // Returns once the post has been handed to a report thread, not when it is answered, so the test
  // thread is free to make the exit meet it halfway.
  ASSERT_EQ(program.ports().finalize_match(app, FinalizeRequest{}), FinalizeOutcome::Dispatched);
  ASSERT_TRUE(test_support::wait_until([&] { return http->held.load() == 1; }, kLoadedMachineCeiling))
      << "the report post is on its way";

  // Measured on the real clock because real blocking is the question. The 3 seconds lie far below
  // the 30 second ceiling of the fake client, so an exit that waited for the answer would fail
  // here.
  const auto begin = std::chrono::steady_clock::now();
  program.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3)) << "the exit does not wait";

  EXPECT_EQ(http->cancelled.load(), 1) << "the stop abandoned the post";
  EXPECT_EQ(WatchThreads::reports().live_count(), 0u);
  EXPECT_TRUE(threads_named_gone("orvek-report"));
  EXPECT_TRUE(store.held_leases().empty()) << "the lease is given back";
  // Reads the queue as a later retry pass would. Finding the row shows that it is neither deleted
  // nor put off to a later time.
  const auto due = store.fetch_due(10, services::user_hash_from_token(testing::kToken));
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u) << "the report waits for the next start";
  EXPECT_EQ(due->front().match_id, "m-1");
  // A post broken off by the exit is no failed report, so the player gets no such event.
  EXPECT_TRUE(app.events_named("match-report-failed").empty());
}

}  // namespace
}  // namespace orvek::watch
