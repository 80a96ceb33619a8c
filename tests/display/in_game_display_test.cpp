#include "display/in_game_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/embedded_assets.h"
#include "display/bridge_page.h"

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

  std::vector<std::string> calls;

 private:
  void note(std::string call) { calls.push_back(std::move(call)); }
};

BridgeConfig test_config() {
  BridgeConfig config;
  config.port = 0;
  config.page = "<html></html>\r\n";
  return config;
}

class InGameDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { BridgeSlots::instance().reset_for_test(); }
  void TearDown() override { BridgeSlots::instance().reset_for_test(); }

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
  InGameDisplay display(rest, test_config());
  std::uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.slot));
    const std::string text = R"({"slot":)" + std::to_string(static_cast<int>(c.slot)) + "}";
    display.set_bridge_slot(c.slot, text);
    EXPECT_EQ(read_bridge_slot(c.key), text);
    EXPECT_EQ(BridgeSlots::instance().seq(), ++seq);
  }
  EXPECT_TRUE(rest.calls.empty());
}

TEST_F(InGameDisplayTest, TheBridgeIsOursAndTheRestGoesToTheStandIn) {
  InGameDisplay display(rest, test_config());
  ASSERT_TRUE(display.start_bridge());
  EXPECT_NE(display.bridge_port(), 0);

  BridgeConfig taken = test_config();
  taken.port = display.bridge_port();
  InGameDisplay second(rest, std::move(taken));
  EXPECT_FALSE(second.start_bridge());

  display.spawn_overlay_host();
  display.note_dcomp_host_unavailable("overlay_dcomp_failed");
  display.set_overlay_want_visible(true);
  display.register_webview_process(1, 0);
  display.close_native_overlay_windows();
  EXPECT_EQ(rest.calls, (std::vector<std::string>{"spawn_overlay_host", "unavailable:overlay_dcomp_failed", "want:1",
                                                  "webview:1", "close"}));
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
