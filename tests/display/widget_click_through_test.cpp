/*
 * Runs the click-through pass over scripted windows to pin down which of them it changes and what
 * it logs. A fake window list feeds the pass, a fake input layer remembers what was done, and a
 * small function turns process ids into image names. A window is changed when both its process
 * image and its title match.
 */
#include "display/widget_click_through.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/log_capture.h"

namespace orvek::display {
namespace {

// Only the listing is scripted; the other calls return default values.
class FakeWindows final : public platform::WindowFinder {
 public:
  Result<std::vector<platform::TopLevelWindow>> list_windows() override {
    if (fails) return fail("window_list_failed", "scripted");
    return windows;
  }
  Result<platform::WindowStatus> window_status(platform::WindowId) override { return platform::WindowStatus{}; }
  Result<platform::WindowId> foreground_window() override { return platform::WindowId{0}; }
  Result<platform::Rect> client_rect_on_screen(platform::WindowId) override { return platform::Rect{}; }

  std::vector<platform::TopLevelWindow> windows;
  bool fails = false;
};

// Keeps its set of click-through windows from one pass to the next, so a later pass can see what
// an earlier one did.
class FakeInput final : public platform::WindowInput {
 public:
  Result<bool> is_click_through(platform::WindowId window) override { return through.contains(window); }
  Status make_click_through(platform::WindowId window) override {
    ++made;
    // A refusal still returns success and leaves the set as it was, so it shows only when
    // is_click_through is asked again.
    if (!refuses) through.insert(window);
    return {};
  }
  std::set<platform::WindowId> through;
  int made = 0;
  bool refuses = false;
};

platform::TopLevelWindow window(platform::WindowId id, std::uint32_t pid, std::string title) {
  platform::TopLevelWindow w;
  w.id = id;
  w.pid = pid;
  w.title = std::move(title);
  return w;
}

TEST(WidgetClickThroughPass, WhichWindowsCount) {
  // Ids 10 and 12 differ only in letter case and both must match. Id 0 is not in the map, so a
  // lookup of it gives no name.
  const std::map<std::uint32_t, std::string> images{{10, "orvek-widget"}, {11, "chromium"}, {12, "ORVEK-WIDGET"}};
  struct Case {
    const char* name;
    platform::TopLevelWindow window;
    bool made_through;
  } cases[] = {
      {"page title", window(1, 10, "ORVEK_GB_WIDGET"), true},
      {"bridge address before the page title", window(2, 10, "http://127.0.0.1:17893/?mode=widget"), true},
      {"a browser showing the page", window(3, 11, "ORVEK_GB_WIDGET"), false},
      {"image name letter case", window(4, 12, "ORVEK_GB_WIDGET"), true},
      {"no process", window(5, 0, "ORVEK_GB_WIDGET"), false},
      {"other title", window(6, 10, "OrvekWidget"), false},
      {"marker beyond the title read", window(7, 10, std::string(159, 'a') + "ORVEK_GB_WIDGET"), false},
  };
  // The last row puts the marker behind 159 other characters, past the part of the title that is
  // examined, so it must not match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindows windows;
    windows.windows = {c.window};
    FakeInput input;
    log::LogCapture logs;
    WidgetClickThrough click_through(windows, &input, [&images](std::uint32_t pid) -> std::optional<std::string> {
      const auto it = images.find(pid);
      if (it == images.end()) return std::nullopt;
      return it->second;
    });
    click_through.find_widget_windows();
    EXPECT_EQ(input.through.contains(c.window.id), c.made_through);
    EXPECT_EQ(logs.count("[WIDGET-CT] click-through UYGULANDI"), c.made_through ? 1u : 0u);
  }
}

TEST(WidgetClickThroughPass, LogsOnlyWhenSomethingChanges) {
  FakeWindows windows;
  windows.windows = {window(0x3a00007, 10, "ORVEK_GB_WIDGET")};
  FakeInput input;
  log::LogCapture logs;
  WidgetClickThrough click_through(windows, &input, [](std::uint32_t) { return std::optional<std::string>("orvek-widget"); });
  click_through.find_widget_windows();
  click_through.find_widget_windows();
  // The second pass found the window already click-through and did not set it again.
  EXPECT_EQ(input.made, 1);
  EXPECT_TRUE(logs.contains("[WIDGET-CT] click-through UYGULANDI — hwnd=HWND(0x3a00007) title='ORVEK_GB_WIDGET'"));

  // With the set emptied the window counts as unchanged again, so the third pass makes a second
  // attempt, which the fake refuses.
  input.through.clear();
  input.refuses = true;
  click_through.find_widget_windows();
  EXPECT_TRUE(logs.contains("[WIDGET-CT] click-through UYGULANAMADI"));

  windows.fails = true;
  click_through.find_widget_windows();  // a failed listing is dropped
  // The count stays at 2, although the scripted window is still there and still not click-through.
  EXPECT_EQ(input.made, 2);
}

}  // namespace
}  // namespace orvek::display
