/*
 * Feeds screen text to classify_combat_labels and checks the damage sum and the two flags it takes
 * from the words between a start word and its end word.
 */
#include "screens/combat_labels.h"

#include <gtest/gtest.h>

namespace orvek::screens {
namespace {

TEST(CombatLabelsTest, ParsesTheDamageBlockOfEitherLanguage) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<CombatLabels> expected;
  };
  // Numbers add up, so 80 and 45 give 125, and the sum may reach 2000: 999 + 999 + 2 passes, one
  // more is refused. A single unknown word voids the block, and a label needs a number before it.
  // Once "verilen" is found, a missing "catisma" fails the text even when a full English block
  // follows.
  const Case cases[] = {
      {"Turkish damage and kill", "verilen 150 oldu catisma", CombatLabels{150, true, false}},
      {"Turkish letters are folded", "VERİLEN 150 ÖLDÜ ÇATIŞMA", CombatLabels{150, true, false}},
      {"English numbers are summed", "outgoing 80 45 assist combat", CombatLabels{125, false, true}},
      {"text around the block is ignored", "jett outgoing 20 killed combat report", CombatLabels{20, true, false}},
      {"an empty block", "outgoing combat", CombatLabels{0, false, false}},
      {"exactly 2000", "outgoing 999 999 2 combat", CombatLabels{2000, false, false}},
      {"above 2000", "outgoing 999 999 3 combat", std::nullopt},
      {"a stray word", "outgoing 80 hello combat", std::nullopt},
      {"a label before any number", "verilen oldu 50 catisma", std::nullopt},
      {"a label twice after one number", "verilen 50 oldu asist catisma", std::nullopt},
      {"a four-digit number", "outgoing 1000 combat", std::nullopt},
      {"no end word", "outgoing 80", std::nullopt},
      {"Turkish anchor without its end, English block after", "verilen 50 outgoing 80 combat", std::nullopt},
      {"neither anchor", "combat 50 killed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_combat_labels(c.text), c.expected);
  }
}

}  // namespace
}  // namespace orvek::screens
