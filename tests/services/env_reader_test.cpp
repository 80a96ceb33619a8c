#include "services/env_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/test_env.h"

namespace orvek::services {
namespace {

TEST(EnvReaderTest, Utf8Validity) {
  struct Case {
    const char* name;
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "capture-only", true},
      {"two-byte", "\xc3\xa7" "a\xc4\x9f", true},
      {"three-byte", "\xe2\x82\xac", true},
      {"four-byte", "\xf0\x9f\x8e\xaf", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"lone continuation", "\x80", false},
      {"truncated three-byte", "\xe2\x82", false},
      {"truncated at the end", "ok\xf0\x9f\x8e", false},
      {"overlong two-byte", "\xc0\xaf", false},
      {"overlong three-byte", "\xe0\x80\xaf", false},
      {"encoded high surrogate", "\xed\xa0\x80", false},
      {"encoded low surrogate", "\xed\xbf\xbf", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"byte FF", "a\xff", false},
      {"lead without continuation", "\xc3" "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(EnvReaderTest, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ascii blanks and controls", "\t\n\v\f\r 1 \r\n", "1"},
      {"no-break and ideographic spaces", "\xc2\xa0" "1\xe3\x80\x80", "1"},
      {"next line and line separator", "\xc2\x85\xe2\x80\xa8" "0\xe2\x80\xa9", "0"},
      {"inner space kept", "  a b  ", "a b"},
      {"zero-width space is not white space", "\xe2\x80\x8b" "1", "\xe2\x80\x8b" "1"},
      {"only white space", " \xe2\x80\x83 ", ""},
      {"multi-byte letter at the end kept", " \xc4\xb1", "\xc4\xb1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.expected);
  }
}

TEST(EnvReaderTest, InvalidTextReadsAsUnset) {
  ScopedTestEnv env;
  env->set("ORVEK_A", "ok");
  env->set("ORVEK_B", "bad\xff");
  env->set("ORVEK_C", "");
  EXPECT_EQ(read_env_text("ORVEK_A"), "ok");
  EXPECT_EQ(read_env_text("ORVEK_B"), std::nullopt);
  EXPECT_EQ(read_env_text("ORVEK_C"), "");
  EXPECT_EQ(read_env_text("ORVEK_D"), std::nullopt);
}

TEST(EnvReaderTest, ProcessReaderSeesTheRealEnvironment) {
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  const ProcessEnvReader reader;
  EXPECT_EQ(reader.get("PATH"), std::string(path));
  EXPECT_EQ(reader.get("ORVEK_TEST_SURELY_NOT_SET_4F2A"), std::nullopt);
}

}  // namespace
}  // namespace orvek::services
