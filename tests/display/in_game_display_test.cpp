#include "display/in_game_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/embedded_assets.h"
#include "core/log_backend.h"
#include "display/bridge_page.h"
#include "wait_until.h"

namespace orvek::display {
namespace {

// Records which calls reached the stand-in.
class RecordingDisplay final : public app::DisplayControl {
 public:
  bool start_bridge() override { return note("start_bridge"), false; }
  void set_bridge_slot(app::BridgeSlot, std::string) override { note("set_bridge_slot"); }
  void note_dcomp_host_unavailable(std::string_view reason) override { note("unavailable:" + std::string(reason)); }
  void spawn_overlay_host() override { note("spawn_overlay_host"); }
  void set_overlay_want_visible(bool visible) override { note(visible ? "want:1" : "want:0"); }
  void register_webview_process(int kind, platform::WindowId) override { note("webview:" + std::to_string(kind)); }
  void start_widget_retry_thread() override { note("widget_retry"); }
  void start_widget_click_through_loop() override { note("click_through"); }
  void start_debug_show_thread(app::AppHandle&) override { note("debug_show"); }
  void close_native_overlay_windows() override { note("close"); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  /// Waits (bounded) for `call` to arrive from another thread.
  bool received(const std::string& call) {
    return testing::wait_until([&] {
      const auto all = calls();
      return std::find(all.begin(), all.end(), call) != all.end();
    });
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

BridgeConfig test_config() {
  BridgeConfig config;
  config.port = 0;
  config.page = "<html></html>\r\n";
  return config;
}

// No window system: the host's start fails as it does without a display.
OverlayHostConfig windowless_host() {
  OverlayHostConfig config = program_overlay_host_config({}, {});
  config.switches = {.fail_inject = [] { return false; },
                     .solid_fill = [] { return false; },
                     .no_layered = [] { return false; },
                     .no_force_compose = [] { return false; }};
  return config;
}

class InGameDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeSlots::instance().reset_for_test();
    OverlayDisplayState::instance().reset_for_test();
  }
  void TearDown() override { SetUp(); }

  RecordingDisplay rest;
};

TEST_F(InGameDisplayTest, EachAppSlotWritesItsOwnBridgeSlot) {
  struct Case {
    app::BridgeSlot slot;
    BridgeSlotKey key;
  };
  const Case cases[] = {
      {app::BridgeSlot::status, BridgeSlotKey::status},
      {app::BridgeSlot::feedback, BridgeSlotKey::feedback},
      {app::BridgeSlot::match_info, BridgeSlotKey::match_info},
      {app::BridgeSlot::toast, BridgeSlotKey::toast},
  };
  InGameDisplay display(rest, test_config(), windowless_host());
  std::uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.slot));
    const std::string text = R"({"slot":)" + std::to_string(static_cast<int>(c.slot)) + "}";
    display.set_bridge_slot(c.slot, text);
    EXPECT_EQ(read_bridge_slot(c.key), text);
    EXPECT_EQ(BridgeSlots::instance().seq(), ++seq);
  }
  EXPECT_TRUE(rest.calls().empty());
}

TEST_F(InGameDisplayTest, TheBridgeAndHostAreOursAndTheRestGoesToTheStandIn) {
  log::LogCapture log;
  InGameDisplay display(rest, test_config(), windowless_host());
  ASSERT_TRUE(display.start_bridge());
  EXPECT_NE(display.bridge_port(), 0);

  BridgeConfig taken = test_config();
  taken.port = display.bridge_port();
  InGameDisplay second(rest, std::move(taken), windowless_host());
  EXPECT_FALSE(second.start_bridge());

  display.set_overlay_want_visible(true);
  EXPECT_TRUE(OverlayDisplayState::instance().want_visible.load());
  display.register_webview_process(0, 0);
  EXPECT_TRUE(log.contains("[WV2] orvek-webview panel ortamı: süreç listesi API'si yok (0x80004002)"));

  // Without windows the host cannot start, and says so to the fallback.
  display.spawn_overlay_host();
  EXPECT_TRUE(rest.received("unavailable:overlay_dcomp_failed"));
  display.start_widget_retry_thread();
  EXPECT_EQ(rest.calls(), (std::vector<std::string>{"unavailable:overlay_dcomp_failed", "widget_retry"}));
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(BridgePage, IsTheShellPageWithCrLfLineEnds) {
  const core::EmbeddedAsset* shell_page = core::find_embedded_asset("/overlay.html");
  ASSERT_NE(shell_page, nullptr);
  const std::string_view shell_text(reinterpret_cast<const char*>(shell_page->bytes.data()), shell_page->bytes.size());
  ASSERT_EQ(shell_text.find('\r'), std::string_view::npos);

  const std::string page = bridge_page();
  EXPECT_EQ(page, with_crlf(shell_text));
  EXPECT_TRUE(page.starts_with("<!doctype html>\r\n<html lang=\"tr\">\r\n<head>\r\n")) << page.substr(0, 80);
  // The bridge serves nothing but the page and its state: no script or style may come from elsewhere.
  EXPECT_EQ(page.find("<script type=\"module\""), std::string::npos);
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_NE(page.find("id=\"statusBar\""), std::string::npos);
  EXPECT_NE(page.find("ORVEK_GB_WIDGET"), std::string::npos);
}

}  // namespace
}  // namespace orvek::display
