/*
 * Checks the callout tables of all maps and the lookups that run on them, from exact names to
 * guesses. A lookup takes either a map name, which it resolves itself, or a table or Turkish index
 * fetched first. Names are compared by a key that ignores a plural ending, and what comes back is
 * the table's spelling rather than the text asked for. The tests that go through the screens
 * helpers hold a scoped environment, because a switch can turn the Turkish index off.
 */
#include "ocr/callout_lookup.h"

#include <gtest/gtest.h>

#include <numeric>

#include "ocr/word_lists.h"
#include "screens/callout_maps.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

// Pins the size and order of the data. Adding or removing a name or pair means changing both the
// map's row and the total below.
TEST(CalloutLookupTest, TablesAndPairsHoldEveryMapInOrder) {
  struct Count {
    std::string_view map;
    std::size_t names;
    std::size_t pairs;
  };
  const Count counts[] = {
      {"abyss", 28, 21},   {"ascent", 48, 20}, {"bind", 44, 22},  {"breeze", 34, 21}, {"corrode", 27, 19},
      {"fracture", 26, 20}, {"haven", 30, 19},  {"icebox", 48, 23}, {"lotus", 33, 26}, {"pearl", 30, 24},
      {"split", 48, 22},   {"summit", 33, 22}, {"sunset", 24, 15},
  };
  // Stops the test before the loop can index past the end of the tables.
  ASSERT_EQ(std::size(counts), CALLOUT_TABLES.size());
  std::size_t names = 0;
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    SCOPED_TRACE(std::string(counts[i].map));
    EXPECT_EQ(CALLOUT_TABLES[i].map, counts[i].map);
    // Both arrays are read with the same index, so they must list the maps in the same order.
    EXPECT_EQ(TR_GAMEDATA_PAIRS[i].map, counts[i].map);
    EXPECT_EQ(CALLOUT_TABLES[i].names.size(), counts[i].names);
    EXPECT_EQ(TR_GAMEDATA_PAIRS[i].pairs.size(), counts[i].pairs);
    names += CALLOUT_TABLES[i].names.size();
    pairs += TR_GAMEDATA_PAIRS[i].pairs.size();
  }
  EXPECT_EQ(names, 453u);
  EXPECT_EQ(pairs, 274u);
  // The first and last rows stand for the whole list: one lost or added at either end shows here.
  EXPECT_EQ(TR_EN_CALLOUT_WORDS.front().turkish, "lobi");
  EXPECT_EQ(TR_EN_CALLOUT_WORDS.back().english, "waterfall");
}

TEST(CalloutLookupTest, TableForMapTrimsAndLowerCases) {
  for (const char* name : {"Ascent", " ascent ", "ASCENT"}) {
    SCOPED_TRACE(name);
    const auto table = callout_table_for_map(name);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->front(), "a garden");
  }
  // A map without a table gives no value, and so does an empty name; neither falls back to some
  // other table.
  for (const char* name : {"unknown", "", "district"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(callout_table_for_map(name).has_value());
  }
}

TEST(CalloutLookupTest, ShapeTestsOfOneWordCallouts) {
  // Letterless means that the word occurs in names only behind a site letter, as "main" in "a
  // main"; mid_only means only behind "mid". A word that is also a name by itself is neither.
  struct Case {
    const char* name;
    const char* callout;
    const char* map;
    bool letterless;
    bool mid_only;
    bool table_or_spawn;
  };
  // Without a known map the letterless test looks across every map: "main" passes, but "nest"
  // fails because one map uses it alone. The third test needs a real table, so with no map even
  // "ct spawn" fails.
  const Case cases[] = {
      {"main only behind site letters", "main", "ascent", true, false, false},
      {"box only as a box", "box", "icebox", true, false, false},
      {"bare nest is a name", "nest", "icebox", false, false, true},
      {"courtyard only as mid courtyard", "courtyard", "ascent", false, true, false},
      {"bare cubby exists", "cubby", "ascent", false, false, true},
      {"two words are never letterless", "a main", "ascent", false, false, true},
      {"trimmed before the test", "  main ", "ascent", true, false, false},
      {"spawn names count on every map", "ct spawn", "bind", false, false, true},
      {"map unknown: behind a site letter on every map", "main", "unknown", true, false, false},
      {"map unknown: the site of a lost letter", "site", "", true, false, false},
      {"map unknown: named alone on one map", "nest", "", false, false, false},
      {"no table, not even spawns", "ct spawn", "", false, false, false},
      {"word in a longer mid name", "pizza", "ascent", false, false, true},
      {"tiles as mid tiles and bare", "tiles", "sunset", false, false, true},
      {"library only as mid library", "library", "abyss", false, true, false},
      {"unknown word", "zzz", "ascent", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_letterless_site_name(c.callout, c.map), c.letterless);
    EXPECT_EQ(is_mid_only_name(c.callout, c.map), c.mid_only);
    EXPECT_EQ(is_table_callout_or_spawn(c.callout, c.map), c.table_or_spawn);
  }
}

TEST(CalloutLookupTest, WordInTableWalksNamesThenSpawnsByKey) {
  const CalloutTable ascent = *callout_table_for_map("ascent");
  const CalloutTable bind = *callout_table_for_map("bind");
  EXPECT_EQ(callout_word_in_table(ascent, "main"), std::optional<std::string_view>("main"));
  // The key drops the final "s", so a word that lost it still finds the entry, and the result is
  // the table's full word.
  EXPECT_EQ(callout_word_in_table(ascent, "rafter"), std::optional<std::string_view>("rafters"));
  EXPECT_EQ(callout_word_in_table(bind, "spawn"), std::optional<std::string_view>("spawn"));  // from SPAWN_NAMES
  EXPECT_EQ(callout_word_in_table(bind, "t"), std::optional<std::string_view>("t"));
  EXPECT_FALSE(callout_word_in_table(ascent, "hookah").has_value());
}

TEST(CalloutLookupTest, GamedataFullNamesAndLetteredNames) {
  const TrGamedataIndex* ascent = find_map_callout_index("ascent");
  const TrGamedataIndex* breeze = find_map_callout_index("breeze");
  ASSERT_NE(ascent, nullptr);
  ASSERT_NE(breeze, nullptr);
  EXPECT_EQ(lookup_tr_gamedata_name(ascent, "a ağaç"), std::optional<std::string>("a tree"));
  EXPECT_EQ(lookup_tr_gamedata_name(breeze, "a dükkan"), std::optional<std::string>("a shop"));  // circumflex folded
  EXPECT_EQ(lookup_tr_gamedata_name(breeze, "a dükkân"), std::optional<std::string>("a shop"));
  EXPECT_FALSE(lookup_tr_gamedata_name(ascent, "a agac").has_value());  // the key keeps Turkish letters
  // Lower-cased from the HUD's capitals, "BAĞLANTI" can only come back as "bağlanti".
  EXPECT_EQ(lookup_tr_gamedata_name(find_map_callout_index("bind"), "a bağlanti"), std::optional<std::string>("a link"));
  // The key lowers the case and folds "â" to "a" and "ı" to "i", but keeps "ü" and "ş". Both sides
  // of a comparison go through it, which is why "bağlanti" above finds its pair.
  EXPECT_EQ(gamedata_match_key("A Dükkân Kırış"), "a dükkan kiriş");
  // A null index is a valid argument and finds nothing, so a caller may pass on a failed index
  // lookup unchecked.
  EXPECT_FALSE(lookup_tr_gamedata_name(nullptr, "a ağaç").has_value());

  const std::string_view rest[] = {"adam"};
  // The name is put together from the site letter, the word and the words after it. The next two
  // calls each change one thing, the flag or the following words, and either change loses the
  // match.
  EXPECT_TRUE(tr_gamedata_has_lettered_name('b', "kardan", rest, find_map_callout_index("icebox"), true));
  EXPECT_FALSE(tr_gamedata_has_lettered_name('b', "kardan", rest, find_map_callout_index("icebox"), false));
  EXPECT_FALSE(tr_gamedata_has_lettered_name('b', "kardan", {}, find_map_callout_index("icebox"), true));
}

TEST(CalloutLookupTest, NormalizeCalloutWordsTranslatesTurkishWords) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Slashes of both kinds become blanks, outer blanks go, and each word is replaced on its own:
  // "B\Lobisi" splits into "b" and "lobisi" and gives "b lobby". A word with no row, such as
  // "hookah", is only lowered.
  const Case cases[] = {
      {"Orta Bolge", "mid site"},
      {"a/ana", "a main"},
      {"B\\Lobisi", "b lobby"},
      {"  Hookah   ", "hookah"},
      {"kiris", "rafters"},  // matched by key, which drops the final "s"
      {"", ""},
      {"A Bağlantı", "a bağlantı"},  // written with Turkish letters: not a row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_callout_words(c.text), c.expected);
  }
}

TEST(CalloutLookupTest, LongNameSuffixTakesTheLongestTail) {
  services::ScopedTestEnv env;
  struct Case {
    const char* text;
    const char* map;
    std::optional<std::string> expected;
  };
  // Words are dropped from the front until the rest is a name of at least three words. In "noise
  // noise orta ahşap kapılar" the last three are left and translated, and "b snow piles" matches
  // "b snow pile" by key.
  const Case cases[] = {
      {"fps 144 istemci defender side arches", "breeze", "defender side arches"},
      {"noise noise orta ahşap kapılar", "breeze", "mid wood doors"},
      {"x attacker side cave", "bind", "attacker side cave"},
      {"mid wood", "breeze", std::nullopt},           // under three words
      {"defender side arches", "unknown", std::nullopt},  // no table
      {"zz b snow piles", "icebox", "b snow pile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(screens::match_long_name_suffix(c.text, c.map), c.expected);
  }
}

TEST(CalloutLookupTest, NearMissIsTheOneNameASingleCharacterAway) {
  // When there is no name, the two flags say why: several names equally close, or a name two
  // characters away. With both false the text is already a name, too short or too far from all of
  // them.
  struct Case {
    const char* text;
    const char* map;  // "" for the names of every map
    std::optional<std::string_view> expected;
    bool several = false;
    bool two_off = false;
  };
  // A missing blank costs nothing, so "asie" is one letter from "a site", while the swapped
  // letters of "a stie" count as two. "a cobby" is one letter from both "a cubby" and "a lobby",
  // so neither is picked. A wider search can lose a match: "a sate" gives "a site" on ascent but
  // is ambiguous across all maps.
  const Case cases[] = {
      {"a ste", "ascent", "a site"},         // a letter lost
      {"asie", "ascent", "a site"},          // and the blank with it
      {"mid canno", "breeze", "mid cannon"},  // the last letter cut off
      {"b elbw", "", "b elbow"},
      {"mid canno", "", "mid cannon"},
      {"a stie", "", std::nullopt, false, true},  // two characters off
      {"a sae", "ascent", std::nullopt, false, true},
      {"b yeltew", "", std::nullopt, false, true},
      {"c site", "ascent", std::nullopt},    // the site letter is never changed
      {"b site", "ascent", std::nullopt},    // already a name
      {"a mains", "ascent", std::nullopt},   // a name under its key
      {"a cobby", "bind", std::nullopt, true},  // "a cubby" and "a lobby" alike
      {"a sate", "", std::nullopt, true},       // "a site" and another map's "a gate"
      {"a sate", "ascent", "a site"},           // ascent has no gate
      {"a ct", "", std::nullopt},            // too short to guess
      {"zorblax", "", std::nullopt},
      {"a fountain", "ascent", std::nullopt},  // far from every name of the map
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + c.map);
    // The table is dereferenced unchecked, so a row must name a known map or leave it empty.
    const NearMiss found = std::string_view(c.map).empty() ? near_miss_callout_any_map(c.text)
                                                           : near_miss_callout(c.text, *callout_table_for_map(c.map));
    EXPECT_EQ(found.name, c.expected);
    EXPECT_EQ(found.several, c.several);
    EXPECT_EQ(found.two_off, c.two_off);
  }
}

TEST(CalloutLookupTest, GamedataIndexFollowsItsSwitch) {
  services::ScopedTestEnv env;
  ASSERT_NE(screens::tr_gamedata_index_for_map(" Ascent"), nullptr);
  EXPECT_EQ(screens::tr_gamedata_index_for_map("unknown"), nullptr);
  env->set("ORVEK_TR_GAMEDATA", "0");
  // The index was already asked for above, so the cells are reset for the next calls to see the
  // new value.
  env.reset_cells();
  EXPECT_EQ(screens::tr_gamedata_index_for_map("ascent"), nullptr);
  // The suffix search depends on the same switch: with the index on, these three Turkish words
  // give "mid wood doors".
  EXPECT_EQ(screens::match_long_name_suffix("noise orta ahşap kapılar", "breeze"), std::nullopt);
}

}  // namespace
}  // namespace orvek::ocr
