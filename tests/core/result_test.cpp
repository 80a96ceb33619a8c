/*
 * Checks the value-or-error type with two small helpers, one that returns a value and one that
 * returns only success or failure.
 */
#include "core/result.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail("not_a_digit", std::string("got '") + c + "'");
  return c - '0';
}

// Success carries no value, so it is returned as empty braces.
Status check_even(int value) {
  if (value % 2 != 0) return fail("odd", std::to_string(value));
  return {};
}

TEST(ResultTest, CarriesValueOrCodedError) {
  const auto ok = parse_digit('7');
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);

  const auto bad = parse_digit('x');
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "not_a_digit");
  EXPECT_EQ(bad.error().detail, "got 'x'");
  EXPECT_EQ(describe(bad.error()), "not_a_digit: got 'x'");
}

TEST(ResultTest, ErrorsPassThroughChainsUnchanged) {
  auto chained = [](char c) -> Status {
    auto digit = parse_digit(c);
    // The two helpers return different result types, so the error is wrapped again to pass on. '?'
    // stops here, while '3' parses and is refused by check_even with the detail "3".
    if (!digit) return fail(digit.error());
    return check_even(*digit);
  };
  EXPECT_TRUE(chained('4').has_value());
  EXPECT_EQ(chained('3').error(), (Error{"odd", "3"}));
  EXPECT_EQ(chained('?').error().code, "not_a_digit");
}

TEST(ResultTest, DescribeWithoutDetailIsTheCode) { EXPECT_EQ(describe(Error{"auth_expired", ""}), "auth_expired"); }

}  // namespace
}  // namespace orvek
