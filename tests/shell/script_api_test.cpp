/*
 * Checks that the page script lands at the earliest fitting point of an HTML text with every other
 * character untouched, and that the window label is escaped both as a string literal and against
 * closing the inline script element.
 */
#include "shell/script_api.h"

#include <gtest/gtest.h>

namespace orvek::shell {
namespace {

TEST(ScriptApiTest, TheApiIsTheFirstThingInTheHead) {
  const std::string api = "<script>" + script_api_source("main") + "</script>";
  const struct {
    const char* name;
    const char* html;
    const char* before;  // what precedes the script
  } cases[] = {
      {"plain head", "<!doctype html><html><head><meta charset=\"UTF-8\"></head></html>", "<!doctype html><html><head>"},
      {"head with attributes", "<html><HEAD data-x=\"1\"><title>t</title></HEAD></html>", "<html><HEAD data-x=\"1\">"},
      {"a header element is no head", "<html lang=\"tr\"><body><header>h</header></body></html>", "<html lang=\"tr\">"},
      {"no head, no html", "<!doctype html><p>x</p>", "<!doctype html>"},
      {"bare text", "<p>x</p>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = inject_script_api(c.html, "main");
    // The script's offset must equal the length of the expected prefix: behind the head tag, else
    // behind the html tag, else behind the doctype, else 0. A script that is not found gives npos,
    // which equals no prefix length, so the test stops here before erase() could throw on it.
    ASSERT_EQ(out.find(api), std::string(c.before).size());
    EXPECT_EQ(out.substr(0, std::string(c.before).size()), c.before);
    std::string without = out;
    without.erase(out.find(api), api.size());
    EXPECT_EQ(without, c.html) << "nothing else changes";
  }
}

TEST(ScriptApiTest, TheWindowLabelIsAQuotedLiteral) {
  EXPECT_NE(script_api_source("overlay").find("const label = \"overlay\";"), std::string::npos);
  const std::string odd = script_api_source("a\"b\\c</script>");
  EXPECT_NE(odd.find(R"(const label = "a\"b\\c\u003c/script>";)"), std::string::npos);
  // Inlined into a page, the script must not end its own element early.
  EXPECT_EQ(odd.find("</script"), std::string::npos);
}

}  // namespace
}  // namespace orvek::shell
