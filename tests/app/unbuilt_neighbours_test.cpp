#include "app/unbuilt_neighbours.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/overlay_fallback.h"
#include "core/log_backend.h"
#include "neighbour_fakes.h"
#include "services/telemetry_queue.h"

namespace orvek::app {
namespace {

// Picks the error-code counts out of the telemetry queue, in queue order. An event without a code
// appears as an empty string, so it still makes a comparison fail.
std::vector<std::string> counted_codes() {
  std::vector<std::string> codes;
  for (const auto& event : services::telemetry_queue().snapshot()) {
    if (event.type == services::EventType::ErrorCodeCount) codes.push_back(event.code.value_or(""));
  }
  return codes;
}

class UnbuiltNeighboursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_state().reset_for_test();
    services::reset_telemetry_for_test();
    previous_level_ = log::level();
    // The notices about missing services are logged at debug level and could be filtered out at a
    // higher one. TearDown restores the earlier level for tests that follow.
    log::set_level(log::Level::debug);
  }
  void TearDown() override {
    log::set_level(previous_level_);
    app_state().reset_for_test();
    services::reset_telemetry_for_test();
  }

  log::LogCapture logs_;
  log::Level previous_level_ = log::Level::info;
};

TEST_F(UnbuiltNeighboursTest, NothingAnswersAsIfItWorked) {
  UnbuiltNeighbours unbuilt;
  Neighbours n = unbuilt.neighbours();
  EXPECT_FALSE(n.watch.watching());
  EXPECT_EQ(n.watch.watch_gen(), 0u);
  for (StopReason reason : {StopReason::app_exit, StopReason::auth_clear, StopReason::user_stop}) {
    EXPECT_FALSE(n.watch.stop_watch_with_reason(reason)) << stop_reason_name(reason);
  }
  EXPECT_FALSE(n.display.start_bridge());
  // Repeated on purpose: the second call must fail as well but add no second log line.
  EXPECT_FALSE(n.display.start_bridge());
  EXPECT_EQ(logs_.count("[BRIDGE] widget state bridge not available in this build — widget bridge disabled"), 1u);
  EXPECT_TRUE(counted_codes().empty()) << "a bridge that was never there is not a failure to count";

  // The parts main() may swap out are the ones the view refers to.
  EXPECT_EQ(&n.watch, &unbuilt.watch());
  EXPECT_EQ(&n.capture, &unbuilt.capture());
  EXPECT_EQ(&n.display, &unbuilt.display());
}

TEST_F(UnbuiltNeighboursTest, EachMissingServiceSaysSoOnceAtDebugLevel) {
  UnbuiltNeighbours unbuilt;
  testing::CallLog calls;
  testing::RecordingAppHandle app(calls);
  DisplayControl& display = unbuilt.display();
  // Each row pairs a call with the line it must log. The calls differ in signature, so they are
  // wrapped as functions without arguments.
  const struct {
    const char* line;
    std::function<void()> call;
  } cases[] = {
      {"[BRIDGE] no bridge in this build — slot texts dropped", [&] { display.set_bridge_slot(BridgeSlot::toast, "{}"); }},
      {"[DCOMP] no native overlay host in this build — want-visible ignored",
       [&] { display.set_overlay_want_visible(true); }},
      {"[WV2] web-view process accounting not available in this build",
       [&] { display.register_webview_process(0, 0x101); }},
      {"[GB-AUTO] widget auto-configuration not available in this build", [&] { display.start_widget_retry_thread(); }},
      {"[GB-AUTO] widget click-through loop not available in this build",
       [&] { display.start_widget_click_through_loop(); }},
      {"[DEBUG-SHOW] overlay debug show not available in this build", [&] { display.start_debug_show_thread(app); }},
      {"[DCOMP] no native overlay windows to close in this build", [&] { display.close_native_overlay_windows(); }},
      {"[A2] no watch session in this build — no match to queue on exit", [&] { unbuilt.watch().queue_match_on_exit(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    c.call();
    // The second call shows that the notice is remembered for each service. The rows share one
    // UnbuiltNeighbours, so a single memory for all services would silence the later rows.
    c.call();
    EXPECT_EQ(logs_.count(c.line), 1u);
  }
  EXPECT_TRUE(calls.entries().empty()) << "the debug show emits nothing";
  EXPECT_TRUE(counted_codes().empty());
}

// The switch happens only when the host is the active display and the overlay isn't hidden. In the
// log line, widget_only repeats the hidden flag and zaten_acik is the opposite of host_active.
TEST_F(UnbuiltNeighboursTest, DcompFallbackSwitchesOnceAndOnlyWithAnOnScreenOverlay) {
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
    app_state().reset_for_test();
    services::reset_telemetry_for_test();
    logs_.clear();
    app_state().native_overlay_hidden = c.hidden;
    app_state().dcomp_host_active = c.host_active;

    EXPECT_EQ(note_dcomp_host_unavailable("overlay_bridge_bind_failed"), c.switches);
    // Compares the whole captured list, so an extra line fails the row as surely as a wrong one.
    EXPECT_EQ(logs_.lines(), std::vector<std::string>{c.line});
    // Only a switch clears the flag. Row one goes from true to false, the widget-only row keeps
    // true, and the last row was false from the start.
    EXPECT_EQ(app_state().dcomp_host_active.load(), c.host_active && !c.switches);
    EXPECT_EQ(app_state().dcomp_notice_pending.load(), c.switches) << "only a switch tells the player";
    EXPECT_EQ(counted_codes(), c.switches ? std::vector<std::string>{"overlay_bridge_bind_failed"}
                                          : std::vector<std::string>{});
  }

  // A second failure after the switch changes and counts nothing.
  app_state().reset_for_test();
  services::reset_telemetry_for_test();
  app_state().dcomp_host_active = true;
  EXPECT_TRUE(note_dcomp_host_unavailable("overlay_bridge_bind_failed"));
  // The first call cleared dcomp_host_active, so this one finds nothing to switch and its
  // different code is not counted.
  EXPECT_FALSE(note_dcomp_host_unavailable("overlay_dcomp_failed"));
  EXPECT_EQ(counted_codes(), std::vector<std::string>{"overlay_bridge_bind_failed"});
}

TEST_F(UnbuiltNeighboursTest, AMissingOverlayHostFallsBackToTheWindow) {
  app_state().dcomp_host_active = true;
  UnbuiltNeighbours unbuilt;
  unbuilt.display().spawn_overlay_host();
  EXPECT_FALSE(app_state().dcomp_host_active.load()) << "no host claims to be the display";
  EXPECT_EQ(counted_codes(), std::vector<std::string>{"overlay_dcomp_failed"});
  EXPECT_TRUE(logs_.contains("[DCOMP] native overlay host not available in this build"));

  // The host flag is already false after the failed spawn, so the count stays at one.
  unbuilt.display().note_dcomp_host_unavailable("overlay_bridge_bind_failed");
  EXPECT_EQ(counted_codes().size(), 1u) << "the display stand-in uses the same once-only switch";
}

}  // namespace
}  // namespace orvek::app
