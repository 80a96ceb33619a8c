/*
 * Pins the built-in configuration value by value, so a change to the identity, a window attribute
 * or the mapping of pages to windows fails here until the expected values follow it.
 */
#include "shell/shell_config.h"

#include <gtest/gtest.h>

namespace orvek::shell {
namespace {

TEST(ShellConfigTest, ProductIdentity) {
  const ShellConfig& config = builtin_shell_config();
  EXPECT_EQ(config.product_name, "Orvek");
  EXPECT_EQ(config.version, "1.0.23");
  EXPECT_EQ(config.identifier, "app.orvek.desktop");
  ASSERT_EQ(config.windows.size(), 2u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[1].label, "overlay");
}

TEST(ShellConfigTest, EveryWindowAttribute) {
  struct Case {
    const char* label;
    const char* title;
    const char* page;
    WindowSize size;
    std::optional<WindowSize> min_size;
    WindowPlacement placement;
    // Filled by position from the rows below. Bools swapped by mistake still compile, so a new
    // flag needs the same place here and in both rows.
    bool resizable, decorated, always_on_top, transparent, skip_taskbar, visible, focused_at_start, focusable;
  };
  const Case cases[] = {
      {"main", "Orvek — AI Valorant Coach", "/", {1280, 680}, WindowSize{960, 520}, {true, {}, {}},
       true, true, false, false, false, true, true, true},
      {"overlay", "ORVEK Overlay", "/overlay.html", {480, 760}, std::nullopt, {false, {}, 40},
       false, false, true, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const WindowConfig* w = builtin_shell_config().find_window(c.label);
    // An unknown label gives a null pointer, so the test ends here instead of reading through it.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, c.title);
    EXPECT_EQ(w->page, c.page);
    EXPECT_EQ(w->size, c.size);
    EXPECT_EQ(w->min_size, c.min_size);
    EXPECT_EQ(w->placement, c.placement);
    EXPECT_EQ(w->resizable, c.resizable);
    EXPECT_EQ(w->decorated, c.decorated);
    EXPECT_EQ(w->always_on_top, c.always_on_top);
    EXPECT_EQ(w->transparent, c.transparent);
    EXPECT_EQ(w->skip_taskbar, c.skip_taskbar);
    EXPECT_EQ(w->visible, c.visible);
    EXPECT_EQ(w->focused_at_start, c.focused_at_start);
    EXPECT_EQ(w->focusable, c.focusable);
  }
  // Labels match by exact case.
  EXPECT_EQ(builtin_shell_config().find_window("Main"), nullptr);
}

TEST(ShellConfigTest, PagesBelongToTheirWindows) {
  const struct {
    const char* path;
    const char* window;
  } cases[] = {
      {"/", "main"},
      {"", "main"},
      {"/index.html", "main"},
      {"/?signin=x", "main"},
      {"/overlay.html", "overlay"},
      {"/overlay.html?mode=widget", "overlay"},
      {"/other.html", "main"},
      {"/OVERLAY.html", "main"},
  };
  // The query plays no part in the match: "/overlay.html?mode=widget" still belongs to the
  // overlay. The path is compared by exact case, and the other paths of the table, the empty and
  // the unknown one included, fall to main.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(builtin_shell_config().window_for_page(c.path), c.window);
  }
}

}  // namespace
}  // namespace orvek::shell
