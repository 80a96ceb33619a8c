/*
 * Checks how game settings text is read and rewritten, with plain strings as input and no files.
 * The tests build on each other: first the number rule of parse_u8, then the lookup of one key in
 * a text, then window_mode_value, which combines three such keys, and last
 * rewrite_exclusive_lines, which turns mode 0 into 1. Absent, malformed and conflicting input all
 * read as nullopt.
 */
#include "capture/game_ini.h"

#include <gtest/gtest.h>

namespace orvek::capture {
namespace {

TEST(GameIniTest, ByteValuesFollowTheDecimalRule) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> value;
  };
  // One leading plus and leading zeros are accepted, but a minus sign is refused even in front of
  // zero. The trailing space in "1 " is refused too, so the padding around an ini value has to be
  // trimmed before it gets here.
  const Case cases[] = {
      {"0", 0},  {"2", 2},  {"+1", 1},  {"007", 7},  {"255", 255}, {"256", {}}, {"99999999999", {}}, {"", {}},
      {"+", {}}, {"-", {}}, {"-0", {}}, {"1.0", {}}, {"1 ", {}},   {"0x1", {}}, {"++1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_u8(c.text), c.value);
  }
}

TEST(GameIniTest, FirstLineOfAKeyDecidesWhateverItsSection) {
  // The text mixes CRLF and LF endings, padding, repeated keys and a line without an equals sign.
  // PreferredFullscreenMode ends in FullscreenMode, so a lookup by substring would confuse the two
  // keys.
  const std::string text =
      "[/Script/ShooterGame.ShooterGameUserSettings]\r\n"
      "  FullscreenMode = 2  \r\n"
      "fullscreenmode=0\r\n"
      "[Other]\r\n"
      "FullscreenMode=1\r\n"
      "PreferredFullscreenMode=abc\n"
      "PreferredFullscreenMode=1\n"
      "no equals sign here\n"
      "LastKnownUser=   \n";
  EXPECT_EQ(ini_value_u8(text, "FullscreenMode"), 2) << "later lines of the same key are not consulted";
  EXPECT_EQ(ini_value_u8(text, "fullscreenmode"), 0) << "keys are case-sensitive";
  EXPECT_EQ(ini_value_u8(text, "PreferredFullscreenMode"), std::nullopt) << "a bad first value is not skipped";
  EXPECT_EQ(ini_value_u8(text, "Missing"), std::nullopt);
  EXPECT_EQ(read_last_known_user(text), std::nullopt) << "an empty user is no user";
  EXPECT_EQ(read_last_known_user("LastKnownUser = abc123 \r\nLastKnownUser=other"), "abc123");
}

TEST(GameIniTest, WindowModeNeedsAgreementAmongTheKeysFound) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::uint8_t> mode;
  };
  // Agreement means all readable values are equal, not a majority: 0, 0 and 1 give nullopt. A
  // value that does not parse counts as absent, so 0 next to x still gives 0.
  const Case cases[] = {
      {"all three agree", "LastConfirmedFullscreenMode=1\nPreferredFullscreenMode=1\nFullscreenMode=1", 1},
      {"only one key", "FullscreenMode=2", 2},
      {"disagree", "FullscreenMode=0\nPreferredFullscreenMode=0\nLastConfirmedFullscreenMode=1", std::nullopt},
      {"unreadable value ignored", "FullscreenMode=0\nPreferredFullscreenMode=x", 0},
      {"out of range kept for the caller", "FullscreenMode=3", 3},
      {"none", "ResolutionSizeX=1920", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_mode_value(c.text), c.mode);
  }
}

TEST(GameIniTest, RewriteTouchesOnlyExclusiveModeLinesAndEndsEveryLineWithCrLf) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> rewritten;
  };
  // Nullopt means there was nothing to change, which also leaves LF-only text alone. In the ";
  // note\r" case the lone CR belongs to the line, so the added CRLF gives \r\r\n.
  const Case cases[] = {
      {"LF endings and no final newline", "[S]\nFullscreenMode=0\nOther=0", "[S]\r\nFullscreenMode=1\r\nOther=0\r\n"},
      {"indentation dropped", "  \tPreferredFullscreenMode=0\r\n", "PreferredFullscreenMode=1\r\n"},
      {"spaces around the equals sign", "LastConfirmedFullscreenMode = 0 \r\n", "LastConfirmedFullscreenMode=1\r\n"},
      {"zero in the check's number rule", "FullscreenMode=00\nPreferredFullscreenMode=+0\n",
       "FullscreenMode=1\r\nPreferredFullscreenMode=1\r\n"},
      {"ten is not zero", "FullscreenMode=10\r\n", std::nullopt},
      {"already windowed", "FullscreenMode=1\r\nPreferredFullscreenMode=2\r\n", std::nullopt},
      {"other keys ending in zero", "ResolutionSizeX=1920\r\nbFullscreenMode=0\r\n", std::nullopt},
      {"lines kept byte for byte", "A=1 \r\nFullscreenMode=0\r\n\r\n; note\r",
       "A=1 \r\nFullscreenMode=1\r\n\r\n; note\r\r\n"},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite_exclusive_lines(c.text), c.rewritten);
  }
}

}  // namespace
}  // namespace orvek::capture
