/*
 * Holds three text predicates to tables of fixed strings: is_dev_noise_text, is_overlay_text and
 * is_chat_line each get a text and must answer yes or no. The inputs are already lower case and
 * the tests share no state, so a failing row points at one predicate and, through its trace, at
 * one text.
 */
#include "ocr/text_filters.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek::ocr {
namespace {

TEST(TextFiltersTest, DevNoiseIsLongTextOrADeveloperFragment) {
  struct Case {
    std::string text;
    bool expected;
  };
  // The first two rows set the length limit: 200 plain letters pass, and the 201st makes the text
  // noise.
  const Case cases[] = {
      {std::string(200, 'a'), false},
      {std::string(201, 'a'), true},  // whatever it says
      {"open http://localhost:5173", true},
      {"localhost", true},
      {"ninja: build/asan/orvek_tests", true},
      {"src/ocr/text_match.cpp:12: error: expected ';'", true},
      {"fn main() {", true},
      {"round won", false},
      {"spectating nightowl", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(is_dev_noise_text(c.text), c.expected);
  }
}

TEST(TextFiltersTest, OverlayTextIsTheProgramsOwnCard) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The word izleniyor alone decides nothing: it counts with valorant after it, but not with a
  // player's name.
  const Case cases[] = {
      {"orvek aktif", true},   // the status pill ORVEK AKTIF
      {"kos icgorusu", true},  // a misread coach insight heading
      {"ölüm analizi: a site", true},
      {"dijsman patterni", true},
      {"coach ınsight", true},  // found in the folded text
      {"waiting for analysis...", true},
      {"izleniyor valorant", true},
      {"izleniyor nightowl", false},
      {"round won", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_overlay_text(c.text), c.expected);
  }
}

TEST(TextFiltersTest, ChatLinesButNotTheBuyPrompt) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The buy prompt can also hold a colon and a blank, as in "satin al: b ve al", so that shape
  // alone must not make a chat line.
  const Case cases[] = {
      {"nightowl: push b", true},
      {"(team) nightowl", true},  // whatever follows
      {"(all) gg", true},
      {"(takim) hadi", true},
      {"(herkes) iyi oyunlar", true},
      {"satin almak icin bas: b", false},
      {"satin al: b ve al", false},
      {"round 3:12", false},  // no blank after the colon
      {"spectating nightowl", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_chat_line(c.text), c.expected);
  }
}

}  // namespace
}  // namespace orvek::ocr
