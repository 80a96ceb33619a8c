#include "screens/callout_phrase.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "services/test_env.h"

namespace orvek::screens {
namespace {

TEST(CalloutPhraseTest, CutsThePhraseOutOfTheLine) {
  services::ScopedTestEnv env;
  struct Case {
    const char* text;
    bool table;
    const char* phrase;
  };
  const Case cases[] = {
      {"FPS 144 A Main", true, "a main"},
      {"xx blobby", true, "blobby"},                       // glued site on its own
      {"istemci sürümü b site", true, "b site"},            // overlay fragments in front
      {"q fps mid top", true, "mid top"},                   // stray letter before noise
      {"z 12 a long", true, "a long"},                      // stray letter after noise
      {"orta: kule", true, "orta kule"},                    // orta is no noise; its colon goes
      {"a main 3", true, "a main"},                         // trailing digit word
      {"b site x7", false, "b site"},                       // no table: any word with a digit goes
      {"b site x7y", true, "site x7y"},                     // table: two letters survive
      {"a main.", true, "a main"},                          // edge punctuation
      {"noise foo mid courtyard", true, "mid courtyard"},   // head word before the last two
      {"noise foo bar hookah", true, "hookah"},             // place noun last
      {"noise zz mid foo bar", true, "mid foo bar"},        // from the first head word
      {"noise zz foo blobby", true, "blobby"},              // glued site last
      {"noise bl foo bar", true, "bl foo bar"},             // two-character glued site starts it
      {"noise cl foo bar", true, "noise cl foo bar"},       // but not a "c" one
      {"mid market a", true, "mid market"},               // the minimap's outline under the line
      {"b site a", false, "b site"},
      {"orta pazar b", true, "orta pazar"},
      {"Main", true, "main"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_callout_phrase(c.text, c.table), c.phrase);
  }
}

TEST(CalloutPhraseTest, LeadingNoiseWords) {
  services::ScopedTestEnv env;
  struct Case {
    const char* word;
    bool orta_rule;
    bool noise;
  };
  const Case cases[] = {
      {"144", true, true},       {"--", true, true},      {"istemci", true, true}, {"sürüm", true, true},
      {"12:30", true, true},     {"•", true, true},       {"ternci", true, true},  // "rn" read for "m"
      {"frps", true, false},     {"fps", true, true},     {"ii", true, true},      {"i.i", true, true},
      {"orta", true, false},     {"(orta)", true, false}, {"mci", true, true},     {"main", true, false},
      {"a", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(is_leading_noise_word(c.orta_rule, c.word), c.noise);
  }
  env->set("ORVEK_CALLOUT_TR_ANCHOR", "0");
  env.reset_cells();
  EXPECT_FALSE(is_leading_noise_word(true, "ii"));
  EXPECT_FALSE(is_leading_noise_word(true, "mci"));
}

// Read off the real HUD: a site letter set tight against its capitalised
// place word comes out as one word.
TEST(CalloutPhraseTest, SplitsASiteLetterGluedToItsPlaceWord) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"ASite", "A Site"},  {"belbow |", "b elbow |"}, {"alink", "a link"}, {"CMain", "C Main"},
      {"byellow", "b yellow"}, {"mid top", "mid top"}, {"blobby", "b lobby"},
      {"amid", "amid"},      // too short to be told from a word
      {"atrium", "atrium"},  // the rest is no place word
      {"dsite", "dsite"},    // no site letter
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_glued_site_letters(c.text), c.expected);
  }
}

TEST(CalloutPhraseTest, SiteOrPlaceWords) {
  struct Case {
    const char* text;
    bool gamedata;
    bool two_site_bare;
    bool expected;
  };
  const Case cases[] = {
      {"b zz", false, false, true},          {"abc", false, false, false},  {"A-zz", false, false, true},
      {"mainly", false, false, false},       // short nouns are word-bounded
      {"blobby", false, false, true},        // longer ones are substrings
      {"hut", false, false, false},          {"hut", true, false, true},
      {"teleporter", true, true, false},     {"teleporter", true, false, true},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_site_or_place_word(c.text, c.gamedata, c.two_site_bare), c.expected);
  }
}

TEST(CalloutPhraseTest, ResolvableUnderTheD3Scope) {
  services::ScopedTestEnv env;
  EXPECT_TRUE(is_resolvable_callout("hut", "lotus"));
  EXPECT_FALSE(is_resolvable_callout("zzz", "lotus"));
  env->set("ORVEK_CALLOUT_D3_SCOPE", "1");
  env.reset_cells();
  log::LogCapture log;
  EXPECT_TRUE(is_resolvable_callout("a site", "lotus"));     // the plain test holds
  EXPECT_TRUE(is_resolvable_callout("a hut", "lotus"));      // a site letter is plain
  EXPECT_FALSE(is_resolvable_callout("pipes", "lotus"));     // only a game-data noun, and no lotus name
  EXPECT_TRUE(is_resolvable_callout("pipes", "icebox"));     // a name of the icebox table
  EXPECT_FALSE(is_resolvable_callout("pipes", ""));
  EXPECT_EQ(log.count("yalnız D3 oyun verisi"), 2u);
  EXPECT_TRUE(log.contains("(bilinmeyen)"));
}

}  // namespace
}  // namespace orvek::screens
