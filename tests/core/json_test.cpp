#include "core/json.h"

#include <gtest/gtest.h>

namespace orvek::core {
namespace {

TEST(JsonTest, ParsesValidAndRejectsInvalidWithoutThrowing) {
  const auto ok = parse_json(R"({"cmd":"start_watching","args":{"n":1}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["args"]["n"], 1);

  for (const char* bad : {"", "{", "{\"a\":}", "[1,2", "nul", "{} trailing"}) {
    SCOPED_TRACE(bad);
    const auto result = parse_json(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "invalid_json");
  }
}

TEST(JsonTest, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = {{"text", std::string("ok\xFF")}};
  EXPECT_EQ(dump_json(value), "{\"text\":\"ok\xEF\xBF\xBD\"}");
  OrderedJson ordered = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(dump_json(ordered), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace orvek::core
