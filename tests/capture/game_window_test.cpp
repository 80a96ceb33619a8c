/*
 * Drives GameWindowTracker through fake window and process lists, a test clock and a log capture,
 * so that each search, reuse and loss can be counted. Calls to find_game_window fill a cache with
 * a window and its pid; later calls check that pair before they list windows again.
 * is_game_running answers from the cached window while it exists and falls back to process looks
 * whose answers are reused for a limited time. The tests therefore assert call counts as much as
 * results, and most of them need a first successful find before they change the scene.
 */
#include "capture/game_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/probe_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"

namespace orvek::capture {
namespace {

using namespace std::chrono_literals;
using platform::TopLevelWindow;

constexpr std::uint32_t kShippingPid = 100;
constexpr std::uint32_t kLauncherPid = 200;
constexpr std::uint32_t kLookalikePid = 300;
constexpr std::uint32_t kBrowserPid = 400;
constexpr std::uint32_t kUpperCasePid = 500;

// Builds a visible window that is not minimised, with its origin at 0,0. Tests that need another
// state change the flags on the returned copy.
TopLevelWindow window(platform::WindowId id, std::uint32_t pid, int width = 1920, int height = 1080) {
  return TopLevelWindow{id, pid, {0, 0, width, height}, true, false, "VALORANT"};
}

class GameWindowTest : public testing::Test {
 protected:
  GameWindowTest() {
    processes_.set({
        {kShippingPid, kLauncherPid, 0, 0, "VALORANT-Win64-Shipping.exe"},
        {kLauncherPid, 1, 0, 0, "VALORANT.exe"},
        {kLookalikePid, 1, 0, 0, "notvalorant.exe"},
        {kBrowserPid, 1, 0, 0, "chrome.exe"},
        {kUpperCasePid, 1, 0, 0, "VALORANT-WIN64-SHIPPING.EXE"},
    });
    // Counts losses, so tests can tell a window that vanished from one that was merely replaced or
    // minimised.
    tracker_.set_window_lost_listener([this] { ++windows_lost_; });
  }

  void minimise(platform::WindowId id) {
    windows_.update(id, [](TopLevelWindow& w) { w.is_minimised = true; });
  }
  void restore(platform::WindowId id) {
    windows_.update(id, [](TopLevelWindow& w) { w.is_minimised = false; });
  }
  void only_processes(std::vector<platform::ProcessRecord> processes) { processes_.set(std::move(processes)); }

  // Members are built in this order and destroyed in reverse, so the clock, the log and both fakes
  // exist before the tracker that refers to them and outlive it.
  core::ScopedTestClock clock_;
  log::LogCapture log_;
  test::FakeWindows windows_;
  test::FakeProcesses processes_;
  GameWindowTracker tracker_{windows_, processes_};
  int windows_lost_ = 0;
};

TEST_F(GameWindowTest, PicksTheLargestVisibleWindowOfAGameProcess) {
  auto minimised = window(0x30, kShippingPid, 2560, 1440);
  minimised.is_minimised = true;
  auto hidden = window(0x31, kShippingPid, 2560, 1440);
  hidden.is_visible = false;
  struct Case {
    const char* name;
    std::vector<TopLevelWindow> windows;
    GameWindowAnswer expected;
  };
  // The size limit lies between 299 x 300 = 89700 and 300 x 300 = 90000 pixels. In the negative
  // case the plain product -1920 x -1080 = 2073600 would pass that limit, so the sign of the sides
  // has to be checked as well. For equal areas the window listed first wins.
  const Case cases[] = {
      {"the larger of two game windows",
       {window(0x10, kShippingPid, 400, 300), window(0x11, kShippingPid, 1920, 1080)},
       {WindowSearch::Found, 0x11}},
      {"89700 pixels never count", {window(0x12, kShippingPid, 299, 300)}, {WindowSearch::None, 0}},
      {"90000 pixels do", {window(0x13, kLauncherPid, 300, 300)}, {WindowSearch::Found, 0x13}},
      {"of equal windows the top one", {window(0x14, kShippingPid), window(0x15, kLauncherPid)},
       {WindowSearch::Found, 0x14}},
      {"a name that only ends like the game is not the game",
       {window(0x16, kLookalikePid, 3840, 2160), window(0x17, kBrowserPid, 3840, 2160)}, {WindowSearch::None, 0}},
      {"letter case of the image name does not matter", {window(0x18, kUpperCasePid)}, {WindowSearch::Found, 0x18}},
      {"minimised and hidden windows are skipped", {minimised, hidden, window(0x19, kShippingPid, 800, 600)},
       {WindowSearch::Found, 0x19}},
      {"a window without a process or with an unknown one", {window(0x1a, 0), window(0x1b, 999)},
       {WindowSearch::None, 0}},
      {"a negative size is no area", {window(0x1c, kShippingPid, -1920, -1080)}, {WindowSearch::None, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must start without a cached window. A leftover one would send the call through the
    // cache check and its loss handling before the search under test.
    tracker_.reset_for_test();
    windows_.set(c.windows);
    EXPECT_EQ(tracker_.find_game_window(), c.expected);
  }
}

TEST_F(GameWindowTest, CachesTheFoundWindowAndItsProcess) {
  windows_.set({window(0x1a2b, kShippingPid)});
  EXPECT_EQ(tracker_.find_game_window(), (GameWindowAnswer{WindowSearch::Found, 0x1a2b}));
  EXPECT_TRUE(log_.contains("[CAPTURE] Valorant HWND located: 0x1a2b"));
  EXPECT_EQ(tracker_.cached_window(), (CachedGameWindow{0x1a2b, kShippingPid}));

  for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(tracker_.find_game_window().window, 0x1a2bu);
  EXPECT_EQ(windows_.list_calls(), 1) << "a live cached window needs no search";
  EXPECT_EQ(log_.count("HWND located"), 1u);
}

TEST_F(GameWindowTest, MinimisedSpellKeepsTheWindowAndSearchesAtMostEveryFiveSeconds) {
  windows_.set({window(0x40, kShippingPid)});
  ASSERT_EQ(tracker_.find_game_window().state, WindowSearch::Found);
  minimise(0x40);

  // Ticks at 0, 1000, ..., 4999 ms and then 5000 ms after the first minimised one.
  const std::chrono::milliseconds steps[] = {0ms, 1000ms, 1000ms, 1000ms, 1000ms, 999ms, 1ms, 4999ms, 1ms};
  // The count is 1 after the setup, and the first minimised tick searches at once, giving 2. At
  // 4999 ms it is still 2, at 5000 ms it becomes 3. The next interval runs from that search: 9999
  // ms gives 3 and 10000 ms gives 4. Each search finds no usable window, so the minimised one
  // stays the answer.
  const int searches_after[] = {2, 2, 2, 2, 2, 2, 3, 3, 4};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    clock_->advance(steps[i]);
    EXPECT_EQ(tracker_.find_game_window(), (GameWindowAnswer{WindowSearch::Minimised, 0x40}));
    EXPECT_EQ(windows_.list_calls(), searches_after[i]);
  }
  EXPECT_EQ(log_.count("[CAPTURE] Valorant penceresi simge durumunda (IsIconic) — HWND önbelleği korunuyor, "
                       "ekran-tabanlı yakalama atlanacak"),
            1u);

  restore(0x40);
  // Two calls after the restore, but the return is logged once: the second call is an ordinary
  // cache hit.
  EXPECT_EQ(tracker_.find_game_window(), (GameWindowAnswer{WindowSearch::Found, 0x40}));
  EXPECT_EQ(tracker_.find_game_window(), (GameWindowAnswer{WindowSearch::Found, 0x40}));
  EXPECT_EQ(log_.count("[CAPTURE] Valorant penceresi simge durumundan döndü — aynı HWND 0x40 (önbellek korunmuştu)"), 1u);

  minimise(0x40);
  (void)tracker_.find_game_window();
  EXPECT_EQ(log_.count("simge durumunda (IsIconic)"), 2u) << "a new spell logs again";
}

TEST_F(GameWindowTest, AnotherGameWindowReplacesAMinimisedOne) {
  windows_.set({window(0x50, kLauncherPid)});
  ASSERT_EQ(tracker_.find_game_window().window, 0x50u);
  minimise(0x50);
  ASSERT_EQ(tracker_.find_game_window().state, WindowSearch::Minimised);

  windows_.set({[] {
                  // window() builds a restored window, so the flag has to be set again. Otherwise
                  // 0x50 would count as live and be returned from the cache without a search.
                  auto w = window(0x50, kLauncherPid);
                  w.is_minimised = true;
                  return w;
                }(),
                window(0x51, kShippingPid)});
  // The minimised call above has already searched, so the new window can be noticed only once the
  // five seconds have passed.
  clock_->advance(5s);
  EXPECT_EQ(tracker_.find_game_window(), (GameWindowAnswer{WindowSearch::Found, 0x51}));
  EXPECT_TRUE(log_.contains("[CAPTURE] önbellekteki Valorant penceresi 0x50 simge durumunda ama başka geçerli "
                            "Valorant penceresi var → 0x51"));
  EXPECT_EQ(tracker_.cached_window(), (CachedGameWindow{0x51, kShippingPid}));
  EXPECT_EQ(windows_lost_, 0) << "a replaced window was not lost";
}

TEST_F(GameWindowTest, AHandleTakenOverByAnotherProcessIsGoneAndSearchedAgainAtOnce) {
  windows_.set({window(0x60, kShippingPid)});
  ASSERT_EQ(tracker_.find_game_window().window, 0x60u);

  // The handle 0x60 still exists but now belongs to pid 400 instead of the cached 100. Window
  // systems may reuse handles, so the existence of a handle alone does not prove it is the same
  // window. Unlike a replaced minimised window, this one counts as lost, although the same call
  // already finds 0x61.
  windows_.set({window(0x60, kBrowserPid), window(0x61, kLauncherPid)});
  EXPECT_EQ(tracker_.find_game_window(), (GameWindowAnswer{WindowSearch::Found, 0x61}));
  EXPECT_EQ(log_.count("[CAPTURE] önbellekli HWND 0x60 artık aynı sürecin değil (pid 400 != 100) — yeniden aranıyor"),
            1u);
  EXPECT_EQ(windows_lost_, 1);
  EXPECT_EQ(tracker_.cached_window(), (CachedGameWindow{0x61, kLauncherPid}));
}

TEST_F(GameWindowTest, ADestroyedWindowEmptiesTheCache) {
  windows_.set({window(0x70, kShippingPid)});
  ASSERT_EQ(tracker_.find_game_window().window, 0x70u);
  windows_.remove(0x70);
  EXPECT_EQ(tracker_.find_game_window(), (GameWindowAnswer{WindowSearch::None, 0}));
  EXPECT_EQ(tracker_.cached_window(), CachedGameWindow{});
  EXPECT_EQ(windows_lost_, 1);
  (void)tracker_.find_game_window();
  EXPECT_EQ(windows_lost_, 1) << "lost once, not on every later search";
}

TEST_F(GameWindowTest, ALiveOrMinimisedWindowAnswersRunningWithoutAProcessLook) {
  windows_.set({window(0x80, kShippingPid)});
  ASSERT_EQ(tracker_.find_game_window().window, 0x80u);
  only_processes({});  // the window alone is enough
  EXPECT_TRUE(tracker_.is_game_running());
  minimise(0x80);
  EXPECT_TRUE(tracker_.is_game_running());
  EXPECT_EQ(processes_.list_calls(), 0);
  EXPECT_EQ(windows_.list_calls(), 1) << "is_game_running never searches the window list";
}

// One look lists the processes twice when the first name is not found, once per name, which is why
// the first call after the loss costs two list calls. The loss also starts the 30 second spell in
// which answers are reused for 3 seconds instead of 15.
TEST_F(GameWindowTest, ProcessAnswersAreReusedThreeSecondsAfterALossThenFifteen) {
  windows_.set({window(0x90, kShippingPid)});
  ASSERT_EQ(tracker_.find_game_window().window, 0x90u);
  windows_.remove(0x90);
  only_processes({});

  EXPECT_FALSE(tracker_.is_game_running());
  EXPECT_EQ(processes_.list_calls(), 2) << "checked in the same call that saw the window gone, both names";
  EXPECT_EQ(windows_lost_, 1);

  // Seconds after the previous call, and whether that call looks again.
  struct Step {
    std::chrono::seconds after;
    bool looks;
  };
  // The last row shows the switch. The look at t = 29 is 1 s old at t = 30 and 14 s old at t = 43,
  // where the short rule would have looked again; at t = 44 it reaches 15 s and is replaced.
  const Step steps[] = {
      {1s, false}, {1s, false}, {1s, true},    // 3 s reuse during the first 30 s
      {2s, false}, {1s, true},  {3s, true},    // t = 9
      {20s, true},                             // t = 29: still the short spell
      {1s, false}, {13s, false}, {1s, true},   // t = 30 on: 15 s reuse
  };
  int calls = processes_.list_calls();
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    clock_->advance(steps[i].after);
    EXPECT_FALSE(tracker_.is_game_running());
    const int now = processes_.list_calls();
    EXPECT_EQ(now > calls, steps[i].looks);
    calls = now;
  }
}

TEST_F(GameWindowTest, ProcessCheckNamesAndLines) {
  constexpr std::string_view kParentLine = "[VALORANT-CHECK] parent VALORANT.exe yok — Shipping.exe ile bulundu";
  constexpr std::string_view kNeitherLine = "[VALORANT-CHECK] iki süreç adı da bulunamadı";
  struct Case {
    const char* name;
    std::vector<platform::ProcessRecord> processes;
    bool running;
    std::size_t parent_lines;
    std::size_t neither_lines;
  };
  // The launcher name is enough by itself and logs nothing. The parent line marks the case where
  // just the second name matched. Names must match as a whole: the ".bak" entry begins with the
  // game's image name and still does not count.
  const Case cases[] = {
      {"launcher runs", {{1, 0, 0, 0, "VALORANT.exe"}}, true, 0, 0},
      {"only the game process runs", {{2, 0, 0, 0, "VALORANT-Win64-Shipping.exe"}}, true, 1, 0},
      {"neither", {{3, 0, 0, 0, "notvalorant.exe"}, {4, 0, 0, 0, "VALORANT-Win64-Shipping.exe.bak"}}, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock does not move between cases, so without the reset the answer of the previous case
    // would be reused and no look would happen.
    tracker_.reset_for_test();
    log_.clear();
    only_processes(c.processes);
    EXPECT_EQ(tracker_.is_game_running(), c.running);
    EXPECT_EQ(log_.count(kParentLine), c.parent_lines);
    EXPECT_EQ(log_.count(kNeitherLine), c.neither_lines);
  }
}

TEST_F(GameWindowTest, AFailedProcessLookKeepsTheLastAnswer) {
  windows_.set({window(0xa0, kShippingPid)});
  ASSERT_EQ(tracker_.find_game_window().window, 0xa0u);
  // This answer comes from the live window, without a process look, and it is the one that the
  // failed looks below have to preserve.
  ASSERT_TRUE(tracker_.is_game_running());

  windows_.remove(0xa0);
  // From here on process lists fail until fail_lists(0) below.
  processes_.fail_lists(-1);
  EXPECT_TRUE(tracker_.is_game_running()) << "a failed look must not end a live match";
  EXPECT_EQ(log_.count("[VALORANT-CHECK] tasklist failed: process_list_failed: scripted"), 2u) << "one line per failed look";
  EXPECT_TRUE(log_.contains("keeping the last answer"));
  EXPECT_FALSE(log_.contains("iki süreç adı"));

  clock_->advance(1s);
  EXPECT_TRUE(tracker_.is_game_running()) << "the kept answer is reused like a real one";
  EXPECT_EQ(processes_.list_calls(), 2);

  processes_.fail_lists(0);
  only_processes({});
  // The kept answer was stamped at t = 0. It is reused at t = 1 and is 4 s old here, past the 3 s
  // reuse, so a new look takes place.
  clock_->advance(3s);
  EXPECT_FALSE(tracker_.is_game_running()) << "the next good look decides";
}

TEST_F(GameWindowTest, OneFailedNameIsNotAnAnswer) {
  struct Case {
    const char* name;
    int failures;  // of the next list calls
    std::vector<platform::ProcessRecord> processes;
    ProcessCheck expected;
  };
  // A match under either name outweighs a failure, and a failure outweighs a miss: NotFound needs
  // two lists that were really read. Otherwise one failed list could pass for the end of the game.
  const Case cases[] = {
      {"first fails, second not found", 1, {}, ProcessCheck::Failed},
      {"first fails, second found", 1, {{2, 0, 0, 0, "VALORANT-Win64-Shipping.exe"}}, ProcessCheck::Found},
      {"both fail", 2, {}, ProcessCheck::Failed},
      {"both answer", 0, {}, ProcessCheck::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    only_processes(c.processes);
    processes_.fail_lists(c.failures);
    // The check looks afresh on each call. The loop neither resets the tracker nor moves the
    // clock, yet each case gets its own result.
    EXPECT_EQ(tracker_.check_game_processes(), c.expected);
  }
  EXPECT_FALSE(tracker_.is_game_running()) << "with no earlier answer a failure reads as not running";
}

TEST_F(GameWindowTest, AnUnreadableClockOnlyShortensTheReuse) {
  // Moves the wall clock back by its own current value, which puts it at exactly 0, the reading
  // that stands for no usable time. Two calls with two names each then make the four list calls
  // expected below.
  clock_->jump_wall(-std::chrono::milliseconds(clock_->wall_clock_ms()));
  ASSERT_EQ(core::wall_clock_ms(), 0);
  only_processes({});
  EXPECT_FALSE(tracker_.is_game_running());
  EXPECT_FALSE(tracker_.is_game_running());
  EXPECT_EQ(processes_.list_calls(), 4) << "no stamp to reuse, so every call looks";
}

TEST_F(GameWindowTest, SharedBetweenThreads) {
  windows_.set({window(0xb0, kShippingPid)});
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::jthread flipper([&] {
    for (int i = 0; i < 20000; ++i) {
      // The rounds rotate through three scenes: a game window whose handle varies from 0xb0 to
      // 0xb6, no window at all, and a browser window. The tracker thus keeps finding, losing and
      // refusing windows while two threads call it.
      if (i % 3 == 0) windows_.set({window(0xb0 + static_cast<platform::WindowId>(i % 7), kShippingPid)});
      if (i % 3 == 1) windows_.set({});
      if (i % 3 == 2) windows_.set({window(0xc0, kBrowserPid)});
    }
    stop = true;
  });
  std::jthread other([&] {
    while (!stop) (void)tracker_.is_game_running();
  });
  while (!stop) {
    const auto answer = tracker_.find_game_window();
    // The other thread may change the cache between these two calls, so answer and cached are not
    // compared with each other. Each is checked by itself: None must carry window 0, and a cached
    // window must have the game's pid, never that of the browser.
    const auto cached = tracker_.cached_window();
    if (answer.state == WindowSearch::None && answer.window != 0) ++wrong;
    if (cached.window != 0 && cached.pid != kShippingPid) ++wrong;
  }
  flipper.join();
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvek::capture
