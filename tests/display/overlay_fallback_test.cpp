/*
 * Tests the decision to make the web-view overlay the display when the host cannot run. Two
 * app-state flags decide it: a widget-only set-up or a host that is already inactive refuses the
 * switch. A switch clears the active flag, raises the player notice and counts the error code,
 * while a refusal only logs.
 */
#include "display/overlay_fallback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/error_code_counts.h"
#include "core/log_capture.h"
#include "services/telemetry_queue.h"

namespace orvek::display {
namespace {

using app::testing::counted_error_codes;

class OverlayFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::app_state().reset_for_test();
    services::reset_telemetry_for_test();
  }
  void TearDown() override { SetUp(); }

  log::LogCapture logs_;
};

TEST_F(OverlayFallbackTest, SwitchesOnceAndOnlyWithAnOnScreenOverlay) {
  const struct {
    const char* name;
    bool hidden;  // NATIVE_OVERLAY_HIDDEN: widget-only
    bool host_active;
    bool switches;
    const char* line;
  } cases[] = {
      {"host active", false, true, true,
       "[OVERLAY] DComp host kullanilamiyor (overlay_bridge_bind_failed) — webview overlay yedek yuzey olarak yeniden "
       "acildi"},
      {"widget only", true, true, false,
       "[OVERLAY] DComp host kullanilamiyor (overlay_bridge_bind_failed) — webview yedegi acilmadi (widget_only=true, "
       "zaten_acik=false)"},
      {"window already the display", false, false, false,
       "[OVERLAY] DComp host kullanilamiyor (overlay_bridge_bind_failed) — webview yedegi acilmadi (widget_only=false, "
       "zaten_acik=true)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::app_state().reset_for_test();
    services::reset_telemetry_for_test();
    // The check below compares the complete list of lines, so those of the previous case have to
    // go.
    logs_.clear();
    app::app_state().native_overlay_hidden = c.hidden;
    app::app_state().dcomp_host_active = c.host_active;

    EXPECT_EQ(note_dcomp_host_unavailable("overlay_bridge_bind_failed"), c.switches);
    EXPECT_EQ(logs_.lines(), std::vector<std::string>{c.line});
    // A switch turns the flag off; a refusal keeps it, so the widget-only case still reads true.
    EXPECT_EQ(app::app_state().dcomp_host_active.load(), c.host_active && !c.switches);
    EXPECT_EQ(app::app_state().dcomp_notice_pending.load(), c.switches) << "only a switch tells the player";
    EXPECT_EQ(counted_error_codes(), c.switches ? std::vector<std::string>{"overlay_bridge_bind_failed"}
                                                : std::vector<std::string>{});
  }

  // A second failure after the switch changes and counts nothing.
  app::app_state().reset_for_test();
  // The table leaves its last case's flags and counts behind, so this part starts from a reset.
  services::reset_telemetry_for_test();
  app::app_state().dcomp_host_active = true;
  EXPECT_TRUE(note_dcomp_host_unavailable("overlay_bridge_bind_failed"));
  // The first call cleared the active flag, so this one is refused like the third table case, and
  // its different code must not appear in the counts.
  EXPECT_FALSE(note_dcomp_host_unavailable("overlay_dcomp_failed"));
  EXPECT_EQ(counted_error_codes(), std::vector<std::string>{"overlay_bridge_bind_failed"});
}

}  // namespace
}  // namespace orvek::display
