/*
 * Runs the widget program's command-line handling through a table: the arguments are parsed, the
 * result is decided on, and the decision is compared with the expected one.
 */
#include "widget_activation.h"

#include <gtest/gtest.h>

namespace orvek_widget {
namespace {

// The launch flag and the widget's scheme must both be there, in either order, for the widget to
// show; no arguments at all open the main page.
TEST(WidgetAppActivation, Decisions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Decision decision;
  } cases[] = {
      {"game bar launch", {"--activate", "ms-gamebarwidget://launch", "--launch"}, Decision::ShowWidget},
      {"launch flag first", {"--launch", "--activate", "ms-gamebarwidget:"}, Decision::ShowWidget},
      {"not a launch activation", {"--activate", "ms-gamebarwidget://launch"}, Decision::Ignore},
      {"another scheme", {"--activate", "https://example.org", "--launch"}, Decision::Ignore},
      {"scheme compared as written", {"--activate", "MS-GAMEBARWIDGET://x", "--launch"}, Decision::Ignore},
      {"no uri", {"--activate"}, Decision::Ignore},
      {"unknown argument", {"--bogus"}, Decision::Ignore},
      {"normal launch", {}, Decision::ShowMainPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide(parse_activation(c.args)), c.decision);
  }
  // The scheme comes back without its colon, and text that holds no colon gives an empty string.
  EXPECT_EQ(uri_scheme("ms-gamebarwidget://x"), "ms-gamebarwidget");
  EXPECT_EQ(uri_scheme("no scheme"), "");
}

}  // namespace
}  // namespace orvek_widget
