/*
 * Checks how image names are normalised, sorted into process classes and compared. Classification
 * and the game test look at the whole name, trimmed and lower-cased under Unicode rules, whereas
 * same_image_name takes the text as it is and ignores only ASCII case. The numbers and texts of
 * the classes are pinned too, so a reordered enum shows up here.
 */
#include "capture/process_names.h"

#include <gtest/gtest.h>

#include <tuple>

namespace orvek::capture {
namespace {

TEST(ProcessNamesTest, ClassifiesWholeTrimmedLowerCasedNames) {
  struct Case {
    const char* name;
    std::string_view image;
    ProcessClass cls;
    bool is_game;
  };
  // Class and game flag are separate answers: vgc.exe has the class Oyun but is not the game. The
  // last literal is split in two because a hex escape takes every hex digit that follows, and the
  // c of chrome is one.
  const Case cases[] = {
      {"launcher", "VALORANT.exe", ProcessClass::Oyun, true},
      {"shipping", "VALORANT-Win64-Shipping.exe", ProcessClass::Oyun, true},
      {"upper case with blanks", "\t VALORANT.EXE \n", ProcessClass::Oyun, true},
      {"anti-cheat is the game's class, not the game", "vgc.exe", ProcessClass::Oyun, false},
      {"a further extension is another name", "VALORANT-Win64-Shipping.exe.bak", ProcessClass::Diger, false},
      {"a name that only ends like the game", "notvalorant.exe", ProcessClass::Diger, false},
      {"a path is not an image name", "C:\\Riot\\VALORANT.exe", ProcessClass::Diger, false},
      {"browser with blanks and capitals", "  Chrome.EXE  ", ProcessClass::Tarayici, false},
      {"no extension", "chrome", ProcessClass::Diger, false},
      {"the blank belongs to the name", "Streamlabs OBS.exe", ProcessClass::IletisimYayin, false},
      {"antivirus", "MsMpEng.exe", ProcessClass::Antivirus, false},
      {"updater", "TiWorker.exe", ProcessClass::Guncelleyici, false},
      {"web view", "msedgewebview2.exe", ProcessClass::Tarayici, false},
      // Unicode white space (no-break space, ideographic space) is trimmed too.
      {"unicode blanks", "\u00a0obs64.exe\u3000", ProcessClass::IletisimYayin, false},
      // KELVIN SIGN lower-cases to an ASCII k under Unicode rules.
      {"unicode case mapping", "E\u212aRN.exe", ProcessClass::Antivirus, false},
      {"empty", "", ProcessClass::Diger, false},
      {"invalid UTF-8", "\xff\xfe" "chrome.exe", ProcessClass::Diger, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_process_name(c.image), c.cls);
    EXPECT_EQ(is_game_process(c.image), c.is_game);
  }
}

TEST(ProcessNamesTest, NormalisesWithFullCaseMapping) {
  EXPECT_EQ(normalise_image_name("  VALORANT.exe\r\n"), "valorant.exe");
  // Capital I with dot above becomes two code points, i and a combining dot.
  EXPECT_EQ(normalise_image_name("\u0130.EXE"), "i\u0307.exe");
  // An invalid byte becomes the replacement character instead of an error, so the name stays
  // usable but no longer equals a known one.
  EXPECT_EQ(normalise_image_name("\xff"), "\ufffd");
  // The em space counts as blank as well, and a name made of blanks alone ends up empty.
  EXPECT_EQ(normalise_image_name(" \u2003 "), "");
}

TEST(ProcessNamesTest, ClassCodesAndTextsAreTheLogged) {
  const std::tuple<ProcessClass, int, std::string_view> cases[] = {
      {ProcessClass::Oyun, 0, "oyun"},
      {ProcessClass::Tarayici, 1, "tarayici"},
      {ProcessClass::Antivirus, 2, "antivirus"},
      {ProcessClass::Guncelleyici, 3, "guncelleyici"},
      {ProcessClass::IletisimYayin, 4, "iletisim_yayin"},
      {ProcessClass::Diger, 5, "diger"},
  };
  for (const auto& [cls, code, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(static_cast<int>(cls), code);
    EXPECT_EQ(process_class_text(cls), text);
  }
}

TEST(ProcessNamesTest, SameImageNameIgnoresOnlyAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // A trailing blank makes a difference here, although classification would trim it. The accented
  // pair differs only in case, yet stays unequal because it lies outside ASCII.
  const Case cases[] = {
      {"VALORANT.exe", "valorant.EXE", true},
      {"VALORANT.exe", "notvalorant.exe", false},
      {"VALORANT.exe", "VALORANT.exe ", false},
      {"VALORANT.exe", "VALORANT", false},
      {"\u00c9.exe", "\u00e9.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(same_image_name(c.a, c.b), c.same);
    // Asked in both directions, since the answer must not depend on the order of the arguments.
    EXPECT_EQ(same_image_name(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace orvek::capture
