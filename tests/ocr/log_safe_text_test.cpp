/*
 * Checks two ways of keeping player names out of logged text. `clean_ocr_text` goes word by word:
 * known words stay, partly known ones are folded and filled with x, unknown ones become a short
 * code. `redact_ocr_text_for_log` goes character by character and swaps unknown letters for
 * fillers of the same UTF-8 length, so the byte length holds. The known-span mask and the keyed
 * hash are also tested directly. The tests need no fixture and share only constant sample texts.
 */
#include "ocr/log_safe_text.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/thread.h"
#include "ocr/word_lists.h"

namespace orvek::ocr {
namespace {

// Letters that match no vocabulary, standing in for player names.
constexpr const char* kName5 = "zqxwv";
constexpr const char* kName6 = "qwzxkj";

// Mixes known words, names, Turkish letters and other scripts; the thread test and the byte length
// test both run through it.
const std::vector<std::string> kSampleLines = {
    "killjoy zqxwv", "ÇAĞRI öldürdü",       "olduren reynaa", "(team) qwzxkj: push b",
    "KAY/O 13-11",   "spectating NightOwl", "çoşkun",         "İlker ΣΙΣΥΦΟΣ жжж 観戦者 𝐀𝐁𝐂",
};

// Shows that threads running both functions at once agree with each other; whether the results are
// right is left to the tables below.
TEST(LogSafeTextTest, SameResultsFromManyThreadsOnFirstUse) {
  std::mutex mutex;
  std::vector<std::vector<std::string>> results;
  {
    // The inner block ends the life of the threads: `std::jthread` joins on destruction, so
    // `results` is complete and can be read without the lock afterwards.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.push_back(core::start_thread("orvek-test-redact", [&](std::stop_token) {
        std::vector<std::string> mine;
        for (const std::string& line : kSampleLines) {
          mine.push_back(redact_ocr_text_for_log(line));
          mine.push_back(clean_ocr_text(line));
        }
        // Only the shared list needs the lock. Holding it during the loop would make the threads
        // take turns and defeat the test.
        const std::lock_guard lock(mutex);
        results.push_back(std::move(mine));
      }));
    }
  }
  ASSERT_EQ(results.size(), 4u);
  for (const auto& result : results) EXPECT_EQ(result, results.front());
}

TEST(CleanOcrTextTest, KnownWordsStayAndNamesBecomeAStableCode) {
  const std::string line = clean_ocr_text(std::string("killjoy ") + kName5);
  // The code itself is not pinned, only its form: four digits in the marker and nothing else on
  // the line.
  EXPECT_TRUE(std::regex_match(line, std::regex("killjoy <ad#[0-9]{4}>"))) << line;
  EXPECT_EQ(clean_ocr_text(std::string("killjoy ") + kName5), line);  // same name, same code, all run long
  const std::string code = line.substr(std::string("killjoy ").size());
  // The code covers the letters-and-digits core only; punctuation stays around it.
  EXPECT_EQ(clean_ocr_text(std::string("[") + kName5 + "]!"), "[" + code + "]!");
  EXPECT_EQ(clean_ocr_text("ZQXWV"), code);  // coded after lower-casing
}

TEST(CleanOcrTextTest, WordByWordCases) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // A filler stands for one character here, not one byte: "SOVAÇAĞ" becomes "sova" and three x,
  // though Ç and Ğ take two bytes each. The stray byte turns into the three-byte U+FFFD, so this
  // function may lengthen its input.
  const Case cases[] = {
      {"two letters and a digit", "a2b", "a2b"},
      {"digits and punctuation", "13:37 -- 4/5", "13:37 -- 4/5"},
      {"wholly known keeps its own case", "KILLJOY", "KILLJOY"},
      {"dotted capital I folds to a known word", "İZLENİYOR", "İZLENİYOR"},
      {"half known comes back folded with x", "Jettqzv", "jettxxx"},
      {"Turkish letters in the unknown half", "SOVAÇAĞ", "sovaxxx"},
      {"parenthesised all", "(all)", "(all)"},
      {"short known runs", "the sure mvp", "the sure mvp"},
      {"spacing is kept", "  sova\t\tkilljoy\n", "  sova\t\tkilljoy\n"},
      {"known phrase inside punctuation", "<<killjoy>>", "<<killjoy>>"},
      {"stray byte", "ab\xFF", "ab\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_ocr_text(c.text), c.expected);
  }
}

TEST(CleanOcrTextTest, MarkKnownSpansCoversPhrasesAndShortRuns) {
  // Only these two phrases are passed in; "all" in parentheses, "kay", "gibi" and "seri" are known
  // to the function itself.
  const std::vector<std::string> phrases = {"jett", "aa"};
  struct Case {
    std::u32string_view chars;
    std::vector<std::uint8_t> mask;
  };
  // The mask has one entry per character, 1 for known. In "aaa" the phrase "aa" takes the first
  // two, and the search goes on after them, so the last stays 0. "gibi1seri" splits at the digit
  // into two known runs, while "gibis" is one longer, unknown run.
  const Case cases[] = {
      {U"xjettjett", {0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {U"aaa", {1, 1, 0}},  // occurrences do not overlap
      {U"(all)", {0, 1, 1, 1, 0}},
      {U"all)", {0, 0, 0, 0}},  // needs the opening parenthesis
      {U"(alls)", {0, 0, 0, 0, 0, 0}},
      {U"kay/o", {1, 1, 1, 0, 0}},  // "kay" as a run of its own
      {U"gibi1seri", {1, 1, 1, 1, 0, 1, 1, 1, 1}},
      {U"gibis", {0, 0, 0, 0, 0}},
      {U"şjett", {0, 1, 1, 1, 1}},  // byte offsets map back to characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chars.begin(), c.chars.end()));
    EXPECT_EQ(mark_known_spans(c.chars, phrases), c.mask);
  }
}

TEST(RedactOcrTextForLogTest, CharacterByCharacterCases) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The filler follows the UTF-8 length of the letter: x for one byte, ğ or χ for two, ꭓ for three
  // and 𝑥 for four. Thus "Çağrı" gives ğxğxğ, eight bytes before and after. A stray byte becomes
  // one question mark.
  const std::vector<Case> cases = {
      {"agent kept, name turned into x", std::string("jett ") + kName6, "jett xxxxxx"},
      {"Turkish letters become ğ", "Çağrı", "ğxğxğ"},
      {"an o between non-ASCII letters stays", "çoşkun", "ğoğxxx"},
      {"known phrase with a slash", "KAY/O", "KAY/O"},
      {"killer after the anchor is kept", "olduren reynaa", "olduren reynaa"},
      {"killer anchor in capitals", "ÖLDÜREN REYNAA", "ÖLDÜREN REYNAA"},
      {"without the anchor the extra letter goes", "x reynaa", "x reynax"},
      {"the anchor does not look past a line feed", "olduren\nreynaa", "olduren\nreynax"},
      {"short words, digits, punctuation", "ab 13-11 !? a-b", "ab 13-11 !? a-b"},
      {"three-letter words", "var vaq mid hol", "var xxx mid hol"},
      {"weapon in brackets", std::string(kName6) + " [Vandal] SOVA", "xxxxxx [Vandal] SOVA"},
      {"ace at the very start", "a.cexyz", "a.cexxx"},
      {"other scripts by UTF-8 length", "жжж 観戦者 𝐀𝐁𝐂", "χχχ 観戦ꭓ 𝑥𝑥𝑥"},
      {"white space is copied", "\tsova  " + std::string(kName5) + "\n", "\tsova  xxxxx\n"},
      {"stray bytes", "ab\xFF\xFE", "ab??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_ocr_text_for_log(c.text), c.expected);
  }
}

TEST(RedactOcrTextForLogTest, KeepsTheByteLengthOfAnyInput) {
  std::vector<std::string> inputs = kSampleLines;
  // Inputs where a length could slip: a character cut off after two of its three bytes, İ, whose
  // plain lower-case i is a byte shorter, four-byte emoji, and 300 bytes that must not be cut.
  inputs.insert(inputs.end(), {"", " ", "\xE2\x82", "KKK k", "İİİ", "ĞĞĞĞ ÂÎÛ", "🙂🙂🙂 abc",
                               "(herkes) Çağrı: gg wp", std::string(300, 'q')});
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(redact_ocr_text_for_log(input).size(), input.size());
  }
}

TEST(WordCodeTest, KeyedHashMatchesTheReferenceVectors) {
  constexpr std::uint64_t k0 = 0x0706050403020100ULL;
  constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  // The message is the bytes 0 to 14. The checks take none of it, exactly eight bytes, and all
  // fifteen, which is no multiple of eight.
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(keyed_hash64(k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(keyed_hash64(k0, k1, message.substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(keyed_hash64(k0, k1, message), 0xa129ca6149be45e5ULL);
  // Only equality within one run is checked; no fixed value for the code is expected.
  EXPECT_EQ(word_code(kName5), word_code(kName5));
}

}  // namespace
}  // namespace orvek::ocr
