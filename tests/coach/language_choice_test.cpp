/*
 * Checks that the stored language value selects English by exact match, and that the request
 * language follows from that same decision.
 */
#include "coach/language_choice.h"

#include <gtest/gtest.h>

namespace orvek::coach {
namespace {

TEST(LanguageChoiceTest, OnlyTheExactValueEnMeansEnglish) {
  struct Case {
    std::string_view value;
    bool english;
  };
  // The last value is built with an explicit length of 3 to keep its NUL byte; a comparison that
  // stopped at the NUL would wrongly accept it.
  const Case cases[] = {
      {"en", true},     {"EN", false}, {"en-US", false}, {"en ", false},
      {" en", false},   {"tr", false}, {"", false},      {std::string_view("en\0", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.value << "\" (" << c.value.size() << " bytes)");
    EXPECT_EQ(is_english_choice(c.value), c.english);
    // The coaching language follows the same rule into the request.
    EXPECT_EQ(request_lang(is_english_choice(c.value)), c.english ? "en" : "tr");
  }
}

TEST(LanguageChoiceTest, NoChoiceYetAsksForTurkish) { EXPECT_EQ(request_lang(false), "tr"); }

}  // namespace
}  // namespace orvek::coach
