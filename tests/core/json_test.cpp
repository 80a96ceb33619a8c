/*
 * Checks the JSON wrappers, which return coded errors instead of throwing, and the depth check
 * that refuses deeply nested text. The shared depth cases go through the plain parser, the ordered
 * parser and the bare check, and all three must agree on what is accepted.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include "support/deep_json.h"

namespace orvek::core {
namespace {

TEST(JsonTest, ParsesValidAndRejectsInvalidWithoutThrowing) {
  const auto ok = parse_json(R"({"cmd":"start_watching","args":{"n":1}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["args"]["n"], 1);

  // The last entry is a complete object followed by more text; the input must be one value and
  // nothing else.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,2", "nul", "{} trailing"}) {
    SCOPED_TRACE(bad);
    const auto result = parse_json(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "invalid_json");
  }
}

TEST(JsonTest, NestingBeyondTheLimitIsRefusedBeforeParsing) {
  for (const auto& c : test_support::kDepthCases) {
    SCOPED_TRACE(c.name);
    // Objects and arrays both count; a value inside the innermost one too.
    const std::string arrays = test_support::nested_inside(R"({"a":)", 1, c.depth, "}");
    const auto plain = parse_json(arrays);
    const auto ordered = parse_ordered_json(arrays);
    EXPECT_EQ(plain.has_value(), c.accepted);
    EXPECT_EQ(ordered.has_value(), c.accepted);
    if (!c.accepted) {
      // Excess depth has its own code, and the detail names the limit.
      EXPECT_EQ(plain.error().code, kJsonTooDeepCode);
      EXPECT_EQ(ordered.error().code, kJsonTooDeepCode);
      EXPECT_NE(plain.error().detail.find("128 levels"), std::string::npos) << plain.error().detail;
    }
    // The same depth is built from objects alone, with a plain number in the innermost one.
    std::string objects;
    for (std::size_t i = 0; i < c.depth; ++i) objects += R"({"k":)";
    objects += "1" + std::string(c.depth, '}');
    EXPECT_EQ(check_json_depth(objects).has_value(), c.accepted);
  }
}

TEST(JsonTest, DepthCountsOnlyBracketsOutsideStrings) {
  const std::string deep_text = "\"" + std::string(1000, '[') + "\"";
  // In the third row the two backslashes form one escape, so the next quote ends the string and
  // the 200 arrays count. In the fourth, 500 closers come first; if they drove the count to -500,
  // the 200 openers would only reach -300 and pass.
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"brackets inside a string", R"({"a":)" + deep_text + "}", true},
      {"an escaped quote does not end the string", R"(["\")" + std::string(1000, '{') + R"("])", true},
      {"an escaped backslash does", R"(["\\",)" + test_support::nested_arrays(200) + "]", false},
      {"closers do not buy depth", std::string(500, ']') + test_support::nested_arrays(200), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_json_depth(c.text).has_value(), c.accepted);
  }
  const auto inside = parse_json(cases[0].text);
  ASSERT_TRUE(inside.has_value()) << inside.error().detail;
  EXPECT_EQ((*inside)["a"], std::string(1000, '['));
}

TEST(JsonTest, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = {{"text", std::string("ok\xFF")}};
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, written as EF BF BD.
  EXPECT_EQ(dump_json(value), "{\"text\":\"ok\xEF\xBF\xBD\"}");
  OrderedJson ordered = {{"b", 1}, {"a", 2}};
  // The ordered type keeps insertion order, so "b" stays ahead of "a".
  EXPECT_EQ(dump_json(ordered), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace orvek::core
