#pragma once
// The capture chain over scripted back ends, for tests that drive it tick by
// tick: a window system whose focus and client areas the test sets, the
// window-capture and screen fakes of the back-end tests, the real window
// detection and a recorder of the telemetry codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_chain.h"
#include "capture/capture_source_fakes.h"
#include "capture/probe_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"

namespace orvek::capture::test {

/// Top-level windows with a focus and client areas the test sets.
class ChainWindows final : public platform::WindowFinder {
 public:
  void set_window(platform::TopLevelWindow window) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.id == window.id; });
    windows_.push_back(std::move(window));
  }
  void remove(platform::WindowId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [id](const auto& w) { return w.id == id; });
  }
  void set_minimised(platform::WindowId id, bool minimised) {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) {
      if (w.id == id) w.is_minimised = minimised;
    }
  }
  void set_client(platform::WindowId id, std::optional<platform::Rect> rect) {
    std::lock_guard lock(mutex_);
    if (rect) {
      clients_[id] = *rect;
    } else {
      clients_.erase(id);
    }
  }
  void focus(platform::WindowId id) {
    std::lock_guard lock(mutex_);
    foreground_ = id;
  }

  Result<std::vector<platform::TopLevelWindow>> list_windows() override {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  Result<platform::WindowStatus> window_status(platform::WindowId id) override {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_) {
      if (w.id == id) return platform::WindowStatus{true, w.is_visible, w.is_minimised, w.pid};
    }
    return platform::WindowStatus{};
  }
  Result<platform::WindowId> foreground_window() override {
    std::lock_guard lock(mutex_);
    return foreground_;
  }
  Result<platform::Rect> client_rect_on_screen(platform::WindowId id) override {
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(id);
    if (found == clients_.end()) return fail("window_query_failed", "no client area");
    return found->second;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::TopLevelWindow> windows_;
  std::map<platform::WindowId, platform::Rect> clients_;
  platform::WindowId foreground_ = 0;
};

/// The codes that reached telemetry, in order.
class TelemetryCodes {
 public:
  void add(std::string_view code) {
    std::lock_guard lock(mutex_);
    codes_.emplace_back(code);
  }
  [[nodiscard]] std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  [[nodiscard]] std::size_t count(std::string_view code) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(codes_.begin(), codes_.end(), code));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> codes_;
};

inline constexpr platform::WindowId kGameWindow = 0x4a00007;
inline constexpr platform::WindowId kOtherWindow = 0x5100002;
inline constexpr std::uint32_t kGamePid = 4242;
inline constexpr platform::MonitorId kLeftMonitor = 0x1;
inline constexpr platform::MonitorId kRightMonitor = 0x2;
/// Two 640 × 360 monitors side by side.
inline constexpr platform::Rect kLeftArea{0, 0, 640, 360};
inline constexpr platform::Rect kRightArea{640, 0, 640, 360};

/// `result` is a miss with `code` and exactly `text`.
inline void expect_miss(const Result<CapturedFrame>& result, std::string_view code, std::string_view text) {
  ASSERT_FALSE(result) << "a frame of " << result->frame.width << "x" << result->frame.height;
  EXPECT_EQ(result.error().code, code);
  EXPECT_EQ(result.error().detail, text);
}

/// Which back end made a frame: the fakes paint window capture, duplication
/// and the screen grab in shades of their own.
inline constexpr std::uint8_t kWgcShade = 120;
inline constexpr std::uint8_t kDuplicationShade = 90;
inline constexpr std::uint8_t kGrabShade = 40;

/// Everything the chain needs, wired as the program wires it.
class ChainRig {
 public:
  ChainRig() {
    processes.set({{kGamePid, 1, 0, 0, "VALORANT-Win64-Shipping.exe"}});
    screens.monitors = {FakeScreenBackend::monitor(kLeftMonitor, kLeftArea, 0),
                        FakeScreenBackend::monitor(kRightMonitor, kRightArea, 1)};
    tracker.set_window_lost_listener([this] { state.forget_client_rect(); });
  }

  /// The game window at `area` (outer bounds = client area, as a borderless
  /// game), on the monitor it lies on, with the focus.
  void show_game(platform::Rect area = {40, 30, 400, 240}, platform::MonitorId monitor = kLeftMonitor) {
    windows.set_window(platform::TopLevelWindow{kGameWindow, kGamePid, area, true, false, "VALORANT"});
    windows.set_client(kGameWindow, area);
    windows.focus(kGameWindow);
    screens.window_monitors[kGameWindow] = monitor;
  }
  /// Desktop duplication armed and created as the watch start does it.
  void arm_dxgi(std::optional<platform::MonitorId> target = std::nullopt) {
    dxgi.arm();
    ASSERT_TRUE(dxgi.init_dxgi_duplication(target));
  }
  void queue_black_duplication(std::uint8_t shade = 0) {
    screens.acquires.emplace_back(
        platform::AcquiredFrame{platform::AcquireStatus::frame, FakeScreenBackend::image(kLeftArea, shade)});
  }
  void queue_empty_drain() {
    window_backend.script.drains.emplace_back(
        []() -> Result<std::unique_ptr<platform::WindowFrame>> { return std::unique_ptr<platform::WindowFrame>(); });
  }
  [[nodiscard]] int sessions_started() const { return window_backend.script.items_created; }
  [[nodiscard]] Result<CapturedFrame> tick() { return chain.capture_frame(); }

  core::ScopedTestClock clock;
  log::LogCapture logs;
  ChainWindows windows;
  orvek::test::FakeProcesses processes;
  GameWindowTracker tracker{windows, processes};
  FakeWindowBackend window_backend;
  FakeRegistry registry;
  WgcCapture wgc{window_backend, registry};
  FakeScreenBackend screens;
  TelemetryCodes telemetry;
  CaptureState state{[this](std::string_view code) { telemetry.add(code); }};
  DxgiCapture dxgi{screens, DxgiHooks{[this]() -> std::optional<platform::WindowId> {
                                        const auto game = tracker.find_game_window();
                                        if (game.state != WindowSearch::Found) return std::nullopt;
                                        return game.window;
                                      },
                                      [this](std::string_view code) { state.record_capture_error(code); }}};
  bool match_confirmed = false;
  CaptureChain chain{{tracker, windows, screens, wgc, dxgi, state}, {[this] { return match_confirmed; }, {}}};
};

}  // namespace orvek::capture::test
