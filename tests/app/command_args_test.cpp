/*
 * Checks the reader that takes typed values out of a command's JSON arguments, and the text that
 * describes a value of the wrong type. A reader is built over one set of arguments and a command
 * name, then asked for keys one by one. It carries its first error with it, so a caller can read
 * every argument in a row and test ok() once at the end.
 */
#include "app/command_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvek::app {
namespace {

using core::Json;

TEST(CommandArgsTest, TypeErrorTextNamesWhatCameAndWhatWasExpected) {
  struct Case {
    Json value;
    const char* expected;
    const char* text;
  };
  // The largest unsigned 64-bit value has a row because a signed conversion would print -1. The
  // 2.0 row keeps its ".0", which tells it apart from the integer 2. Arrays and objects give only
  // their kind, not their content.
  const Case cases[] = {
      {Json(5), "a string", "invalid type: integer `5`, expected a string"},
      {Json(-12), "a string", "invalid type: integer `-12`, expected a string"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "a boolean",
       "invalid type: integer `18446744073709551615`, expected a boolean"},
      {Json(1.5), "a string", "invalid type: floating point `1.5`, expected a string"},
      {Json(2.0), "a string", "invalid type: floating point `2.0`, expected a string"},
      {Json(true), "a string", "invalid type: boolean `true`, expected a string"},
      {Json(nullptr), "a boolean", "invalid type: null, expected a boolean"},
      {Json("say \"hi\""), "a boolean", "invalid type: string \"say \\\"hi\\\"\", expected a boolean"},
      {Json::array({1}), "a string", "invalid type: sequence, expected a string"},
      {Json::object(), "a sequence", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(type_error_text(c.value, c.expected), c.text);
  }
}

TEST(CommandArgsTest, TheFirstFailureStandsAndLaterReadsGiveNothing) {
  const Json args = {{"a", 1}, {"b", "text"}, {"c", true}, {"d", {"x"}}};
  ArgReader in(args, "some_command");
  EXPECT_EQ(in.text("b"), "text");
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.text("a"), "");
  ASSERT_FALSE(in.ok());
  // A copy, so that the last comparison sets the error of that moment against the one held after
  // five more reads.
  const Error first = in.error();
  EXPECT_EQ(first.code, "invalid_args");
  EXPECT_EQ(first.detail, "invalid args `a` for command `some_command`: invalid type: integer `1`, expected a string");

  // Values that would read fine are not read any more, and a later problem
  // does not replace the first.
  EXPECT_EQ(in.optional_text("b"), std::nullopt);
  EXPECT_EQ(in.optional_bool("c"), std::nullopt);
  EXPECT_FALSE(in.boolean("c"));
  EXPECT_TRUE(in.texts("d").empty());
  EXPECT_EQ(in.text("missing"), "");
  EXPECT_EQ(in.error(), first);
}

TEST(CommandArgsTest, ListsKeepTheirOrderAndEmptyStrings) {
  // The empty string in the middle must survive as an element of its own: dropping it would give
  // two entries and move "Sova" up.
  const Json args = {{"list", {"Jett", "", "Sova"}}};
  ArgReader in(args, "update_match_context");
  EXPECT_EQ(in.texts("list"), (std::vector<std::string>{"Jett", "", "Sova"}));
  EXPECT_TRUE(in.ok());
}

}  // namespace
}  // namespace orvek::app
