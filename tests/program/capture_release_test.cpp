/*
 * Checks that window capture, screen capture and the text recognition engine can be released on
 * one thread while another is in the middle of using them. In each of the first three tests a fake
 * holds the user at a known point, the release runs to its end on a second thread, and the user
 * then finishes on the copy it took beforehand. Live counts in the fakes and a weak pointer show
 * that the resource goes when that copy does. The last test releases all three without any of them
 * having been started.
 */
#include "program/capture_release.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "capture/capture_source_fakes.h"
#include "capture/dxgi_capture.h"
#include "capture/wgc_capture.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "ocr/ocr_engine.h"

namespace orvek::program {
namespace {

using capture::test::FakeRegistry;
using capture::test::FakeScreenBackend;
using capture::test::FakeWindowBackend;

// Must not be 0, because a window id of 0 is what current_wgc_hwnd() gives once there is no
// session.
constexpr platform::WindowId kGame = 0x4a00007;
constexpr platform::MonitorId kMonitor = 1;

/// A duplication that runs a hook inside its next acquire, as a release on
/// another thread would land in the middle of a watch tick's capture.
class HookedDuplication final : public platform::DesktopDuplication {
 public:
  // The hook is held by reference to the back end's own slot, so a test can set it after the
  // duplication was made. The back end must therefore outlive the duplications it hands out.
  HookedDuplication(std::unique_ptr<platform::DesktopDuplication> inner, std::function<void()>& during_acquire)
      : inner_(std::move(inner)), during_acquire_(during_acquire) {}
  [[nodiscard]] platform::DuplicationInfo info() const override { return inner_->info(); }
  [[nodiscard]] Result<platform::AcquiredFrame> acquire_next_frame(std::chrono::milliseconds timeout) override {
    // Emptying the slot before the hook runs makes it fire for one acquire; later ones go straight
    // to the inner duplication. The inner acquire comes last, so it runs on a duplication whose
    // owner has already let go.
    if (auto hook = std::exchange(during_acquire_, nullptr)) hook();
    return inner_->acquire_next_frame(timeout);
  }

 private:
  std::unique_ptr<platform::DesktopDuplication> inner_;
  std::function<void()>& during_acquire_;
};

class HookedScreenBackend final : public platform::ScreenCaptureBackend {
 public:
  [[nodiscard]] Result<std::vector<platform::MonitorInfo>> list_monitors() override { return fake.list_monitors(); }
  [[nodiscard]] Result<std::optional<platform::MonitorId>> monitor_for_window(platform::WindowId window) override {
    return fake.monitor_for_window(window);
  }
  [[nodiscard]] tl::expected<std::unique_ptr<platform::DesktopDuplication>, platform::DuplicationError> duplicate(
      const platform::MonitorInfo& monitor) override {
    auto inner = fake.duplicate(monitor);
    if (!inner) return tl::unexpected(inner.error());
    return std::make_unique<HookedDuplication>(std::move(*inner), during_acquire);
  }
  [[nodiscard]] Result<platform::RgbaImage> grab_display(const platform::MonitorInfo& monitor) override {
    return fake.grab_display(monitor);
  }

  FakeScreenBackend fake;
  std::function<void()> during_acquire;
};

/// An engine whose recognition waits until the test lets it finish.
class GatedOcrEngine final : public platform::OcrEngine {
 public:
  [[nodiscard]] Result<std::string> recognizer_language() const override { return std::string("en-US"); }
  [[nodiscard]] Result<platform::OcrResult> recognize(const platform::OcrBitmap&, platform::OcrLayout) override {
    // `entered` tells the test that the engine is in use, and `may_finish` keeps the call there
    // until the test allows it to return. Both latches start at 1 and cannot be reset, so one
    // engine serves one recognition.
    entered.count_down();
    may_finish.wait();
    platform::OcrResult result;
    result.text = "13";
    return result;
  }

  std::latch entered{1};
  std::latch may_finish{1};
};

class OneEngineBackend final : public platform::OcrBackend {
 public:
  [[nodiscard]] Result<std::vector<std::string>> available_languages() override {
    return std::vector<std::string>{"en-US"};
  }
  [[nodiscard]] Result<std::shared_ptr<platform::OcrEngine>> create_for_language(std::string_view) override {
    // Hands over the back end's own reference and keeps none, as a leftover one would stop the
    // engine from expiring at the end of the test. A second call would get a null engine.
    return std::shared_ptr<platform::OcrEngine>(std::exchange(engine, nullptr));
  }
  [[nodiscard]] Result<std::shared_ptr<platform::OcrEngine>> create_for_user_profile() override {
    return fail("ocr_language_unavailable", "profile");
  }

  std::shared_ptr<GatedOcrEngine> engine;
};

class CaptureReleaseTest : public ::testing::Test {
 protected:
  CaptureReleaseTest() {
    screen.fake.monitors = {FakeScreenBackend::monitor(kMonitor, platform::Rect{0, 0, 64, 32}, 0)};
    // The engine state is one object for the whole process, so an engine left by another test
    // would be seen here; the destructor clears it again for the next one.
    ocr::OcrEngineState::instance().reset_for_test();
  }
  ~CaptureReleaseTest() override { ocr::OcrEngineState::instance().reset_for_test(); }

  /// Runs `fn` on a thread of its own and waits for it, as the sign-out paths do.
  static void on_other_thread(const std::function<void()>& fn) { std::thread(fn).join(); }

  core::ScopedTestClock clock;
  log::LogCapture logs;
  FakeWindowBackend window_backend;
  FakeRegistry registry;
  // Declared above the captures built on it, as members are destroyed in reverse order: first
  // `release`, then the captures, then the fakes.
  HookedScreenBackend screen;
  capture::WgcCapture wgc{window_backend, registry};
  capture::DxgiCapture dxgi{
      screen, capture::DxgiHooks{[] { return std::optional<platform::WindowId>(kGame); }, [](std::string_view) {}}};
  CaptureRelease release{wgc, dxgi};
};

TEST_F(CaptureReleaseTest, RecognitionUnderWayFinishesOnItsEngineAfterTheShutdown) {
  auto owned = std::make_shared<GatedOcrEngine>();
  // Taken before the move below, so the test can reach the latches without holding a reference
  // that would keep the engine alive.
  GatedOcrEngine* gate = owned.get();
  const std::weak_ptr<GatedOcrEngine> watch_of_engine = owned;
  OneEngineBackend backend;
  backend.engine = std::move(owned);
  ASSERT_TRUE(ocr::init_ocr_engine(backend));

  std::optional<Result<platform::OcrResult>> read;
  std::thread watch_thread([&] {
    const ocr::OcrEngineHandle engine = ocr::clone_ocr_engine();
    ASSERT_NE(engine, nullptr);
    read = engine->recognize(platform::OcrBitmap{1, 1, {0, 0, 0, 255}}, platform::OcrLayout::single_line);
  });
  // Once this returns, the watch thread has its copy and is inside recognize(), so the shutdown is
  // certain to land in the middle of the read.
  gate->entered.wait();
  on_other_thread([&] { release.shutdown_ocr_engine(); });

  EXPECT_FALSE(ocr::ocr_engine_ready());
  EXPECT_EQ(ocr::clone_ocr_engine(), nullptr);
  EXPECT_FALSE(watch_of_engine.expired()) << "the watch thread's copy keeps the engine";
  gate->may_finish.count_down();
  // The join comes before both checks below: `read` is written without a lock, and the thread's
  // copy of the engine lives until its body ends.
  watch_thread.join();

  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->text, "13");
  EXPECT_TRUE(watch_of_engine.expired()) << "freed once the last user let go";
}

TEST_F(CaptureReleaseTest, WindowGrabUnderWayFinishesOnItsSessionAfterTheStop) {
  ASSERT_TRUE(wgc.start_wgc_session(kGame));
  // -1 can be no real count and kGame is not the expected 0, so the checks fail if the drain below
  // never ran.
  int sessions_during_grab = -1;
  platform::WindowId window_during_grab = kGame;
  window_backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
    on_other_thread([&] { release.stop_wgc_capture(); });
    sessions_during_grab = window_backend.script.sessions_alive;
    window_during_grab = wgc.current_wgc_hwnd();
    return window_backend.script.frame(7);
  });

  auto frame = wgc.grab_wgc_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->rgba.at(0), 7);
  EXPECT_EQ(sessions_during_grab, 1) << "the grab's copy keeps the session";
  EXPECT_EQ(window_during_grab, 0u) << "the stop took effect for everyone else";
  EXPECT_EQ(window_backend.script.sessions_alive, 0);
  EXPECT_EQ(logs.count("[ORVEK-WGC] Released"), 1u);
  EXPECT_FALSE(wgc.grab_wgc_frame()) << "no session after the stop";
}

TEST_F(CaptureReleaseTest, ScreenCaptureUnderWayFinishesOnItsDuplicationAfterTheRelease) {
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kMonitor));
  int duplications_during_capture = -1;
  std::optional<platform::MonitorId> monitor_during_capture = kMonitor;
  // Runs inside the acquire of capture_dxgi_frame() and joins the releasing thread first, so both
  // values are read with the release complete and the capture still open.
  screen.during_acquire = [&] {
    on_other_thread([&] { release.release_dxgi_capture(); });
    duplications_during_capture = screen.fake.duplications_alive;
    monitor_during_capture = dxgi.dxgi_current_monitor();
  };

  auto frame = dxgi.capture_dxgi_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->frame.width, 64u);
  EXPECT_EQ(duplications_during_capture, 1) << "the capture's copy keeps the duplication";
  EXPECT_FALSE(monitor_during_capture);
  EXPECT_EQ(screen.fake.duplications_alive, 0);
  EXPECT_FALSE(dxgi.is_armed());

  auto after = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, "capture_dxgi_not_initialized") << "a released back end is not re-created";
  // Still the one entry from init_dxgi_duplication(): the failed capture did not ask for a new
  // duplication.
  EXPECT_EQ(screen.fake.duplicated.size(), 1u);
}

TEST_F(CaptureReleaseTest, ReleasingWhatWasNeverStartedIsHarmless) {
  release.release_dxgi_capture();
  release.stop_wgc_capture();
  release.shutdown_ocr_engine();
  EXPECT_FALSE(ocr::ocr_engine_ready());
  EXPECT_FALSE(dxgi.is_armed());
  EXPECT_EQ(wgc.current_wgc_hwnd(), 0u);
  // The line belongs to a session that was let go, so a stop that finds none leaves the log quiet.
  EXPECT_EQ(logs.count("[ORVEK-WGC] Released"), 0u);
}

}  // namespace
}  // namespace orvek::program
