/*
 * Checks the text helpers from the bottom up: decoding, lower-casing and character classes, then
 * folding, word search, edit distance and the building of word lists. Text is made comparable by
 * lower-casing it and then folding the Turkish letters to ASCII; both steps are needed, since
 * folding leaves ASCII capitals alone. The distance helpers count characters, while the name
 * search has limits in bytes. Tests share no state, and their tables pair an input with the exact
 * answer.
 */
#include "ocr/text_match.h"

#include <gtest/gtest.h>

#include "ocr/unicode_text.h"

namespace orvek::ocr {
namespace {

TEST(UnicodeTextTest, LowerCasesInTheRootLocaleNotTurkish) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"ascii", "ROUND WON 3-2", "round won 3-2"},
      {"capital I stays dotted", "KILLJOY IZLENIYOR", "killjoy izleniyor"},
      {"dotted capital I keeps its dot as a mark", "İZLENİYOR", "i\u0307zleni\u0307yor"},
      {"Turkish capitals", "ÇAĞRI ŞÜKRÜ ÖLÜM", "çağri şükrü ölüm"},
      {"word-final sigma", "ΟΔΟΣ", "οδος"},
      {"Cyrillic", "НАБЛЮДЕНИЕ", "наблюдение"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lower_case_full(c.text), c.expected);
  }
  // The result is a sequence and not one character, because İ lower-cases to two code points.
  EXPECT_EQ(lower_char(U'İ'), U"i\u0307");
  EXPECT_EQ(lower_char(U'I'), U"i");
}

TEST(UnicodeTextTest, StripsCombiningMarksAndTrimsUnicodeWhiteSpace) {
  EXPECT_EQ(strip_combining_marks(lower_case_full("İZLE")), "izle");
  // U+036F is the last code point of the combining block and U+0370 the first after it, so the
  // pair pins the upper end of the range.
  EXPECT_EQ(strip_combining_marks("e\u0301 a\u0300\u036F b\u0370"), "e a b\u0370");  // U+0370 is a letter
  EXPECT_EQ(trim_white_space("\u00A0\t round 5 \u3000\n"), "round 5");
  EXPECT_EQ(trim_white_space(" \u2003 "), "");
  EXPECT_EQ(split_white_space("  a\u00A0bc\n\nd "), (std::vector<std::string_view>{"a", "bc", "d"}));
}

TEST(UnicodeTextTest, CharacterClasses) {
  struct Case {
    char32_t c;
    bool letter;
    bool letter_or_digit;
    bool white;
  };
  // The superscript two and the Arabic three count as digits although they are not ASCII. A lone
  // combining mark and the replacement character belong to none of the three classes.
  const Case cases[] = {
      {U'a', true, true, false},     {U'Z', true, true, false},     {U'7', false, true, false},
      {U'_', false, false, false},   {U'ı', true, true, false},     {U'ж', true, true, false},
      {U'観', true, true, false},    {U'²', false, true, false},    {U'٣', false, true, false},
      {0x00A0, false, false, true},  {0x3000, false, false, true},  {U'\n', false, false, true},
      {0x0307, false, false, false}, {0xFFFD, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_letter(c.c), c.letter);
    EXPECT_EQ(is_letter_or_digit(c.c), c.letter_or_digit);
    EXPECT_EQ(is_white_space(c.c), c.white);
  }
}

TEST(UnicodeTextTest, StrayBytesDecodeOneAtATime) {
  // The literal is in two pieces because a hex escape takes every hex digit after it: "\x82b"
  // would be read as one escape and swallow the b.
  const std::string text =
      "a\xC3\xA7\xFF\xE2\x82"
      "b\xC0\x80\xED\xA0\x80";  // ç, stray, cut 3-byte, overlong, surrogate
  const auto chars = decode_utf8(text);
  // The byte counts must add up to the whole input, here 12 bytes, so malformed stretches are
  // neither skipped nor counted twice and offsets summed from them stay right.
  std::size_t bytes = 0;
  for (const DecodedChar& c : chars) bytes += c.bytes;
  EXPECT_EQ(bytes, text.size());
  ASSERT_GE(chars.size(), 3u);
  EXPECT_EQ(chars[1].cp, U'ç');
  EXPECT_FALSE(chars[2].valid);
  EXPECT_EQ(to_utf8(to_chars("\xFF")), "\uFFFD");
  // The word takes 8 bytes, since ç, ğ and ı are two bytes each.
  EXPECT_EQ(char_count("çağrı"), 5u);
}

TEST(TextMatchTest, FoldsTurkishLettersOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Turkish capitals fold straight to lower-case ASCII, yet "KILLJOY" stays as it is, so a caller
  // that wants to ignore case has to lower-case first.
  const Case cases[] = {
      {"çğıöşü", "cgiosu"},
      {"ÇĞİÖŞÜ", "cgiosu"},
      {"i\u0307zleni\u0307yor", "izleniyor"},  // lower-cased İ
      {"ÂÎÛ âîû é ß", "ÂÎÛ âîû é ß"},          // not Turkish letters, and case is left alone
      {"KILLJOY", "KILLJOY"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fold_turkish_letters(c.text), c.expected);
  }
  EXPECT_EQ(fold_turkish_letters(lower_case_full("ŞU SALDIRI İZLENİYOR")), "su saldiri izleniyor");
  // 0xC4 is the first byte of ğ, ı and İ in UTF-8. At the end of the text its second byte is
  // absent, and it must be kept rather than taken for a letter.
  EXPECT_EQ(fold_turkish_letters("a\xFF\xC4"), "a\xFF\xC4");  // stray bytes pass untouched
}

TEST(TextMatchTest, StripWhitespaceRemovesUnicodeBlanks) {
  EXPECT_EQ(strip_whitespace(" spike\u00A0rush\t\n"), "spikerush");
  EXPECT_EQ(strip_whitespace("takım ölüm maçı"), "takımölümmaçı");
}

TEST(TextMatchTest, ContainsWordNeedsAWholeToken) {
  struct Case {
    const char* text;
    const char* word;
    bool expected;
  };
  // A token that fails does not end the search: "sald1r" misses and the next token matches.
  // Brackets and hyphens bound a token, while letters and digits extend it, so "saldirilar" does
  // not hold "saldiri".
  const Case cases[] = {
      {"sald1r saldiri", "saldiri", true},
      {"saldirilar", "saldiri", false},
      {"şu saldırı", "saldiri", true},  // through the folded token
      {"[saldiri]!", "saldiri", true},
      {"saldiri", "saldiri", true},
      {"round5", "round", false},  // digits belong to the token
      {"tur 5", "tur", true},
      {"", "tur", false},
      {"a-b", "b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.word);
    EXPECT_EQ(contains_word(c.text, c.word), c.expected);
  }
}

TEST(TextMatchTest, WithinOneEditCountsCharactersNotBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  };
  // Swapped neighbours cost two edits, so "abc" and "acb" are too far apart. Compared by bytes,
  // "şova" would also be two edits from "sova", as ş takes two bytes.
  const Case cases[] = {
      {"raze", "razee", true},     {"sova", "sowa", true},   {"jett", "jet", true},
      {"omen", "oman2", false},    {"reyna", "reyna", true}, {"", "a", true},
      {"", "ab", false},           {"abc", "acb", false},    {"xreyna", "reyna", true},
      {"reyna", "reynaxy", false}, {"şova", "sova", true},  // one character, two bytes
      {"çağ", "cag", false},                                // two substitutions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(within_one_edit(c.a, c.b), c.expected);
    // The answer must not depend on which text comes first; an extra letter in one is a missing
    // letter in the other.
    EXPECT_EQ(within_one_edit(c.b, c.a), c.expected);
  }
}

TEST(TextMatchTest, EditDistanceCountsCharactersNotBytes) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t expected;
  };
  // "saget" to "skye" takes three edits: a to k, g to y, and the t dropped.
  const Case cases[] = {
      {"sova", "sova", 0}, {"save", "sage", 1}, {"save", "sova", 2}, {"sage", "sova", 3},
      {"", "abc", 3},      {"abc", "acb", 2},   {"şova", "sova", 1},  // one character, two bytes
      {"kiljoy", "killjoy", 1}, {"saget", "skye", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(edit_distance(c.a, c.b), c.expected);
    EXPECT_EQ(edit_distance(c.b, c.a), c.expected);
  }
}

TEST(TextMatchTest, ContainsNearFindsAStretchWithinTheEdits) {
  struct Case {
    const char* text;
    const char* word;
    std::size_t edits;
    bool expected;
  };
  // The limit applies to the best stretch of the text, so what stands around it is free:
  // "map-split" costs nothing, and "competive" lacks two letters of the word. "compeve" lacks four
  // and fails. A word no longer than the limit matches even an empty text, so short words need a
  // small limit.
  const Case cases[] = {
      {"map-splitcompetive", "competitive", 2, true},  // two deletions inside
      {"xxcompethivexx", "competitive", 2, true},      // a substitution and a deletion
      {"compe™tive", "competitive", 2, true},         // "ti" read as one sign
      {"competitive", "competitive", 0, true},
      {"compeve", "competitive", 2, false},
      {"competiti", "competitive", 2, true},           // cut at the end
      {"", "ab", 2, true},                             // the whole word inserted
      {"", "abc", 2, false},
      {"anything", "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.word);
    EXPECT_EQ(contains_near(c.text, c.word, c.edits), c.expected);
  }
}

TEST(TextMatchTest, TextContainsAnyOfSkipsShortExcludedAndTinyTexts) {
  const std::vector<std::string> allies = {"Zed", "NightOwl", "Çağrı42", "Me_Myself"};
  struct Case {
    const char* name;
    const char* text;
    const char* excluded;
    bool expected;
  };
  // Letter case is ignored in the text, the names and the exclusion. The length limits are in
  // bytes: "owl" is too short as a text and "Zed" as a name, even where it stands as a word of its
  // own.
  const Case cases[] = {
      {"name inside the strip", "IZLENIYOR NIGHTOWL", "", true},
      {"three-byte text", "owl", "", false},
      {"three-byte text after trimming", "  owl \n", "", false},
      {"names under four bytes never match", "spectating zed now", "", false},
      {"excluded name, any case", "observing me_myself", "ME_MYSELF", false},
      {"other name still matches when one is excluded", "nightowl", "me_myself", true},
      {"no name", "switch player", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_contains_any_of(c.text, allies, c.excluded), c.expected);
  }
  EXPECT_FALSE(text_contains_any_of("izleniyor nightowl", {}, ""));
}

TEST(TextMatchTest, TokenExtractors) {
  struct Case {
    const char* text;
    const char* name_token;
    const char* digits;
  };
  // A hyphen is kept inside a name, as in "şükrü-7", but cannot start one, so leading dashes are
  // skipped and "--- ..." gives nothing. The digit run stops at the first other character: "12a"
  // gives "12".
  const Case cases[] = {
      {"  -- player_one 12", "player_one", "12"},
      {"(şükrü-7)", "şükrü-7", "7"},
      {"", "", ""},
      {"--- ...", "", ""},
      {"tur 12a", "tur", "12"},
      {"x٣4", "x٣4", "4"},  // Unicode digits count for names, only ASCII for digit runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(take_name_token(c.text), c.name_token);
    EXPECT_EQ(first_digit_run(c.text), c.digits);
  }
}

TEST(TextMatchTest, RedactionLettersAreAsciiAndLowerCaseTurkish) {
  for (const char32_t c : {U'a', U'Q', U'â', U'ç', U'î', U'ö', U'û', U'ü', U'ğ', U'ı', U'ş'}) {
    EXPECT_TRUE(is_redaction_letter(c)) << static_cast<unsigned>(c);
  }
  // Capital Ç and İ are refused although their lower-case or dotless forms pass, so Turkish text
  // has to be lower-cased before this test.
  for (const char32_t c : {U'Ç', U'İ', U'é', U'ж', U'1', U' ', U'_'}) {
    EXPECT_FALSE(is_redaction_letter(c)) << static_cast<unsigned>(c);
  }
}

TEST(TextMatchTest, NormalizeVocabEntryAddsWholeThenWordsOnce) {
  std::vector<std::string> list;
  // Each call appends the whole entry and then its words, leaving out what the list already holds:
  // "clutch" adds nothing after "Team Clutch", and blanks alone add nothing. The whole entry keeps
  // its outer blank, so "fn " yields both "fn " and "fn".
  normalize_vocab_entry(list, "Team Clutch");
  normalize_vocab_entry(list, "clutch");
  normalize_vocab_entry(list, "  ");
  normalize_vocab_entry(list, "TAKIM ÖLÜM MAÇI");
  normalize_vocab_entry(list, "fn ");
  EXPECT_EQ(list, (std::vector<std::string>{"team clutch", "team", "clutch", "takim olum maci", "takim", "olum", "maci",
                                            "fn ", "fn"}));
}

TEST(TextMatchTest, NormalizeLanguageWordTrimsAndCountsCharacters) {
  std::vector<std::string> list;
  // The last argument is the least number of characters: "iso" has three and is dropped at 4,
  // while the two of "観戦" pass at 1. The second "killjoy" equals the folded first one and is not
  // added again.
  normalize_language_word(list, "  KİLLJOY ", 4);
  normalize_language_word(list, "iso", 4);
  normalize_language_word(list, "killjoy", 4);
  normalize_language_word(list, "観戦", 1);
  normalize_language_word(list, "çağ", 3);  // three characters, six bytes
  EXPECT_EQ(list, (std::vector<std::string>{"killjoy", "観戦", "cag"}));
}

TEST(UnicodeTextTest, FirstCharsCountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t max_chars;
    std::string_view expected;
  };
  // The result is a prefix cut between characters: three characters of "öldüren" are four bytes.
  // In the stray-byte row the literal is split so that the b is not taken into the hex escape.
  const Case cases[] = {
      {"ascii cut", "killed by jett", 6, "killed"},
      {"two-byte letters stay whole", "öldüren reyna", 3, "öld"},
      {"shorter than the limit", "jett", 30, "jett"},
      {"zero", "jett", 0, ""},
      {"stray byte counts as one", "a\xff" "b", 2, "a\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_chars(c.text, c.max_chars), c.expected);
  }
}

// List order decides, not the position in the text.
TEST(TextMatchTest, FirstSubstringFollowsListOrder) {
  // "vandal" has to stand before "van": every text with the longer word also holds the shorter
  // one, which would otherwise win.
  constexpr std::string_view words[] = {"vandal", "van", "phantom"};
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"earlier in the list wins", "phantom then vandal", "vandal"},
      {"a shorter entry later in the list", "caravan", "van"},
      {"none", "operator", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_substring_in(c.text, words), c.expected);
    // Both helpers must agree on whether there is a match at all.
    EXPECT_EQ(contains_any_substring(c.text, words), c.expected.has_value());
  }
}

}  // namespace
}  // namespace orvek::ocr
