/*
 * Checks how noisy screen text is turned into agent names, role words and player names. Most tests
 * are tables that run one function over short strings, with nullopt where nothing may be found.
 * The functions build on each other: spellings of one agent are repaired first, then names are
 * looked for as whole words, and abilities serve as a fallback in just one of the lookups. The
 * tables also fix which answer wins when a text holds several.
 */
#include "ocr/agent_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ocr/agent_words.h"

namespace orvek::ocr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the view into a string, so that the result has the same type as the tables' expected
// values.
std::optional<std::string> owned(std::optional<std::string_view> agent) {
  if (!agent) return std::nullopt;
  return std::string(*agent);
}

struct RepairCase {
  const char* text;
  const char* repaired;
};

// Between "kay" and a final "o" or "0" there may be one blank, one misread stroke or a blank
// followed by a stroke; "kay0" needs nothing between. Two blanks are too many, so "kay  o" stays
// as it is.
TEST(RepairKayO, RewritesTheEngineSpellingsAtWordBounds) {
  const RepairCase cases[] = {
      {"kay/o", "kayo"},
      {"kay\\o", "kayo"},
      {"kay|o", "kayo"},
      {"kay1o", "kayo"},
      {"kayio", "kayo"},
      {"kaylo", "kayo"},
      {"kayıo", "kayo"},
      {"kay /o", "kayo"},
      {"kay |o", "kayo"},
      {"kay o", "kayo"},
      {"kay/0", "kayo"},
      {"kay 0", "kayo"},
      {"kay0", "kayo"},
      {"kay0 duelist", "kayo duelist"},
      {"(kay0)", "(kayo)"},
      {"kay/o and kay o", "kayo and kayo"},
      {"played kay/o!", "played kayo!"},
      // Left alone: the canonical form, a "kay" inside a word, a form that
      // runs on into a word, nothing after the blank, a digit glued on.
      {"kayo", "kayo"},
      {"skay/o", "skay/o"},
      {"okay/o", "okay/o"},
      {"kay/on", "kay/on"},
      {"kay0n", "kay0n"},
      {"kay ", "kay "},
      {"kay  o", "kay  o"},
      {"kay", "kay"},
      {"", ""},
      {"jett", "jett"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repair_kay_o(c.text), c.repaired);
  }
}

// Shared by three tests whose functions treat several names differently, so the same text may have
// another answer in each table.
struct AgentCase {
  const char* text;
  std::optional<std::string> agent;
};

// Names are tried first and abilities only if no name is found, so "reyna updraft" is reyna
// although updraft alone gives jett. Within each step the order of the table decides, not the
// position in the text.
TEST(MatchAgentInText, NamesBeforeAbilitiesAndTheFirstNameWins) {
  const AgentCase cases[] = {
      {"kay/o", "kayo"},
      {"kay o", "kayo"},
      {"kay0", "kayo"},
      {"kay |o", "kayo"},
      {"skay/o", std::nullopt},
      {"kay/on", std::nullopt},
      {"jett", "jett"},
      {"sage jett", "sage"},  // AGENT_NAMES order, not text order
      {"jett sage", "sage"},
      {"zedjett", std::nullopt},  // a name glued to a word is no whole word
      {"jett's", "jett"},
      // By ability only when no name stands as a word.
      {"updraft tailwind", "jett"},
      {"updraft barrier orb", "sage"},  // the first ability row wins
      {"reyna updraft", "reyna"},
      {"lockdown ready", "killjoy"},
      {"recover", "harbor"},
      {"", std::nullopt},
      {"hello world", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(owned(match_agent_in_text(c.text)), c.agent);
  }
}

TEST(FindAgentNamesInText, DistinctWholeWordsInTableOrder) {
  EXPECT_THAT(find_agent_names_in_text("jett sage"), ElementsAre("sage", "jett"));
  EXPECT_THAT(find_agent_names_in_text("jett jett"), ElementsAre("jett"));
  EXPECT_THAT(find_agent_names_in_text("kay/o, neon"), ElementsAre("kayo", "neon"));
  // There is no fallback to abilities here: "updraft" adds nothing, and the glued name is no whole
  // word.
  EXPECT_THAT(find_agent_names_in_text("zedjett updraft"), IsEmpty());
  EXPECT_THAT(find_agent_names_in_text(""), IsEmpty());
}

// Two different names give nothing, where match_agent_in_text would pick one. Repeats of one name
// count once, and upper case is folded first.
TEST(SingleAgentInText, OnlyExactlyOneDistinctName) {
  const AgentCase cases[] = {
      {"JETT / DUELIST", "jett"}, {"jett jett", "jett"},     {"Jett Sage", std::nullopt},
      {"KAY/O", "kayo"},          {"updraft", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(owned(single_agent_in_text(c.text)), c.agent);
  }
}

// All abilities found must belong to one agent. "recover updraft" fails because the "cove" in
// "recover" points to harbor and updraft to jett.
TEST(AgentFromAbilityNames, AllAbilitiesOfOneAgent) {
  const AgentCase cases[] = {
      {"Updraft Tailwind Cloudburst", "jett"},
      {"updraft barrier orb", std::nullopt},  // two agents
      {"recover", "harbor"},                  // "cove" is a plain substring
      {"recover updraft", std::nullopt},
      {"lockdown", "killjoy"},
      {"jett", std::nullopt},  // names are not abilities
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(owned(agent_from_ability_names(c.text)), c.agent);
  }
}

struct AnchorCase {
  const char* text;
  const char* user;
  std::optional<std::string> agent;
};

// The user name is an anchor: the agent must follow it directly, with a blank or with nothing
// between. In "amy sage zed reyna" the earlier sage is therefore ignored, and "zed x jett" finds
// nothing because of the word in between.
TEST(MatchAgentName, TheAgentRightAfterTheUserName) {
  const AnchorCase cases[] = {
      {"zed jett", "zed", "jett"},
      {"zedjett", "zed", "jett"},
      {"ZED JETT", "zed", "jett"},
      {"zed x jett", "zed", std::nullopt},
      {"jett zed", "zed", std::nullopt},
      {"zed", "zed", std::nullopt},
      {"ze jett", "ze", std::nullopt},  // a two-letter name finds nothing
      {"zedx jett", "zed", std::nullopt},
      {"zed kay/o", "zed", "kayo"},
      {"zedkay0", "zed", std::nullopt},  // the repair needs "kay" to start a word
      {"şeyma neon", "ŞEYMA", "neon"},  // both sides folded
      {"amy sage zed reyna", "zed", "reyna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(match_agent_name(c.text, c.user), c.agent);
  }
}

struct NameCase {
  const char* text;
  std::optional<std::string> name;
};

// Agent names, role words and lock-in words are set aside, and exactly one distinct word must
// remain. It has to be 3 to 16 bytes long and may contain digits but not begin with one, so
// "zed123" passes and "9zed" does not.
TEST(ExtractPlayerName, TheOneWordThatIsNoVocabulary) {
  const NameCase cases[] = {
      {"jett zed", "zed"},
      {"jett zed amy", std::nullopt},  // two candidates
      {"jett zed zed", "zed"},
      {"jett 9zed", std::nullopt},  // a leading digit
      {"kilitle zed kilitle", "zed"},
      {"DUELIST Şeyma", "seyma"},
      {"zed123 locked in", "zed123"},
      {"ab jett", std::nullopt},                         // too short
      {"abcdefghijklmnopq jett", std::nullopt},          // 17 bytes
      {"abcdefghijklmnop jett", "abcdefghijklmnop"},     // 16 bytes
      {"kay/o zed", "zed"},                              // "kayo" is an agent
      {"controller picking", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_player_name(c.text), c.name);
  }
}

struct RoleCase {
  const char* text;
  bool role;
};

// Most role words match as fragments, so "controllers" counts. "oncu" must stand alone, or longer
// words such as "soncu" would pass for a role. These inputs are already folded to plain lower
// case.
TEST(ContainsRoleWord, FragmentsAndTheWholeWordOncu) {
  const RoleCase cases[] = {
      {"jett duelist", true},   {"initiator", true},   {"controllers", true}, {"sentinel", true},
      {"duellocu", true},       {"baslatici", true},   {"kontrolcu", true},   {"gozcu", true},
      {"kontrol uzmani", true}, {"kontroluzmani", true}, {"oncu", true},       {"sova oncu", true},
      {"oncuk", false},         {"soncu", false},      {"jett", false},       {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(contains_role_word(c.text), c.role);
  }
}

// Takes raw screen text and folds it before the search, so "ÖNCÜ" is found as "oncu". A role in
// either argument is enough, and a blank one adds nothing.
TEST(HasRoleWord, EitherTextInAnyCase) {
  EXPECT_TRUE(has_role_word("JETT DÜELLOCU", ""));
  EXPECT_TRUE(has_role_word("jett", "GÖZCÜ"));
  EXPECT_TRUE(has_role_word("ÖNCÜ", "   "));
  EXPECT_FALSE(has_role_word("jett", "   "));
  EXPECT_FALSE(has_role_word("", ""));
}

// Digits, blanks and punctuation are dropped along with any letter outside the kept set, such as
// "é", so words end up joined together.
TEST(LettersOnlyLower, KeepsAsciiAndLowerTurkishLetters) {
  EXPECT_EQ(letters_only_lower("Kazandınız!"), "kazandınız");
  EXPECT_EQ(letters_only_lower("ŞAMPİYON 13-5"), "ampyon");  // upper-case Turkish letters are dropped
  EXPECT_EQ(letters_only_lower("çığ öüş âîû"), "çığöüşâîû");
  EXPECT_EQ(letters_only_lower("é1-2"), "");
}

// Only the ends are trimmed; the double blank between two words stays.
TEST(LowerWithoutMarks, TrimsLowerCasesAndDropsMarks) {
  EXPECT_EQ(lower_without_marks("  KİLİTLE \n"), "kilitle");
  EXPECT_EQ(lower_without_marks("Jett  Duelist"), "jett  duelist");
  EXPECT_EQ(lower_without_marks(""), "");
}

// The limit counts characters, not bytes: two "ş" take four bytes, and a cut by bytes could split
// a letter.
TEST(CleanExcerpt, CutsByCharactersBeforeCleaning) {
  EXPECT_EQ(clean_excerpt("jett duelist", 4), "jett");
  EXPECT_EQ(clean_excerpt("şşşş", 2), "şş");
  EXPECT_EQ(clean_excerpt("jett", 40), "jett");
  // A player's name never comes out as it went in.
  EXPECT_EQ(clean_excerpt("zorbaxx jett", 40).find("zorbaxx"), std::string::npos);
}

// The ability lookups return the agent given in the row, so a misspelt one would come out as a
// name that the name table does not know.
TEST(AgentWords, EveryAbilityRowNamesAnAgent) {
  for (const auto& row : ABILITY_AGENTS) {
    SCOPED_TRACE(std::string(row.ability));
    EXPECT_NE(std::find(AGENT_NAMES.begin(), AGENT_NAMES.end(), row.agent), AGENT_NAMES.end());
  }
}

}  // namespace
}  // namespace orvek::ocr
