// Under a real X server (the display label runs these under Xvfb): the window
// finder and the game checks against tools/fake_game started under the game's
// executable name.
#include "platform/linux/x11_window_finder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "capture/game_window.h"
#include "core/log_backend.h"
#include "platform/linux/proc_process_probe.h"
#include "platform/linux/stand_in.h"
#include "platform/linux/x11_kept_pixels.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvek::platform::linux_os {
namespace {

using namespace std::chrono_literals;

// Other tests may run their own stand-in games on the same display and
// machine at the same time; these views show only what this test started.
class OwnProcesses final : public ProcessProbe {
 public:
  // The set is held by reference, so a process started after this view was made still shows up.
  // The set must outlive the view.
  OwnProcesses(ProcessProbe& real, const std::set<std::uint64_t>& pids) : real_(real), pids_(pids) {}
  Result<std::vector<ProcessRecord>> list_processes() override {
    auto listed = real_.list_processes();
    // Only the listing is filtered; the lookups by pid below go to the real probe unchanged. A
    // failed listing is passed on as it is.
    if (listed) std::erase_if(*listed, [&](const ProcessRecord& p) { return !pids_.contains(p.pid); });
    return listed;
  }
  Result<std::string> image_name(std::uint64_t pid) override { return real_.image_name(pid); }
  Result<std::int64_t> own_cpu_time() override { return real_.own_cpu_time(); }
  Result<std::uint32_t> kill_processes_named(std::string_view) override { return fail("process_list_failed"); }

 private:
  ProcessProbe& real_;
  const std::set<std::uint64_t>& pids_;
};

class OwnWindows final : public WindowFinder {
 public:
  // Works on the same shared set as the process view, so a tracker given both sees windows and
  // processes that belong together.
  OwnWindows(WindowFinder& real, const std::set<std::uint64_t>& pids) : real_(real), pids_(pids) {}
  Result<std::vector<TopLevelWindow>> list_windows() override {
    auto listed = real_.list_windows();
    if (listed) std::erase_if(*listed, [&](const TopLevelWindow& w) { return !pids_.contains(w.pid); });
    return listed;
  }
  Result<WindowStatus> window_status(WindowId window) override { return real_.window_status(window); }
  // Not filtered: the answer may be another test's window.
  Result<WindowId> foreground_window() override { return real_.foreground_window(); }
  Result<Rect> client_rect_on_screen(WindowId window) override { return real_.client_rect_on_screen(window); }

 private:
  WindowFinder& real_;
  const std::set<std::uint64_t>& pids_;
};

// Ceilings only a stuck window system reaches: a full parallel run on a
// loaded machine has needed more than 10 s for a window to appear.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
  return test_support::wait_until(condition, limit, 10ms);
}

// Uses two connections to one display: finder_ is the code under test, while connection_ plays the
// part of the window manager and reads back properties and pixels. Keeping them apart means a
// change must really reach the server before the finder can see it.
class FakeGameTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the display label runs under Xvfb)";
    // A bare Xvfb resets itself when its last client leaves (the previous
    // test's); connections are refused until the reset is done.
    auto opened = X11WindowFinder::open();
    if (!opened) {
      test_support::wait_until(
          [&] {
            opened = X11WindowFinder::open();
            return opened.has_value();
          },
          60s, 50ms);
    }
    ASSERT_TRUE(opened) << describe(opened.error());
    finder_ = std::move(*opened);
    // xcb_connect does not return null on failure; the error has to be asked for, and even a
    // failed connection must be disconnected, which TearDown does.
    connection_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there may be no connection yet.
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  /// Starts the fake game under `argv0` and answers its window once it is mapped.
  WindowId start_game(const std::string& argv0, std::vector<std::string> args = {"--size", "640x480"}) {
    game_ = std::make_unique<test::StandIn>(ORVEK_FAKE_GAME_PATH, argv0, args, true);
    // Registered before waiting for the window, so the filtered views include the game from the
    // start.
    pids_.insert(static_cast<std::uint64_t>(game_->pid()));
    const auto line = game_->read_line(60s);
    // A timeout or any other line gives 0, which the tests treat as a failed start. The offset 6
    // skips "ready " and leaves the 0x prefix, which strtoull accepts in base 16: "ready 0x400001"
    // gives 4194305.
    if (!line || line->rfind("ready 0x", 0) != 0) return 0;
    return std::strtoull(line->c_str() + 6, nullptr, 16);
  }

  // Asks for something that has a reply and waits for it. That flushes the buffered requests, and
  // as the server handles one connection's requests in order, the earlier ones have been carried
  // out when the reply arrives.
  void round_trip() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  std::uint32_t atom(const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. A failed request gives 0,
    // which is no valid atom.
    const auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    auto* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const std::uint32_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
  }

  /// Sets (or with no value removes) a one-word property, as a window manager would.
  void set_property(WindowId window, const char* name, std::uint32_t type, std::optional<std::uint32_t> value) {
    const auto id = static_cast<xcb_window_t>(window);
    if (value) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, atom(name), type, 32, 1, &*value);
    } else {
      xcb_delete_property(connection_, id, atom(name));
    }
    // Makes the change visible to the finder's connection before the caller goes on.
    round_trip();
  }

  /// The values of a CARDINAL property, empty when it is not set.
  std::vector<std::uint32_t> cardinals(WindowId window, const char* name) {
    // Reads at most 16 words, and only if the property has the CARDINAL type; with another type
    // the reply carries no values.
    const auto cookie = xcb_get_property(connection_, 0, static_cast<xcb_window_t>(window), atom(name),
                                         XCB_ATOM_CARDINAL, 0, 16);
    auto* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    std::vector<std::uint32_t> values;
    // A property that is not set comes back with format 0 and so gives an empty list.
    if (reply != nullptr && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      // The length is in bytes: two values are 8 bytes, and 8 / 4 = 2.
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  std::unique_ptr<X11WindowFinder> finder_;
  xcb_connection_t* connection_ = nullptr;
  std::unique_ptr<test::StandIn> game_;
  std::set<std::uint64_t> pids_;
};

TEST_F(FakeGameTest, TheGameWindowIsFoundByTitleWithItsProcess) {
  const WindowId window = start_game("VALORANT-Win64-Shipping.exe");
  ASSERT_NE(window, 0u);

  const auto listed = finder_->list_windows();
  ASSERT_TRUE(listed) << describe(listed.error());
  // The title alone is not enough, because tests running alongside may show windows with the same
  // one; the pid picks out this test's game.
  const auto titled = std::find_if(listed->begin(), listed->end(), [&](const TopLevelWindow& w) {
    return w.title == "VALORANT" && w.pid == static_cast<std::uint32_t>(game_->pid());
  });
  ASSERT_NE(titled, listed->end());
  EXPECT_EQ(titled->id, window);
  EXPECT_EQ(titled->rect, (Rect{0, 0, 640, 480}));
  EXPECT_TRUE(titled->is_visible);
  EXPECT_FALSE(titled->is_minimised);

  ProcProcessProbe real_processes;
  OwnProcesses processes(real_processes, pids_);
  OwnWindows windows(*finder_, pids_);
  capture::GameWindowTracker tracker(windows, processes);
  EXPECT_EQ(tracker.find_game_window(), (capture::GameWindowAnswer{capture::WindowSearch::Found, window}));
  EXPECT_EQ(tracker.cached_window().pid, static_cast<std::uint32_t>(game_->pid()));
  EXPECT_TRUE(tracker.is_game_running());

  EXPECT_EQ(finder_->client_rect_on_screen(window).value_or(Rect{}), (Rect{0, 0, 640, 480}));
  // Sets the focus directly, so the test needs no window manager to make the game the foreground
  // window.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, static_cast<xcb_window_t>(window), XCB_CURRENT_TIME);
  round_trip();
  EXPECT_EQ(finder_->foreground_window().value_or(0), window);
}

TEST_F(FakeGameTest, MinimisingAndClosingAreSeen) {
  const WindowId window = start_game("VALORANT.exe");
  ASSERT_NE(window, 0u);
  ProcProcessProbe real_processes;
  OwnProcesses processes(real_processes, pids_);
  OwnWindows windows(*finder_, pids_);
  capture::GameWindowTracker tracker(windows, processes);
  // The game has to be found once while visible, so the checks below start from a tracker that
  // already knows the window.
  ASSERT_EQ(tracker.find_game_window().state, capture::WindowSearch::Found);

  const auto id = static_cast<xcb_window_t>(window);
  const std::uint32_t hidden = atom("_NET_WM_STATE_HIDDEN");
  const std::uint32_t wm_state = atom("WM_STATE");
  // One way a window can be minimised, with the step that undoes it.
  struct Way {
    const char* name;
    std::function<void()> minimise;
    std::function<void()> restore;
  };
  // Each entry uses a different signal. WM_STATE is both the name and the type of its property,
  // and by the ICCCM convention 3 is iconic and 1 normal. _NET_WM_STATE holds a list of atoms, so
  // removing the property clears the hidden state.
  const Way ways[] = {
      {"unmapped", [&] { xcb_unmap_window(connection_, id); round_trip(); },
       [&] { xcb_map_window(connection_, id); round_trip(); }},
      {"iconic state", [&] { set_property(window, "WM_STATE", wm_state, 3); },
       [&] { set_property(window, "WM_STATE", wm_state, 1); }},
      {"hidden state", [&] { set_property(window, "_NET_WM_STATE", XCB_ATOM_ATOM, hidden); },
       [&] { set_property(window, "_NET_WM_STATE", XCB_ATOM_ATOM, std::nullopt); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.minimise();
    EXPECT_EQ(tracker.find_game_window(), (capture::GameWindowAnswer{capture::WindowSearch::Minimised, window}));
    EXPECT_TRUE(tracker.is_game_running()) << "a minimised game still runs";
    // Undone before the next entry, so each way is tested on its own.
    way.restore();
    EXPECT_EQ(tracker.find_game_window(), (capture::GameWindowAnswer{capture::WindowSearch::Found, window}));
  }

  game_->stop(SIGTERM);
  // A failed query counts as still existing, so an error cannot end the wait early. Waiting is
  // needed because the server removes the window only once it notices that the game's connection
  // has closed.
  ASSERT_TRUE(eventually([&] { return !finder_->window_status(window).value_or(WindowStatus{true}).exists; }));
  EXPECT_FALSE(tracker.is_game_running()) << "window gone and no game process left";
  EXPECT_EQ(tracker.find_game_window(), (capture::GameWindowAnswer{capture::WindowSearch::None, 0}));
}

TEST_F(FakeGameTest, ADestroyedWindowIsNotAnError) {
  const WindowId window = start_game("VALORANT.exe");
  ASSERT_NE(window, 0u);
  // SIGKILL leaves the game no chance to close its window; the server destroys it when the
  // connection drops.
  game_->stop(SIGKILL);
  ASSERT_TRUE(eventually([&] { return !finder_->window_status(window).value_or(WindowStatus{true}).exists; }));
  EXPECT_TRUE(finder_->list_windows()) << "listing copes with windows that vanish";
  // Asking for the rectangle of a window that is gone must come back as a failed result, while the
  // listing above still succeeds.
  EXPECT_FALSE(finder_->client_rect_on_screen(window));
}

TEST_F(FakeGameTest, ShowsItsFramesOnePerSignal) {
  test::TempDir dir;
  // Writes a 400×300 image of one opaque colour and returns its path, so a single pixel is enough
  // to tell which frame is shown.
  const auto write_png = [&](const char* name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgba(400 * 300 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = 255;
    }
    const std::string path = (dir / name).string();
    EXPECT_NE(stbi_write_png(path.c_str(), 400, 300, 4, rgba.data(), 400 * 4), 0);
    return path;
  };
  const WindowId window = start_game("fake-game-frames", {write_png("a.png", 200, 20, 30), write_png("b.png", 10, 40, 220)});
  ASSERT_NE(window, 0u);

  // Windows of tests running beside this one may cover the game's at any
  // moment, and a covered window's pixels read back as whatever covers it.
  // Redirected, the window keeps its own pixels; the exposure makes the game
  // draw its frame into them. The cover is here so the test shows that.
  test::KeptPixels kept(window);
  ASSERT_TRUE(kept.is_redirected());

  const auto pixel = [&] {
    // Reads one pixel at (10, 10) with all planes. A missing or short reply leaves the value 0,
    // which matches neither frame, and the mask at the end drops the padding byte.
    const auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(window), 10, 10, 1,
                                      1, ~0u);
    auto* reply = xcb_get_image_reply(connection_, cookie, nullptr);
    std::uint32_t value = 0;
    if (reply != nullptr && xcb_get_image_data_length(reply) >= 4) std::memcpy(&value, xcb_get_image_data(reply), 4);
    std::free(reply);
    return value & 0xffffffu;
  };
  // The game sets its step property after drawing the step's frame.
  const auto wait_for_step = [&](std::uint32_t shown, std::uint32_t steps) {
    // The property holds the index of the frame shown and the number of steps taken. Because it is
    // set after drawing, the pixel can be read once without polling when this returns true.
    const std::vector<std::uint32_t> wanted{shown, steps};
    return eventually([&] { return cardinals(window, "ORVEK_FAKE_GAME_FRAME") == wanted; });
  };
  // The first frame, (200, 20, 30), reads as 0xc8141e. It is polled because the game answers the
  // exposure in its own time.
  EXPECT_TRUE(eventually([&] { return pixel() == 0xc8141eu; })) << std::hex << pixel();

  game_->signal(SIGUSR1);
  ASSERT_TRUE(wait_for_step(1, 1));
  EXPECT_EQ(pixel(), 0x0a28dcu);

  // Sent only after the first step was seen, because pending signals of the same kind merge and
  // two at once could count as one. The index stays at 1, the last of the two frames, while the
  // step count rises to 2.
  game_->signal(SIGUSR1);
  ASSERT_TRUE(wait_for_step(1, 2));
  EXPECT_EQ(pixel(), 0x0a28dcu) << "the last frame stays";
}

}  // namespace
}  // namespace orvek::platform::linux_os
