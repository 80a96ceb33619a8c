/*
 * Checks how the game client's locale is taken from a settings text, which codes are acceptable,
 * and when the file on disk is refused. The parser tests pass text straight in, while the file
 * tests go through the game object and a temporary folder tree. In both, failure shows as an empty
 * result without a reason. The refused files therefore carry or point to a valid code where they
 * can, so that only the property under test explains the refusal.
 */
#include "capture/client_locale.h"

#include <gtest/gtest.h>

#include "game_tree_fixture.h"

namespace orvek::capture {
namespace {

TEST(ClientLocaleParseTest, ReadsLocaleDirectlyUnderSettings) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> locale;
  };
  // Each rejected text differs from a working one in one respect. A bad first locale line isn't
  // skipped in favour of a good later one, and a quoted value is trimmed inside its quotes before
  // the code is judged.
  const Case cases[] = {
      {"plain", "settings:\n  locale: tr_TR\n", "tr_TR"},
      {"byte-order marks and CRLF", "\xEF\xBB\xBF\xEF\xBB\xBFsettings:\r\n  locale: en_US\r\r\n", "en_US"},
      {"double quotes", "settings:\n  locale: \"tr_TR\"\n", "tr_TR"},
      {"single quotes with blanks inside", "settings:\n  locale: ' de_DE '\n", "de_DE"},
      {"later child line at the same indent", "settings:\n  region: EU\n  # note\n\n  locale: es_ES\n", "es_ES"},
      {"comment after the code", "settings:\n  locale: tr_TR # launcher\n", std::nullopt},
      {"code without underscore", "settings:\n  locale: en\n", std::nullopt},
      {"code too long", "settings:\n  locale: abcdefghij_kl\n", std::nullopt},
      {"first locale line decides", "settings:\n  locale: bad-code\n  locale: tr_TR\n", std::nullopt},
      {"nested deeper than the first child", "settings:\n  product:\n    locale: tr_TR\n", std::nullopt},
      {"next top-level key ends the section", "settings:\n  region: EU\nother:\n  locale: tr_TR\n", std::nullopt},
      {"locale outside settings", "locale: tr_TR\nproduct:\n  locale: tr_TR\n", std::nullopt},
      {"settings with a trailing comment is another key", "settings: # x\n  locale: tr_TR\n", std::nullopt},
      {"tab indentation counts as indentation", "settings:\n\tlocale: pt_BR\n", "pt_BR"},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_client_locale(c.text), c.locale);
  }
}

TEST(ClientLocaleParseTest, AcceptanceRule) {
  EXPECT_TRUE(is_acceptable_locale_code("a_"));
  EXPECT_TRUE(is_acceptable_locale_code("zh_Hant_TW9"));
  // An underscore is required but isn't enough by itself. The last case adds a two-byte UTF-8
  // letter, which is refused as well.
  EXPECT_FALSE(is_acceptable_locale_code("_"));
  EXPECT_FALSE(is_acceptable_locale_code("tr-TR"));
  EXPECT_FALSE(is_acceptable_locale_code("tr_TR\xC3\xA7"));
}

class ClientLocaleFileTest : public test::GameTreeTest {
 protected:
  static constexpr const char* kRelative =
      "programdata/Riot Games/Metadata/valorant.live/valorant.live.product_settings.yaml";
};

TEST_F(ClientLocaleFileTest, FileVariants) {
  EXPECT_EQ(game_.get_valorant_client_locale(), std::nullopt) << "missing file";

  dir_.write(kRelative, "settings:\n  locale: tr_TR\n");
  EXPECT_EQ(game_.get_valorant_client_locale(), "tr_TR");

  // The folder set is changed after the game object was built, so this relies on the path being
  // worked out anew at each call.
  folders_.program_data.reset();
  EXPECT_EQ(game_.get_valorant_client_locale(), std::nullopt) << "no program data folder configured";
  folders_.program_data = dir_ / "programdata";

  // The 26 bytes of valid settings come first and 65536 filler bytes follow, so the file is 26
  // bytes over the limit. Reading only the start would wrongly find tr_TR.
  dir_.write(kRelative, "settings:\n  locale: tr_TR\n" + std::string(65536, '#'));
  EXPECT_EQ(game_.get_valorant_client_locale(), std::nullopt) << "larger than 64 KiB";

  const auto real = dir_.write("elsewhere.yaml", "settings:\n  locale: tr_TR\n");
  // The old file has to go first, since creating a link fails where the path already exists. The
  // link's target holds a valid code, so only the link can cause the refusal.
  std::filesystem::remove(dir_ / kRelative);
  std::filesystem::create_symlink(real, dir_ / kRelative);
  EXPECT_EQ(game_.get_valorant_client_locale(), std::nullopt) << "a link in the file's place";

  // This removes the link and not its target, which clears the path for the folder.
  std::filesystem::remove(dir_ / kRelative);
  std::filesystem::create_directory(dir_ / kRelative);
  EXPECT_EQ(game_.get_valorant_client_locale(), std::nullopt) << "a folder in the file's place";
}

}  // namespace
}  // namespace orvek::capture
