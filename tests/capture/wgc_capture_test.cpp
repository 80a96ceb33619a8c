/*
 * Drives WgcCapture against scripted fakes, from the support check and session start through frame
 * grabs to the stop, and pins exact log lines, error details and error codes. A test shapes
 * backend.script before the call it affects; a successful start normally leaves a frame handler
 * there, which the test calls to push frames into a one-frame slot. A grab asks the scripted pool
 * first and falls back to that slot. The fakes count live sessions and released frames, so
 * ownership is checked along with results. The registry fake supplies the border consent that can
 * refuse a start.
 */
#include "capture/wgc_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/capture_source_fakes.h"
#include "core/log_capture.h"

namespace orvek::capture {
namespace {

using platform::PixelSize;
using platform::WindowCaptureError;
using platform::WindowCaptureStep;
using test::FakeRegistry;
using test::FakeWindowBackend;

// Nonzero, because current_wgc_hwnd() answers 0 when there is no session. The start log prints
// this value in hex.
constexpr platform::WindowId kGame = 0x4a00007;

// Members stand in dependency order. C++ builds wgc last and destroys it first, so the backend,
// the registry and the log capture outlive everything it does with them.
class WgcCaptureTest : public ::testing::Test {
 protected:
  void set_consent(platform::RegistryData value) { registry.set(kBorderConsentKey, kBorderConsentValue, value); }
  // ASSERT_TRUE returns only from this helper, so after a failed start the failure is recorded but
  // the calling test body runs on.
  void start_ok() { ASSERT_TRUE(wgc.start_wgc_session(kGame)); }

  FakeWindowBackend backend;
  FakeRegistry registry;
  log::LogCapture logs;
  WgcCapture wgc{backend, registry};
};

// The answer is remembered by the WgcCapture object. Two calls on wgc cost one back-end check, and
// a second object on the same back end asks again, which takes the count from 1 to 2.
TEST_F(WgcCaptureTest, SupportIsAskedOncePerProcess) {
  EXPECT_TRUE(wgc.wgc_supported());
  EXPECT_TRUE(wgc.wgc_supported());
  EXPECT_EQ(backend.script.support_checks, 1);
  EXPECT_EQ(logs.count("[CAPTURE] WGC supported — using it as the primary (fullscreen-safe) path"), 1u);

  WgcCapture other{backend, registry};
  // Set after wgc has its answer, so only the object that has not asked yet sees the change. A
  // negative answer is remembered, and logged once, just like a positive one.
  backend.script.unsupported = "no Composite";
  EXPECT_FALSE(other.wgc_supported());
  EXPECT_FALSE(other.wgc_supported());
  EXPECT_EQ(backend.script.support_checks, 2);
  EXPECT_EQ(logs.count("[CAPTURE] WGC NOT supported (pre-1903?) — using DXGI/GDI only"), 1u);
}

TEST_F(WgcCaptureTest, StartedSessionNamesItsWindowAndSuppressesTheBorderOnce) {
  start_ok();
  EXPECT_EQ(wgc.current_wgc_hwnd(), kGame);
  EXPECT_EQ(wgc.border_state(), BorderState::suppressed);
  // Compared with false rather than tested for being falsy: the session must really have asked for
  // no border, and not merely have left the setting alone.
  EXPECT_EQ(backend.script.border_required_asked, false);
  EXPECT_TRUE(logs.contains("[ORVEK-WGC] MinUpdateInterval=250ms uygulandı (24H2+)"));
  EXPECT_TRUE(logs.contains("[ORVEK-WGC] FrameArrived en-yeni-kare yuvası açık (F16)."));
  EXPECT_TRUE(logs.contains("[ORVEK-WGC] Initialized for hwnd=0x4a00007 (64x32)"));

  // A second start replaces the first session and does not announce the border again.
  start_ok();
  // The replaced session must be gone, or two would be alive here. The replacement is silent: the
  // "Released" line belongs to an explicit stop.
  EXPECT_EQ(backend.script.sessions_alive, 1);
  EXPECT_EQ(logs.count("[WGC-BORDER] sarı çerçeve bastırıldı (API var + izin Allow)"), 1u);
  EXPECT_EQ(logs.count("[ORVEK-WGC] Released"), 0u);
}

// The update interval and the frame events are optional. Losing either is logged but does not fail
// the start, and without events a grab still gets its frame by polling the pool.
TEST_F(WgcCaptureTest, BackEndWithoutIntervalOrEventsStillStarts) {
  backend.script.min_interval_api = false;
  backend.script.frame_handler_api = false;
  start_ok();
  EXPECT_TRUE(logs.contains("[ORVEK-WGC] MinUpdateInterval desteklenmiyor — atlandı (davranış eski haliyle)"));
  EXPECT_TRUE(logs.contains("[ORVEK-WGC] FrameArrived kaydı başarısız (no events) — yalnız sıra-boşaltma yoklaması"));
  backend.script.queue_frame(7);
  auto frame = wgc.grab_wgc_frame();
  // Two checks in one: the outer value says that the grab did not fail, the inner one that it
  // brought a frame. A grab with nothing new passes the first and fails the second.
  ASSERT_TRUE(frame && *frame);
}

// Each case breaks one step of the start. The detail must begin with that step's own prefix,
// because the error code is derived from the text: "CreateForWindow: refused 0x80070005" gives the
// class cfw plus the suffix 80070005.
TEST_F(WgcCaptureTest, FailedStartsNameTheirStepAndLeaveNoSession) {
  struct Case {
    const char* name;
    std::function<void(test::WindowScript&)> arrange;
    const char* message;
    const char* code;
  };
  const Case cases[] = {
      {"device",
       [](auto& s) {
         s.item_error = WindowCaptureError{WindowCaptureStep::device, "no display"};
       },
       "[WGC] D3D11CreateDevice: no display", "capture_init_failed:d3d"},
      {"item with a result code",
       [](auto& s) {
         s.item_error = WindowCaptureError{WindowCaptureStep::item, "refused 0x80070005"};
       },
       "[WGC] CreateForWindow: refused 0x80070005", "capture_init_failed:cfw:80070005"},
      {"size unreadable", [](auto& s) { s.size_error = "gone"; }, "[WGC] item.Size: gone", "capture_init_failed:size"},
      {"empty size",
       [](auto& s) {
         // Reading the size succeeds here, but an empty size is refused like an unreadable one and
         // shares its code.
         s.item_size = PixelSize{0, 0};
       },
       "[WGC] item.Size 0x0 (pencere oluşuyor?)", "capture_init_failed:size"},
      {"pool",
       [](auto& s) {
         s.session_error = WindowCaptureError{WindowCaptureStep::frame_pool, "no memory"};
       },
       "[WGC] CreateFreeThreaded: no memory", "capture_init_failed:pool"},
      {"session",
       [](auto& s) {
         s.session_error = WindowCaptureError{WindowCaptureStep::session, "BadMatch"};
       },
       "[WGC] CreateCaptureSession: BadMatch", "capture_init_failed:session"},
      {"start", [](auto& s) { s.start_error = "refused"; }, "[WGC] StartCapture: refused", "capture_init_failed:start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new back end for each case keeps one injected failure from reaching the next. The shared
    // registry holds no consent value, so the border check does not get in the way.
    FakeWindowBackend failing;
    WgcCapture capture{failing, registry};
    // The capture holds a reference to the back end, so arranging the script after construction
    // still takes effect, as long as it happens before the start.
    c.arrange(failing.script);
    auto started = capture.start_wgc_session(kGame);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().detail, c.message);
    EXPECT_EQ(started.error().code, c.code);
    // Whatever step failed, nothing may be left behind: no window named, no live session and no
    // handler that could still push frames. The "start" case matters most, since its session
    // already exists when the failure comes.
    EXPECT_EQ(capture.current_wgc_hwnd(), 0u);
    EXPECT_EQ(failing.script.sessions_alive, 0);
    EXPECT_FALSE(failing.script.handler);
  }
}

// A start is refused when the border API is absent, when consent says deny in any letter case, or
// when the setting still reads back as required. A missing value, a number or a longer word such
// as "denyx" does not count as a refusal.
TEST_F(WgcCaptureTest, BorderConsentDecidesWhetherTheSessionMayRun) {
  struct Case {
    const char* name;
    bool border_api;
    // What the back end reports after being asked for no border; true means that the border is
    // still required.
    bool read_back;
    std::optional<platform::RegistryData> consent;
    const char* code;  // nullptr: the session starts
  };
  // The DENY case sets both reasons at once and expects the deny code, which fixes the precedence:
  // a consent refusal hides the read-back failure.
  const Case cases[] = {
      {"no border api", false, false, std::nullopt, "capture_wgc_border_noapi"},
      {"consent Deny", true, false, std::string("Deny"), "capture_wgc_border_deny"},
      {"consent DENY with read-back", true, true, std::string("DENY"), "capture_wgc_border_deny"},
      {"read-back still required", true, true, std::string("Allow"), "capture_wgc_border_readback"},
      {"consent Allow", true, false, std::string("Allow"), nullptr},
      {"no consent value", true, false, std::nullopt, nullptr},
      {"deny with more text is no refusal", true, false, std::string("denyx"), nullptr},
      {"a number is no refusal", true, false, std::uint32_t{0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowBackend fresh;
    FakeRegistry consent_store;
    // Without a value nothing is written, so the capture meets a registry where the entry does not
    // exist, which differs from an empty string.
    if (c.consent) consent_store.set(kBorderConsentKey, kBorderConsentValue, *c.consent);
    fresh.script.border_api = c.border_api;
    fresh.script.border_read_back = c.read_back;
    WgcCapture capture{fresh, consent_store};
    log::LogCapture lines;
    auto started = capture.start_wgc_session(kGame);
    if (c.code == nullptr) {
      EXPECT_TRUE(started);
      EXPECT_EQ(capture.border_state(), BorderState::suppressed);
      continue;
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, c.code);
    // The state is denied for every refusal, including a missing API where no consent was
    // involved. The error code is what tells the reasons apart.
    EXPECT_EQ(capture.border_state(), BorderState::denied);
    EXPECT_EQ(fresh.script.sessions_alive, 0);
    EXPECT_TRUE(lines.contains(started.error().detail + " — WGC devre dışı, DXGI birincil olacak"));
  }
}

// The error code can name just one reason, so the detail text has to keep both flags.
TEST_F(WgcCaptureTest, RefusalTextCarriesBothReasons) {
  set_consent(std::string("deny"));
  backend.script.border_read_back = true;
  auto started = wgc.start_wgc_session(kGame);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().detail, "[WGC-BORDER] çerçeve bastırılamadı (geri-okuma=true, gizlilik-reddi=true)");
}

// Last resort lets a refused session run with its border. The state stays denied and the session
// still asks for no border, so the flag changes only whether the refusal stops the start.
TEST_F(WgcCaptureTest, LastResortStartsWithTheBorderUntilTheWatchResets) {
  set_consent(std::string("Deny"));
  ASSERT_FALSE(wgc.start_wgc_session(kGame));
  wgc.set_border_last_resort();
  start_ok();
  EXPECT_EQ(wgc.border_state(), BorderState::denied);
  EXPECT_EQ(backend.script.border_required_asked, false);

  // The reset clears both the flag and the remembered state. The registry still says Deny, so the
  // next start is judged afresh and refused again.
  wgc.reset_border();
  EXPECT_FALSE(wgc.border_last_resort());
  EXPECT_EQ(wgc.border_state(), BorderState::unknown);
  EXPECT_FALSE(wgc.start_wgc_session(kGame));
}

// A grab has four outcomes: an error without a session, a frame, success with no frame when
// nothing is new, and a session-dead error when the pool fails.
TEST_F(WgcCaptureTest, GrabAnswersFramesNothingNewAndDeadSessions) {
  auto missing = wgc.grab_wgc_frame();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail, "[WGC] not initialized");

  start_ok();
  backend.script.queue_frame(200);
  auto frame = wgc.grab_wgc_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->width, 64u);
  EXPECT_EQ((*frame)->height, 32u);
  EXPECT_TRUE((*frame)->is_consistent());
  EXPECT_EQ((*frame)->rgba[0], 200);

  auto nothing = wgc.grab_wgc_frame();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  // A frame left in the slot is released when the session dies.
  backend.script.handler(backend.script.frame(3));
  backend.script.queue_error("window gone");
  // The count runs over the life of the fake and already includes the first grab's frame, so only
  // the difference tells what happened to the frame in the slot.
  const int released_before = backend.script.frames->released;
  auto dead = wgc.grab_wgc_frame();
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().code, "capture_wgc_session_dead");
  EXPECT_EQ(dead.error().detail, "[WGC] TryGetNextFrame failed: window gone (session dead)");
  EXPECT_EQ(backend.script.frames->released, released_before + 1);
}

// Each axis is compared with the 64x32 buffer. Up to 2 pixels of difference is tolerated and the
// smaller value is copied: 66x31 gives min(66, 64) x min(31, 32) = 64x31. With 3 pixels, as in 61
// against 64, the grab fails and asks for a new session. A content width of 0 means no size was
// given, so the whole buffer is copied.
TEST_F(WgcCaptureTest, ContentSizeDecidesHowMuchIsCopied) {
  struct Case {
    const char* name;
    PixelSize content;
    std::optional<PixelSize> copied;  // none: the resize error
  };
  const Case cases[] = {
      {"same size", {64, 32}, PixelSize{64, 32}},
      {"no content size", {0, 32}, PixelSize{64, 32}},
      {"one pixel narrower", {63, 32}, PixelSize{63, 32}},
      {"two pixels wider and one shorter", {66, 31}, PixelSize{64, 31}},
      {"three pixels narrower", {61, 32}, std::nullopt},
      {"three pixels taller", {64, 35}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_ok();
    // The lambda refers to the loop variable c, which is sound because the grab below runs it
    // within the same iteration.
    backend.script.drains.emplace_back(
        [&]() -> Result<std::unique_ptr<platform::WindowFrame>> { return backend.script.frame(9, c.content); });
    auto frame = wgc.grab_wgc_frame();
    if (!c.copied) {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().code, "capture_wgc_resized");
      EXPECT_EQ(frame.error().detail,
                fmt::format("[WGC] content {}x{} != buffer 64x32 — window resized, re-init needed", c.content.width,
                            c.content.height));
      continue;
    }
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->width, static_cast<std::uint32_t>(c.copied->width));
    EXPECT_EQ((*frame)->height, static_cast<std::uint32_t>(c.copied->height));
    EXPECT_TRUE((*frame)->is_consistent());
  }
}

// The once-only mark belongs to the session: two cropped frames in the first session give one
// line, and the new session's frame brings the count to 2.
TEST_F(WgcCaptureTest, EdgeFlapIsLoggedOncePerSession) {
  const std::string line =
      "[WGC] content 63x32 != buffer 64x32 — ≤2px flap, oturum korundu, kare 63x32 kirpildi (canli-test #12 rank 6B; "
      "bu satir oturum basina 1 kez)";
  start_ok();
  for (int i = 0; i < 2; ++i) {
    backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
      return backend.script.frame(9, PixelSize{63, 32});
    });
    ASSERT_TRUE(wgc.grab_wgc_frame());
  }
  EXPECT_EQ(logs.count(line), 1u);
  start_ok();
  backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
    return backend.script.frame(9, PixelSize{63, 32});
  });
  ASSERT_TRUE(wgc.grab_wgc_frame());
  EXPECT_EQ(logs.count(line), 2u);
}

// The two failures are read one per grab. The second grab reaches the second frame instead of
// reporting a missing session, so a failed read does not end the session.
TEST_F(WgcCaptureTest, ReadFailuresBecomeMessages) {
  start_ok();
  backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
    auto frame = std::make_unique<test::FakeFrame>(PixelSize{4, 4}, PixelSize{4, 4}, 1, backend.script.frames);
    frame->fail_read = true;
    return std::unique_ptr<platform::WindowFrame>(std::move(frame));
  });
  backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
    auto frame = std::make_unique<test::FakeFrame>(PixelSize{4, 4}, PixelSize{4, 4}, 1, backend.script.frames);
    frame->short_buffer = true;
    return std::unique_ptr<platform::WindowFrame>(std::move(frame));
  });
  auto map = wgc.grab_wgc_frame();
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().detail, "[WGC] Map: map refused");
  auto short_buffer = wgc.grab_wgc_frame();
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().detail, "[WGC] from_raw failed");
}

// The slot holds one frame. Pushing frame 2 releases frame 1 at once, before any grab, so unread
// frames cannot pile up.
TEST_F(WgcCaptureTest, OnlyTheNewestPushedFrameIsKept) {
  start_ok();
  backend.script.handler(backend.script.frame(1));
  backend.script.handler(backend.script.frame(2));
  EXPECT_EQ(backend.script.frames->released, 1);
  auto frame = wgc.grab_wgc_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->rgba[0], 2);

  // A frame drained from the pool is newer than the one in the slot.
  backend.script.handler(backend.script.frame(3));
  backend.script.queue_frame(4);
  frame = wgc.grab_wgc_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->rgba[0], 4);
}

TEST_F(WgcCaptureTest, HandlerOfAnEndedSessionNeverFillsTheSlot) {
  start_ok();
  // Copied before the second start puts its own handler in the script. This stands for a callback
  // that arrives late from a session already replaced; its frame must be released, not shown as
  // the new session's.
  auto old_handler = backend.script.handler;
  start_ok();
  const int released_before = backend.script.frames->released;
  old_handler(backend.script.frame(1));
  EXPECT_EQ(backend.script.frames->released, released_before + 1);
  auto frame = wgc.grab_wgc_frame();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(*frame);

  // A stop empties the slot as well.
  backend.script.handler(backend.script.frame(2));
  auto handler = backend.script.handler;
  wgc.stop_wgc_capture();
  EXPECT_EQ(backend.script.sessions_alive, 0);
  EXPECT_EQ(logs.count("[ORVEK-WGC] Released"), 1u);
  // Stopping twice is harmless: with no session left, the second call does not log a release
  // again.
  wgc.stop_wgc_capture();
  EXPECT_EQ(logs.count("[ORVEK-WGC] Released"), 1u);
  EXPECT_EQ(wgc.current_wgc_hwnd(), 0u);
}

// One thread pushes while the other grabs, so each frame ends up grabbed, displaced in the slot or
// left for the stop. All three ways must release it exactly once, which makes the total 2000.
TEST_F(WgcCaptureTest, FramesPushedDuringGrabsAndAStopAreAllReleased) {
  start_ok();
  auto handler = backend.script.handler;
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    // The fill value wraps after 255, which does not matter because only the number of frames is
    // checked.
    for (int i = 0; i < 2000; ++i) handler(backend.script.frame(static_cast<std::uint8_t>(i)));
    done = true;
  });
  while (!done) ASSERT_TRUE(wgc.grab_wgc_frame());
  // Joined before the stop, so the last push is over and the stop can empty the slot for good
  // before the count is read.
  pusher.join();
  wgc.stop_wgc_capture();
  EXPECT_EQ(backend.script.frames->released, 2000);
}

// Times are in units of 100 ns, so 1,000,000 - 700,000 = 300,000 units are 30 ms. Each grab uses
// up one queued drain. The third frame lies after the clock and would give a negative age, so two
// samples remain. Taking the statistics clears them, hence the empty second answer.
TEST_F(WgcCaptureTest, LatencyIsMeasuredFromTheFrameTime) {
  start_ok();
  backend.script.now_100ns = 1'000'000;
  backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
    return backend.script.frame(1, std::nullopt, 700'000);  // 30 ms old
  });
  backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
    return backend.script.frame(1, std::nullopt, 900'000);  // 10 ms old
  });
  backend.script.drains.emplace_back([&]() -> Result<std::unique_ptr<platform::WindowFrame>> {
    return backend.script.frame(1, std::nullopt, 2'000'000);  // after now: not counted
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wgc.grab_wgc_frame());
  EXPECT_EQ(wgc.take_latency_stats(), (WgcLatencyStats{2, 10, 30}));
  EXPECT_EQ(wgc.take_latency_stats(), (WgcLatencyStats{}));
}

// Once the record is poisoned, no call trusts it: the window reads as 0, grab and start fail with
// the same detail, and stop does nothing, not even log a release. A new start does not repair it.
TEST_F(WgcCaptureTest, PoisonedSessionRecordRefusesEverything) {
  start_ok();
  wgc.poison_session_for_test();
  EXPECT_EQ(wgc.current_wgc_hwnd(), 0u);
  auto grabbed = wgc.grab_wgc_frame();
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error().detail, "[WGC] mutex poisoned");
  wgc.stop_wgc_capture();
  EXPECT_EQ(logs.count("[ORVEK-WGC] Released"), 0u);

  auto started = wgc.start_wgc_session(kGame);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().detail, "[WGC] mutex poisoned");
  EXPECT_EQ(started.error().code, "capture_init_failed:mutex");
}

}  // namespace
}  // namespace orvek::capture
