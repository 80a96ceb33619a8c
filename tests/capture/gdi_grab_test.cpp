/*
 * Tests capture_gdi_fallback against a fake screen backend: list the displays, grab one, turn the
 * pixels into a frame and return it with the origin of that display. The first test follows the
 * path that succeeds; the second breaks it at each stage and compares the error text. The log is
 * part of the contract: one line for a successful grab and none for a failed one.
 */
#include "capture/gdi_grab.h"

#include <gtest/gtest.h>

#include "capture/capture_source_fakes.h"
#include "core/log_capture.h"

namespace orvek::capture {
namespace {

using platform::Rect;
using test::FakeScreenBackend;

TEST(GdiGrabTest, GrabsTheFirstListedDisplayWithItsOrigin) {
  FakeScreenBackend backend;
  // The first display lies left of the second, at x = -1280. Taking the one at 0,0 instead would
  // return another id, size and origin, so each check below tells the two apart.
  backend.monitors = {FakeScreenBackend::monitor(5, Rect{-1280, 0, 1280, 720}, 0),
                      FakeScreenBackend::monitor(6, Rect{0, 0, 1920, 1080}, 1)};
  log::LogCapture logs;
  auto grab = capture_gdi_fallback(backend);
  ASSERT_TRUE(grab);
  EXPECT_EQ(backend.grabbed, std::vector<platform::MonitorId>{5});
  EXPECT_EQ(grab->frame.width, 1280u);
  EXPECT_EQ(grab->frame.height, 720u);
  EXPECT_TRUE(grab->frame.is_consistent());
  EXPECT_EQ(grab->origin_x, -1280);
  EXPECT_EQ(grab->origin_y, 0);
  EXPECT_EQ(logs.count("[CAPTURE] "), 1u);
  EXPECT_TRUE(logs.contains("DXGI değil"));
}

TEST(GdiGrabTest, FailuresAreTheFourTexts) {
  struct Case {
    const char* name;
    std::function<void(FakeScreenBackend&)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"list fails", [](auto& b) { b.list_error = "no server"; }, "Failed to get screens: no server"},
      {"no display", [](auto& b) { b.monitors.clear(); }, "No screen found"},
      {"grab fails", [](auto& b) { b.grab_error = "BadMatch"; }, "Failed to capture screen: BadMatch"},
      {"short buffer", [](auto& b) { b.grab_short = true; }, "Failed to create image from capture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScreenBackend backend;
    backend.monitors = {FakeScreenBackend::monitor(1, Rect{0, 0, 8, 8})};
    // Runs after the display list is filled, because the "no display" case clears it. The other
    // cases keep the valid display, so that a single stage fails.
    c.arrange(backend);
    log::LogCapture logs;
    auto grab = capture_gdi_fallback(backend);
    ASSERT_FALSE(grab);
    EXPECT_EQ(grab.error().detail, c.message);
    EXPECT_FALSE(logs.contains("[CAPTURE]"));
  }
}

}  // namespace
}  // namespace orvek::capture
