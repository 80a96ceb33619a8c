/*
 * Checks the callout tables and the word lists built from them and from the fixed vocabulary.
 * Callout pairs become match keys and per-map indexes, which look up an English name by its full
 * Turkish name or by the part after a shared prefix. The vocabulary is normalised into distinct
 * lists and an index by first character. Several tests pin exact counts and positions, so a change
 * to the tables has to be carried over here.
 */
#include "ocr/word_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "ocr/callout_tables.h"

namespace orvek::ocr {
namespace {

template <typename List, typename T>
std::size_t count_of(const List& list, const T& value) {
  // std::count returns a signed number; the cast lets it be compared with the unsigned counts
  // below.
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), value));
}

bool has_no_duplicates(const std::vector<std::string>& list) {
  // A set drops repeats, so equal sizes mean there were none.
  return std::set<std::string>(list.begin(), list.end()).size() == list.size();
}

TEST(CalloutTablesTest, LexiconSinkSeesEveryNameInTableOrder) {
  std::vector<std::string> seen;
  build_callout_lexicon([&seen](std::string_view name) { seen.emplace_back(name); });
  // 453 table names plus 274 pairs of two names make 1001. The assertion stops the test before the
  // fixed positions below are read.
  ASSERT_EQ(seen.size(), 1001u);
  EXPECT_EQ(seen.front(), "a bridge");
  EXPECT_EQ(seen.back(), "orta üst");
  EXPECT_EQ(count_of(seen, std::string("b boba")), 3u);  // a sunset name and both halves of its pair
  // Repeats reach the sink, as only 404 of the 1001 names differ; a caller that wants distinct
  // names has to drop them itself.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 404u);
  EXPECT_EQ(seen[453], "a bridge");  // pairs start after the 453 table names
  EXPECT_EQ(seen[454], "a köprü");
}

TEST(CalloutTablesTest, MatchKeyLowerCasesAndDropsAPluralS) {
  struct Case {
    const char* text;
    const char* key;
  };
  // The key also trims the text and joins runs of blanks into one. "Bus" keeps its s where "sites"
  // loses it, so the ending alone does not decide.
  const Case cases[] = {
      {"A Screens", "a screen"},
      {"Bus", "bus"},
      {"sites", "site"},
      {"  MID   Top ", "mid top"},
      {"ÇIKIŞ", "çikiş"},  // root locale: I is i, Turkish letters stay
      {"", ""},
      {"b kirişlers", "b kirişler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(callout_match_key(c.text), c.key);
  }
  // Capital Î and Û come out in lower case, while letters without a circumflex, such as the D,
  // keep their case.
  EXPECT_EQ(fold_circumflex("Dükkân ÎÛ"), "Dükkan iu");
}

TEST(CalloutTablesTest, IndexKeysFullNamesAndTailsOfCorrespondingPrefixes) {
  // A tail is what remains once both names lose prefixes that mean the same, such as "mid" and
  // "orta". The eight pairs give three one-word tails and two longer ones; two pairs repeat an
  // earlier tail and one has no matching prefix.
  const CalloutPair pairs[] = {
      {"a nest", "a kule"},
      {"b tower", "b kule"},  // same tail again: the first pair keeps it
      {"attacker side cave", "saldıran taraf mağara"},
      {"mid boiler", "orta kazan dairesi"},
      {"a shop", "a dükkân"},  // keyed without the circumflex
      {"a main", "b ana"},     // site letters differ: no tail
      {"b snowman", "b kardan adam"},
      {"mid pallet", "orta kazan dairesi"},  // same word list again
  };
  const TrGamedataIndex index = build_map_callout_index("icebox", pairs);
  EXPECT_EQ(index.map, "icebox");
  // Full names keep every pair, including those whose tail was already taken.
  ASSERT_EQ(index.full_names.size(), std::size(pairs));
  EXPECT_EQ(index.full_names[4].key, "a dükkan");
  EXPECT_EQ(index.full_names[4].english, "a shop");
  ASSERT_EQ(index.single_word_tails.size(), 3u);
  EXPECT_EQ(index.single_word_tails[0].key, "kule");
  EXPECT_EQ(index.single_word_tails[0].english, "nest");
  EXPECT_EQ(index.single_word_tails[1].english, "cave");
  EXPECT_EQ(index.single_word_tails[2].key, "dükkan");
  // The Turkish side decides between one word and several: "kazan dairesi" is stored as two word
  // keys although its English name is the single word "boiler".
  ASSERT_EQ(index.multi_word_tails.size(), 2u);
  EXPECT_EQ(index.multi_word_tails[0].word_keys, (std::vector<std::string>{"kazan", "dairesi"}));
  EXPECT_EQ(index.multi_word_tails[0].english, "boiler");
  EXPECT_EQ(index.multi_word_tails[1].english, "snowman");
}

TEST(WordListsTest, MapCalloutIndexFollowsTheTables) {
  const auto& indexes = map_callout_index();
  ASSERT_EQ(indexes.size(), 13u);
  EXPECT_EQ(indexes.front().map, "abyss");
  EXPECT_EQ(indexes.back().map, "sunset");

  // The lookup ignores case and outer blanks, and gives a null pointer for a map without an index.
  const TrGamedataIndex* ascent = find_map_callout_index(" ASCENT ");
  ASSERT_NE(ascent, nullptr);
  EXPECT_EQ(ascent->map, "ascent");
  const auto full = std::find_if(ascent->full_names.begin(), ascent->full_names.end(),
                                 [](const KeyedCallout& k) { return k.key == "a ağaç"; });
  ASSERT_NE(full, ascent->full_names.end());
  EXPECT_EQ(full->english, "a tree");
  // Both returns of the lambda must have the same type, hence the explicit string. "(none)" makes
  // a missing tail show up in the failure message.
  const auto tail_of = [&](std::string_view key) {
    for (const KeyedCallout& tail : ascent->single_word_tails) {
      if (tail.key == key) return tail.english;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(tail_of("ağaç"), "tree");
  EXPECT_EQ(tail_of("kayıkhane"), "boat house");

  for (const char* missing : {"unknown", "", "district"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(find_map_callout_index(missing), nullptr);
  }
}

TEST(WordListsTest, KnownVocabularyIsNormalisedAndDistinct) {
  const auto& vocabulary = known_vocabulary();
  EXPECT_TRUE(has_no_duplicates(vocabulary));
  // A phrase is stored whole and by its words, and "clutch" still appears once. "fn " keeps its
  // blank, and code fragments keep their punctuation.
  for (const char* word : {"team clutch", "team", "clutch", "olum analizi", "localhost", "観戦", "spikerush", "arkadas",
                           "fn ", "src\\", "error:"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(count_of(vocabulary, std::string(word)), 1u);
  }
  EXPECT_EQ(count_of(vocabulary, std::string("ölüm analizi")), 0u);  // stored folded
}

TEST(WordListsTest, KnownWordsKeepLongEnoughPieces) {
  const auto& words = known_words();
  EXPECT_TRUE(has_no_duplicates(words));
  // "hunter's fury" is broken at the apostrophe and the blank, leaving "hunter" and "fury" but not
  // the lone s or the whole phrase. Two characters suffice for "観戦", whereas "iso" and "pl" are
  // too short.
  for (const char* present :
       {"hunter", "fury", "witch pl", "witch", "観戦", "선수 변경", "kay/o", "killjoy", "bicak"}) {
    SCOPED_TRACE(present);
    EXPECT_EQ(count_of(words, std::string(present)), 1u);
  }
  for (const char* absent : {"iso", "pl", "s", "hunter's fury", "cmd"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(count_of(words, std::string(absent)), 0u);
  }
}

TEST(WordListsTest, ThreeLetterWordsAreSeedsThenLexiconWords) {
  const auto& words = three_letter_words();
  // The range of the first eight words below is valid only if the list is at least that long.
  ASSERT_GE(words.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 8),
            (std::vector<std::string>{"var", "son", "ana", "tam", "ust", "alt", "mid", "fps"}));
  EXPECT_EQ(count_of(words, std::string("mid")), 1u);
  for (const char* lexicon_word : {"gen", "hol", "kok", "top"}) {
    SCOPED_TRACE(lexicon_word);
    EXPECT_EQ(count_of(words, std::string(lexicon_word)), 1u);
  }
  EXPECT_TRUE(has_no_duplicates(words));
}

TEST(WordListsTest, FirstCharIndexFiltersEachViewAndSkipsShortAscii) {
  const VocabularyIndex& index = vocabulary_first_char_index();
  // Looks up the bucket of the first character and wants the sequence there exactly once, so a
  // duplicate fails as well. The sequence must not be empty, since its front is the key.
  const auto holds = [&](CharView view, std::u32string_view sequence) {
    const FirstCharIndex& map = index[static_cast<std::size_t>(view)];
    const auto bucket = map.find(sequence.front());
    return bucket != map.end() && count_of(bucket->second, std::u32string(sequence)) == 1;
  };
  struct Case {
    const char* name;
    CharView view;
    std::u32string_view sequence;
    bool expected;
  };
  // Each view has its own filter: "team clutch" is stored as "teamclutch" where blanks are
  // dropped. A text with a character the view refuses is left out whole and not shortened, so
  // "error:" does not leave "error" among letters and digits.
  const Case cases[] = {
      {"three ASCII letters in the all view", CharView::all, U"won", true},
      {"three ASCII letters elsewhere", CharView::no_white_space, U"won", false},
      {"blank kept in the all view", CharView::all, U"team clutch", true},
      {"blank dropped", CharView::no_white_space, U"teamclutch", true},
      {"punctuation kept where it passes", CharView::no_white_space, U"error:", true},
      {"text with punctuation skipped whole", CharView::letters_digits, U"error", false},
      {"lexicon words only in the all view", CharView::all, U"kullanilabilir", true},
      {"lexicon words only in the all view", CharView::no_white_space, U"kullanilabilir", false},
      {"short non-ASCII kept", CharView::letters_digits, U"観戦", true},
      {"non-Latin dropped by the redaction letters", CharView::redaction_letters, U"観戦", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holds(c.view, c.sequence), c.expected);
  }
  // No sequence may start with a bracket in a view of letters and digits, so that bucket must not
  // exist at all.
  EXPECT_EQ(index[static_cast<std::size_t>(CharView::letters_digits)].count(U'('), 0u);
  EXPECT_EQ(index[static_cast<std::size_t>(CharView::no_white_space)].count(U'('), 1u);
}

}  // namespace
}  // namespace orvek::ocr
