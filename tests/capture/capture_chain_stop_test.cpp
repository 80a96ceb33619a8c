// Stops from another thread while the watch thread captures: the stop and
// sign-out paths tear window capture and duplication down beside a tick.
// Built to be run under the thread sanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/capture_chain_rig.h"
#include "core/thread.h"

namespace orvek::capture {
namespace {

using platform::PixelSize;

constexpr PixelSize kWindowSize{64, 32};
// Differs from the 90 of the duplication and the 40 of the screen grab below, so a frame's first
// byte names its back end.
constexpr std::uint8_t kShade = 120;

// Fills all four bytes of each pixel, alpha included, with `shade`. The width is widened to
// `std::size_t` first, so the product is not computed in 32 bits.
platform::RgbaImage solid_image(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  return platform::RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, shade)};
}

// Back ends whose every read delivers a new image and whose bookkeeping is
// atomic, since objects are created on the watch thread and may be destroyed
// on the stopping one.
class SteadyFrame final : public platform::WindowFrame {
 public:
  [[nodiscard]] PixelSize buffer_size() const override { return kWindowSize; }
  [[nodiscard]] PixelSize content_size() const override { return kWindowSize; }
  // The back end's clock is empty as well, so these fakes supply no times from which a frame's age
  // could be worked out.
  [[nodiscard]] std::optional<std::int64_t> produced_at_100ns() const override { return std::nullopt; }
  // Answers with whatever size is asked for and ignores the buffer passed in, so no memory is
  // shared between reads.
  [[nodiscard]] Result<platform::RgbaImage> read_rgba(std::uint32_t width, std::uint32_t height,
                                                     std::vector<std::uint8_t>) override {
    return solid_image(width, height, kShade);
  }
};

class SteadySession final : public platform::WindowCaptureSession {
 public:
  // Counts from construction to destruction, so the counter equals the number of live sessions on
  // whichever thread they end. The reference requires the counter to outlive the session.
  explicit SteadySession(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~SteadySession() override { --alive_; }
  [[nodiscard]] Status set_cursor_capture(bool) override { return {}; }
  [[nodiscard]] Status set_border_required(bool) override { return {}; }
  [[nodiscard]] Result<bool> is_border_required() override { return false; }
  [[nodiscard]] Status set_min_update_interval(std::chrono::milliseconds) override { return {}; }
  // Refusing the handler leaves `drain` as the only way to get frames, so no callback thread takes
  // part in the test.
  [[nodiscard]] Status set_frame_handler(FrameHandler) override { return fail("capture_not_supported", "polled"); }
  [[nodiscard]] Status start() override { return {}; }
  // Never empty: a tick that misses cannot blame a lack of new frames.
  [[nodiscard]] Result<std::unique_ptr<platform::WindowFrame>> drain() override {
    return std::unique_ptr<platform::WindowFrame>(std::make_unique<SteadyFrame>());
  }

 private:
  std::atomic<int>& alive_;
};

// Only hands the counter on to its sessions; items themselves are not counted.
class SteadyItem final : public platform::WindowCaptureItem {
 public:
  explicit SteadyItem(std::atomic<int>& alive) : alive_(alive) {}
  [[nodiscard]] Result<PixelSize> size() override { return kWindowSize; }
  [[nodiscard]] tl::expected<std::unique_ptr<platform::WindowCaptureSession>, platform::WindowCaptureError>
  create_session(PixelSize) override {
    return std::make_unique<SteadySession>(alive_);
  }

 private:
  std::atomic<int>& alive_;
};

class SteadyWindowCapture final : public platform::WindowCaptureBackend {
 public:
  [[nodiscard]] Status check_supported() override { return {}; }
  [[nodiscard]] tl::expected<std::unique_ptr<platform::WindowCaptureItem>, platform::WindowCaptureError> create_item(
      platform::WindowId) override {
    return std::make_unique<SteadyItem>(sessions_alive);
  }
  [[nodiscard]] std::optional<std::int64_t> clock_now_100ns() override { return std::nullopt; }

  // Written by sessions on either thread and read by the test, hence atomic.
  std::atomic<int> sessions_alive{0};
};

class SteadyDuplication final : public platform::DesktopDuplication {
 public:
  [[nodiscard]] platform::DuplicationInfo info() const override { return {640, 360, 87, std::nullopt}; }
  // Returns at once whatever the timeout, so a tick does not wait here.
  [[nodiscard]] Result<platform::AcquiredFrame> acquire_next_frame(std::chrono::milliseconds) override {
    return platform::AcquiredFrame{platform::AcquireStatus::frame, solid_image(640, 360, 90)};
  }
};

class SteadyScreens final : public platform::ScreenCaptureBackend {
 public:
  [[nodiscard]] Result<std::vector<platform::MonitorInfo>> list_monitors() override {
    return std::vector<platform::MonitorInfo>{{test::kLeftMonitor, "gpu", 0, test::kLeftArea, true}};
  }
  [[nodiscard]] Result<std::optional<platform::MonitorId>> monitor_for_window(platform::WindowId) override {
    return std::optional<platform::MonitorId>(test::kLeftMonitor);
  }
  [[nodiscard]] tl::expected<std::unique_ptr<platform::DesktopDuplication>, platform::DuplicationError> duplicate(
      const platform::MonitorInfo&) override {
    return std::make_unique<SteadyDuplication>();
  }
  [[nodiscard]] Result<platform::RgbaImage> grab_display(const platform::MonitorInfo&) override {
    return solid_image(640, 360, 40);
  }
};

// The watch thread captures without pause while this thread releases the back ends under it. The
// test then checks three things: frames keep coming afterwards, a final release leaves no session,
// and a single further tick works again.
TEST(CaptureChainStopTest, StopsDuringGrabsLeaveNoSessionBehindAndTheNextTickRecovers) {
  log::LogCapture logs;
  test::ChainWindows windows;
  orvek::test::FakeProcesses processes;
  processes.set({{test::kGamePid, 1, 0, 0, "VALORANT.exe"}});
  windows.set_window(platform::TopLevelWindow{test::kGameWindow, test::kGamePid, {40, 30, 400, 240}, true, false, ""});
  windows.set_client(test::kGameWindow, platform::Rect{40, 30, 400, 240});
  windows.focus(test::kGameWindow);
  GameWindowTracker tracker{windows, processes};
  SteadyWindowCapture window_capture;
  test::FakeRegistry registry;
  WgcCapture wgc{window_capture, registry};
  SteadyScreens screens;
  CaptureState state;
  // The hook that finds the game window is left empty, unlike in the rig. `state` is captured by
  // reference and has to be declared before `dxgi`, so that it is destroyed after it.
  DxgiCapture dxgi{screens, DxgiHooks{{}, [&state](std::string_view code) { state.record_capture_error(code); }}};
  CaptureChain chain{{tracker, windows, screens, wgc, dxgi, state}};
  chain.reset_capture_state();
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(std::nullopt));

  std::atomic<int> frames{0};
  // A tick caught by a release may miss, and that is allowed; only the number of frames is waited
  // on.
  std::atomic<int> misses{0};
  // Declared after everything it uses. If an assertion returned early, the destructor of
  // `std::jthread` would request a stop and join before those objects are destroyed. The token is
  // checked between ticks, so a tick under way is finished first.
  std::jthread watch = core::start_thread("orvek-watch-test", [&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (chain.capture_frame()) {
        ++frames;
      } else {
        ++misses;
      }
    }
  });
  while (frames.load() < 20) std::this_thread::yield();
  // Begins only after 20 frames, when the watch thread is known to be capturing, so the releases
  // meet running ticks.
  for (int i = 0; i < 400; ++i) {
    chain.release_capture();
    dxgi.arm();
    // Yields on rounds 0, 8, 16 and so on, 50 times in all, giving the watch thread a turn even on
    // few cores.
    if (i % 8 == 0) std::this_thread::yield();
  }
  // Taken after the last release: the 20 further frames have to be made by ticks that came back
  // from the teardown.
  const int before_stop = frames.load();
  while (frames.load() < before_stop + 20) std::this_thread::yield();
  watch.request_stop();
  // After the join no tick can start a session, so the counts below are stable.
  watch.join();

  // The last tick may have left its session running, so 0 and 1 are both right; a higher number
  // would mean that a replaced session was never destroyed.
  EXPECT_LE(window_capture.sessions_alive.load(), 1);
  chain.release_capture();
  EXPECT_EQ(window_capture.sessions_alive.load(), 0) << "a stop leaves no session behind";
  EXPECT_FALSE(dxgi.dxgi_current_monitor().has_value());

  // Runs on this thread straight after the release, so it has to build a new session itself. The
  // shade and the count of exactly one confirm that window capture did so.
  auto next = chain.capture_frame();
  ASSERT_TRUE(next) << next.error().detail;
  EXPECT_EQ(next->frame.rgba[0], kShade);
  EXPECT_TRUE(state.last_frame_from_wgc());
  EXPECT_EQ(window_capture.sessions_alive.load(), 1);
}

}  // namespace
}  // namespace orvek::capture
