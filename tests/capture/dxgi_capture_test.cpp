/*
 * Drives DxgiCapture against a fake screen backend and a hand-moved clock, so duplication, failure
 * and back-off run without a GPU or real waiting. Tests arm the capture, create a duplication for
 * a monitor and then ask for frames; without arming, nothing is created. The fixture feeds the
 * backend with errors or queued acquire answers, then checks the error text, the log lines, the
 * codes passed to the hook and the number of live duplications. The game window sits on the right
 * monitor, so starting on the left one shows whether a re-creation follows the game or the earlier
 * target.
 */
#include "capture/dxgi_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_source_fakes.h"
#include "core/clock.h"
#include "core/log_capture.h"
#include "core/test_clock.h"

namespace orvek::capture {
namespace {

using platform::AcquiredFrame;
using platform::AcquireStatus;
using platform::DuplicationError;
using platform::DuplicationStep;
using platform::Rect;
using test::FakeScreenBackend;

constexpr platform::WindowId kGame = 77;
constexpr platform::MonitorId kLeft = 1;
constexpr platform::MonitorId kRight = 2;

class DxgiCaptureTest : public ::testing::Test {
 protected:
  DxgiCaptureTest() {
    backend.monitors = {FakeScreenBackend::monitor(kLeft, Rect{0, 0, 1920, 1080}, 0),
                        FakeScreenBackend::monitor(kRight, Rect{1920, 0, 1920, 1080}, 1)};
    // Ties the game window to the second monitor, the one with origin (1920,0). A re-creation that
    // picked the first monitor or repeated an old target of kLeft would therefore be noticed.
    backend.window_monitors[kGame] = kRight;
  }

  DxgiHooks hooks() {
    // Both hooks capture this: the window is read from the member at call time, so changing
    // game_window later takes effect, and each code is copied into a string because a string_view
    // does not own its text.
    return DxgiHooks{[this] { return game_window; }, [this](std::string_view code) { codes.emplace_back(code); }};
  }

  core::ScopedTestClock clock;
  FakeScreenBackend backend;
  std::optional<platform::WindowId> game_window = kGame;
  std::vector<std::string> codes;
  log::LogCapture logs;
  // Declared last because it is built from backend and from hooks that reach into game_window and
  // codes. Members are destroyed in reverse order, so the capture goes before what it refers to.
  DxgiCapture dxgi{backend, hooks()};
};

TEST_F(DxgiCaptureTest, DuplicatesTheGameMonitorAndReportsItsOrigin) {
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kRight));
  EXPECT_EQ(dxgi.dxgi_current_monitor(), kRight);
  EXPECT_EQ(dxgi.dxgi_requested_target(), (DxgiTarget{DxgiTarget::Kind::monitor, kRight}));
  // The line carries both the requested target and the monitor really taken; here both are 0x2.
  // The fallback case in the next test shows why they are separate.
  EXPECT_TRUE(
      logs.contains("[ORVEK-DXGI] Initialized on fake-gpu output#1: 1920x1080 (target_monitor=0x2) "
                    "monitor=0x2 origin=(1920,0) fmt=87 colorspace=? bpc=?"));
  auto frame = dxgi.capture_dxgi_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->origin_x, 1920);
  EXPECT_EQ((*frame)->origin_y, 0);
  EXPECT_EQ((*frame)->frame.width, 1920u);
  EXPECT_TRUE((*frame)->frame.is_consistent());
}

TEST_F(DxgiCaptureTest, MissingOrNoTargetTakesTheFirstMonitor) {
  dxgi.arm();
  // Handle 99 is not in the backend's list, so initialisation succeeds on the first monitor
  // instead of failing.
  ASSERT_TRUE(dxgi.init_dxgi_duplication(platform::MonitorId{99}));
  EXPECT_EQ(dxgi.dxgi_current_monitor(), kLeft);
  ASSERT_TRUE(dxgi.init_dxgi_duplication(std::nullopt));
  EXPECT_EQ(dxgi.dxgi_current_monitor(), kLeft);
  // With no target the record says any_monitor with id 0, although kLeft is in use: the request
  // and the current monitor are kept apart.
  EXPECT_EQ(dxgi.dxgi_requested_target(), (DxgiTarget{DxgiTarget::Kind::any_monitor, 0}));
  EXPECT_TRUE(logs.contains("(target_monitor=none)"));
  // The earlier duplication is dropped before the new one is made.
  EXPECT_EQ(backend.duplications_alive, 1);
}

TEST_F(DxgiCaptureTest, HdrOutputIsReportedAndStillCaptured) {
  backend.colour = platform::DuplicationInfo::Colour{10, 12};
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kLeft));
  EXPECT_TRUE(
      logs.contains("[ORVEK-DXGI] HDR çıkış tespit edildi (colorspace=12) — 8-bit yakalama kontrastı düşebilir"));
  EXPECT_TRUE(logs.contains("colorspace=12 bpc=10"));
  EXPECT_EQ(codes, std::vector<std::string>{"capture_hdr_on"});
  EXPECT_TRUE(dxgi.capture_dxgi_frame());

  // An 8-bit output with colour space 0 adds no code, so the count stays at the one from the HDR
  // round.
  backend.colour = platform::DuplicationInfo::Colour{8, 0};
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kLeft));
  EXPECT_EQ(codes.size(), 1u);
}

TEST_F(DxgiCaptureTest, InitialisationFailuresNameTheirStep) {
  struct Case {
    const char* name;
    std::function<void(FakeScreenBackend&)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"monitor list", [](auto& b) { b.list_error = "no server"; }, "[DXGI] CreateDXGIFactory1: no server"},
      {"no monitor", [](auto& b) { b.monitors.clear(); },
       "[DXGI] no desktop-attached output on any adapter (headless render GPU only?)"},
      {"device",
       [](auto& b) {
         b.duplicate_error = DuplicationError{DuplicationStep::device, "no shm"};
       },
       "[DXGI] D3D11CreateDevice(fake-gpu output#0) failed: no shm"},
      {"duplication",
       [](auto& b) {
         b.duplicate_error = DuplicationError{DuplicationStep::duplicate, "outside"};
       },
       "[DXGI] DuplicateOutput on fake-gpu output#0: outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend and capture for each case keep one fault from leaking into the next, and
    // make the failure count exactly 1.
    FakeScreenBackend failing;
    failing.monitors = backend.monitors;
    c.arrange(failing);
    DxgiCapture capture{failing, {}};
    capture.arm();
    auto initialised = capture.init_dxgi_duplication(std::nullopt);
    ASSERT_FALSE(initialised);
    EXPECT_EQ(initialised.error().detail, c.message);
    EXPECT_EQ(capture.init_failures(), 1u);
    EXPECT_FALSE(capture.dxgi_current_monitor());
  }
}

TEST_F(DxgiCaptureTest, FailedInitialisationsBackOffUpToThirtySeconds) {
  backend.duplicate_error = DuplicationError{DuplicationStep::duplicate, "busy"};
  dxgi.arm();
  // The wait doubles from 1 s with each failure in a row: 1, 2, 4, 8, 16. The sixth would be 32
  // and is capped at 30, where it stays.
  const std::int64_t expected_s[] = {1, 2, 4, 8, 16, 30, 30};
  for (std::int64_t seconds : expected_s) {
    SCOPED_TRACE(seconds);
    // A direct initialisation is not held back by the running wait: all seven calls here reach the
    // backend and count as failures without the clock moving.
    ASSERT_FALSE(dxgi.init_dxgi_duplication(kLeft));
    EXPECT_EQ(dxgi.retry_at_ms() - core::monotonic_ms(), seconds * 1000);
  }
  EXPECT_EQ(dxgi.init_failures(), 7u);

  // A retarget starts the count afresh.
  ASSERT_FALSE(dxgi.retarget_dxgi_output(kRight));
  // The seven earlier failures are cleared first, then the retarget's own failure counts as one,
  // so the wait is back at 1000 ms.
  EXPECT_EQ(dxgi.init_failures(), 1u);
  EXPECT_EQ(dxgi.retry_at_ms() - core::monotonic_ms(), 1000);
}

TEST_F(DxgiCaptureTest, LazyRecreationWaitsForTheBackOffThenRecovers) {
  backend.duplicate_error = DuplicationError{DuplicationStep::duplicate, "busy"};
  dxgi.arm();
  ASSERT_FALSE(dxgi.init_dxgi_duplication(kLeft));
  ASSERT_FALSE(dxgi.init_dxgi_duplication(kLeft));  // 2 failures: next try in 2 s
  // Baseline for the check below that a capture during the wait returns an error without another
  // call to the backend.
  const std::size_t tries = backend.duplicated.size();

  auto waiting = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().detail, "[DXGI] Not initialized (yeniden deneme bekleniyor)");
  EXPECT_EQ(backend.duplicated.size(), tries);

  // Advancing by exactly the 2000 ms wait is enough, so the retry time itself already counts as
  // due. The try fails as the third in a row, which makes the next wait 4000 ms.
  clock->advance(std::chrono::milliseconds(2000));
  auto failed = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "[DXGI] DuplicateOutput on fake-gpu output#1: busy");
  EXPECT_TRUE(
      logs.contains("[ORVEK-DXGI] re-init başarısız (3. deneme, sonraki 4000 ms): [DXGI] DuplicateOutput on "
                    "fake-gpu output#1: busy"));
  EXPECT_EQ(backend.duplicated.back(), kRight) << "the re-creation targets the game's monitor";

  backend.duplicate_error.reset();
  clock->advance(std::chrono::milliseconds(4000));
  auto recovered = dxgi.capture_dxgi_frame();
  ASSERT_TRUE(recovered && *recovered);
  EXPECT_EQ((*recovered)->origin_x, 1920);
  EXPECT_TRUE(logs.contains("[ORVEK-DXGI] re-initialized after 3 failed tries"));
  EXPECT_EQ(codes, std::vector<std::string>{"capture_dxgi_recovered"});
  EXPECT_EQ(dxgi.init_failures(), 0u);
  // Success clears both halves of the back-off: no failures counted, and a retry time of 0,
  // meaning none is pending.
  EXPECT_EQ(dxgi.retry_at_ms(), 0);
}

TEST_F(DxgiCaptureTest, WithoutArmingNothingIsCreated) {
  auto frame = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().detail, "[DXGI] Not initialized");
  auto retarget = dxgi.retarget_dxgi_output(kLeft);
  ASSERT_FALSE(retarget);
  EXPECT_EQ(retarget.error().detail, "[DXGI] izleme durdu — yeniden hedefleme yapılmadı");
  EXPECT_TRUE(backend.duplicated.empty());
}

TEST_F(DxgiCaptureTest, StopDuringInitialisationDropsTheNewDuplication) {
  dxgi.arm();
  // The release runs from inside the backend's duplicate call, so initialisation must not hold a
  // lock there that the release needs. It must also check for the stop afterwards, or the new
  // duplication would outlive the release.
  backend.during_duplicate = [this] { dxgi.release_dxgi_capture(); };
  auto initialised = dxgi.init_dxgi_duplication(kLeft);
  ASSERT_FALSE(initialised);
  EXPECT_EQ(initialised.error().detail, "[DXGI] izleme init sırasında durdu — yeni çoğaltma bırakıldı");
  EXPECT_EQ(backend.duplications_alive, 0);
  EXPECT_FALSE(dxgi.dxgi_current_monitor());
}

TEST_F(DxgiCaptureTest, AccessLossRecreatesAtOnceForTheGameMonitor) {
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kLeft));
  backend.acquires.push_back(AcquiredFrame{AcquireStatus::access_lost, {}});
  // The call that meets the loss still returns an error, yet by then the replacement exists on
  // kRight. The caller gets a frame from its next call.
  auto lost = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().detail, "[DXGI] Access lost");
  EXPECT_TRUE(logs.contains("[ORVEK-DXGI] Access lost — reinitializing"));
  EXPECT_EQ(dxgi.dxgi_current_monitor(), kRight);
  EXPECT_EQ(backend.duplications_alive, 1);
  EXPECT_TRUE(dxgi.capture_dxgi_frame());

  // A failed re-creation after a loss is logged; the back-off then applies.
  backend.acquires.push_back(AcquiredFrame{AcquireStatus::access_lost, {}});
  backend.duplicate_error = DuplicationError{DuplicationStep::device, "gone"};
  EXPECT_FALSE(dxgi.capture_dxgi_frame());
  EXPECT_TRUE(
      logs.contains("[ORVEK-DXGI] access-lost re-init başarısız: [DXGI] D3D11CreateDevice(fake-gpu output#1) "
                    "failed: gone"));
  EXPECT_EQ(dxgi.init_failures(), 1u);
  // The clock has not moved since the failure, so this call falls within the first one-second wait
  // and makes no new try.
  auto waiting = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().detail, "[DXGI] Not initialized (yeniden deneme bekleniyor)");
}

TEST_F(DxgiCaptureTest, AcquireAnswersBecomeFramesNothingOrMessages) {
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kLeft));
  struct Case {
    const char* name;
    Result<AcquiredFrame> answer;
    const char* message;  // nullptr: no new frame
  };
  // A 4 × 4 RGBA image needs 64 bytes. Dropping one leaves 63, which must give an error rather
  // than a frame with a short buffer.
  platform::RgbaImage short_image = FakeScreenBackend::image(Rect{0, 0, 4, 4}, 1);
  short_image.rgba.pop_back();
  // The error code of the answer selects the step named in the message, and its detail follows the
  // colon. A timeout is no error: the result succeeds but holds no frame.
  const Case cases[] = {
      {"timeout", AcquiredFrame{AcquireStatus::timeout, {}}, nullptr},
      {"acquire", fail("capture_acquire_failed", "busy"), "[DXGI] AcquireNextFrame: busy"},
      {"staging", fail("capture_staging_failed", "no image"), "[DXGI] CreateTexture2D: no image"},
      {"map", fail("capture_read_failed", "BadMatch"), "[DXGI] Map: BadMatch"},
      {"short image", AcquiredFrame{AcquireStatus::frame, short_image}, "[DXGI] Failed to build image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.acquires.push_back(c.answer);
    auto frame = dxgi.capture_dxgi_frame();
    if (c.message == nullptr) {
      ASSERT_TRUE(frame);
      EXPECT_FALSE(*frame);
    } else {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().detail, c.message);
    }
  }
  EXPECT_EQ(dxgi.dxgi_current_monitor(), kLeft) << "ordinary failures keep the duplication";
}

TEST_F(DxgiCaptureTest, ReleaseDisarmsAndForgetsTheTarget) {
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kRight));
  dxgi.release_dxgi_capture();
  EXPECT_FALSE(dxgi.is_armed());
  EXPECT_EQ(backend.duplications_alive, 0);
  EXPECT_FALSE(dxgi.dxgi_current_monitor());
  // The target is back to its default value, so a later start does not inherit kRight.
  EXPECT_EQ(dxgi.dxgi_requested_target(), DxgiTarget{});
  EXPECT_TRUE(logs.contains("[ORVEK-DXGI] Resources released"));
  auto frame = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().detail, "[DXGI] Not initialized");
}

TEST_F(DxgiCaptureTest, PoisonedRecordRefusesCaptureAndStore) {
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(kLeft));
  // Stands for a record left unusable. Capture and initialisation must then return an error, and
  // the monitor query must answer empty.
  dxgi.poison_state_for_test();
  auto frame = dxgi.capture_dxgi_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().detail, "[DXGI] Mutex poisoned");
  auto initialised = dxgi.init_dxgi_duplication(kLeft);
  ASSERT_FALSE(initialised);
  EXPECT_EQ(initialised.error().detail, "[DXGI] Mutex poisoned");
  EXPECT_FALSE(dxgi.dxgi_current_monitor());
  // Disarming works even with the poisoned record, so the capture can still be stopped. The
  // release line is missing from the log in this case.
  dxgi.release_dxgi_capture();
  EXPECT_FALSE(dxgi.is_armed());
  EXPECT_FALSE(logs.contains("[ORVEK-DXGI] Resources released"));
}

}  // namespace
}  // namespace orvek::capture
