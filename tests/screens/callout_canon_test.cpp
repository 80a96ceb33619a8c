/*
 * Takes callout phrases as read from the screen and checks that each becomes a name of the map's
 * table or is refused. The parametrised cases run the whole path through canonicalize_callout and
 * compare both the result and the log, since the log tells which step decided. The tests after
 * them pin single steps of that path: the word-by-word match, the translation of one Turkish word,
 * and the stripping of quotes with the marks of damaged text. Switches are environment settings
 * and have to be in place before the call they affect.
 */
#include "screens/callout_canon.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "ocr/word_lists.h"
#include "services/test_env.h"

namespace orvek::screens {
namespace {

struct Switch {
  const char* name;
  const char* value;
};

// One phrase with its outcome. An empty map stands for a map not known, and an empty expected
// covers both a refusal, which logs its reason, and a blank phrase, which logs nothing.
struct CanonCase {
  const char* name;
  const char* map;
  const char* phrase;
  std::optional<std::string> expected;
  const char* log_fragment;  // "" when no line is expected
  // Settings for this row alone; an empty list runs the phrase under the defaults.
  std::vector<Switch> switches;
};

// Googletest builds a new fixture for each row, so the settings and log lines of one row never
// reach the next.
class CalloutCanonTest : public ::testing::TestWithParam<CanonCase> {
 protected:
  services::ScopedTestEnv env_;
  log::LogCapture log_;
};

TEST_P(CalloutCanonTest, CanonicalisesOrRefuses) {
  const CanonCase& c = GetParam();
  // Set before the row's only call, so the phrase is judged under these values from the start.
  for (const Switch& s : c.switches) env_->set(s.name, s.value);
  EXPECT_EQ(canonicalize_callout(c.phrase, c.map), c.expected);
  // An empty fragment is a check of its own: the phrase must pass without a single log line. The
  // streamed front() is evaluated only when the expectation fails, which is when there is a line
  // to show, so it never touches an empty list.
  if (std::string_view(c.log_fragment).empty()) {
    EXPECT_TRUE(log_.lines().empty()) << log_.lines().front();
  } else {
    EXPECT_TRUE(log_.contains(c.log_fragment)) << ::testing::PrintToString(log_.lines());
  }
}

// Several rows come in pairs that differ in one thing. On icebox "a screens" becomes "a screen",
// because an earlier name has the same key, but stays as it is once exact names go first. On
// ascent "orta pazar" turns into the real name "mid market", while "orta bolge" turns into "mid
// site", which the table lacks, and is refused. A near miss is repaired only when one name is a
// single letter away: "a ste" gives "a site", but "a cobby" has two such names and "a sae" is two
// letters off.
const CanonCase kCanonCases[] = {
    {"no_map_respaces_only", "", "  a / MAIN  ", "a MAIN", "", {}},
    {"plural_snaps_by_key", "ascent", "A Mains", "a main", "→ 'a main' (harita: ascent)", {}},
    {"exact_name_passes_silently", "ascent", "mid courtyard", "mid courtyard", "", {}},
    {"gamedata_full_name", "ascent", "a ağaç", "a tree", "TR oyun verisi", {}},
    {"word_by_word_invention_refused", "ascent", "orta bolge", std::nullopt, "TR beste tabloda olmayan 'mid site'", {}},
    {"turkish_words_that_form_a_name", "ascent", "orta pazar", "mid market", "kelime-bazlı", {}},
    {"gamedata_multi_word_full_name", "breeze", "orta ahşap kapılar", "mid wood doors", "TR oyun verisi", {}},
    {"recovered_tail_invents_a_name", "breeze", "ahşap kapılar", std::nullopt,
     "TR-kurtarma adayı tabloda olmayan 'wood doors'", {}},
    {"glued_site_letter", "split", "a|main", "a main", "TR-kurtarma", {}},
    {"spawn_fragment_refused", "bind", "spawn b", std::nullopt, "yalnız spawn adlarında geçen parçayla", {}},
    {"spawn_fragment_passes_without_strictness", "bind", "spawn b", "spawn b", "", {{"ORVEK_CALLOUT_SPAWN_STRICT", "0"}}},
    {"damaged_unknown_refused", "ascent", "xqz 7", std::nullopt, "kanonik karşılığı yok", {}},
    {"clean_unknown_word_passes", "ascent", "courtyard", "courtyard", "", {}},
    {"earlier_name_with_same_key_wins", "icebox", "a screens", "a screen", "snap 'a screens' → 'a screen'", {}},
    {"exact_first_keeps_the_later_name", "icebox", "a screens", "a screens", "", {{"ORVEK_CALLOUT_EXACT_FIRST", "1"}}},
    {"quotes_stripped_in_recovery", "ascent", "'a main'", "a main", "TR-kurtarma", {}},
    {"quotes_kept_without_dequote", "ascent", "'a main'", std::nullopt, "OCR-bozulma", {{"ORVEK_CALLOUT_DEQUOTE", "0"}}},
    {"compound_term_rewritten", "sunset", "b pazar yeri", "b market", "→ 'b market' (harita: sunset)", {}},
    {"gamedata_off_loses_the_full_name", "ascent", "a ağaç", std::nullopt, "OCR-bozulma", {{"ORVEK_TR_GAMEDATA", "0"}}},
    {"one_letter_short_of_a_name", "breeze", "mid canno", "mid cannon", "→ 'mid cannon' (bir harf farkla, harita: breeze)", {}},
    {"one_letter_off_despite_a_damage_mark", "breeze", "mid cannoı", "mid cannon", "bir harf farkla", {}},
    {"one_letter_off_without_a_map", "", "a ste", "a site", "bir harf farkla", {}},
    {"two_names_one_letter_off_refused", "bind", "a cobby", std::nullopt, "iki ada birden bir harf uzak", {}},
    {"two_names_one_letter_off_without_a_map_refused", "", "a sate", std::nullopt, "iki ada birden bir harf uzak", {}},
    {"two_letters_off_a_name_refused", "ascent", "a sae", std::nullopt, "bir ada iki harf uzak", {}},
    {"two_letters_off_without_a_map_refused", "", "b yeltew", std::nullopt, "bir ada iki harf uzak", {}},
    {"empty_phrase", "ascent", "   ", std::nullopt, "", {}},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Phrases, CalloutCanonTest, ::testing::ValuesIn(kCanonCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SnapCalloutTest, OutcomesOfTheWordByWordMatch) {
  services::ScopedTestEnv env;
  const ocr::CalloutTable ascent = *ocr::callout_table_for_map("ascent");
  const ocr::CalloutTable bind = *ocr::callout_table_for_map("bind");
  using K = SnapOutcome::Kind;
  EXPECT_EQ(snap_callout(ascent, "A Main", "ascent", false, false), (SnapOutcome{K::Resolved, "a main"}));
  // One unknown word sinks the whole phrase, even though "main" alone would match. The outcome
  // then carries no text.
  EXPECT_EQ(snap_callout(ascent, "zz main", "ascent", false, false), (SnapOutcome{K::NotFound, ""}));
  // The same word ends differently by map: on bind "ct" counts as a mere piece of a spawn name, on
  // ascent it resolves.
  EXPECT_EQ(snap_callout(bind, "ct", "bind", false, false), (SnapOutcome{K::SpawnFragment, ""}));
  EXPECT_EQ(snap_callout(ascent, "ct", "ascent", false, false), (SnapOutcome{K::Resolved, "ct"}));
  // Already rewritten from Turkish: only a real name of the table counts.
  EXPECT_EQ(snap_callout(ascent, "main tree", "ascent", false, true), (SnapOutcome{K::Invented, "main tree"}));
  // Without the last flag it is enough that each word occurs somewhere in the table, so the same
  // text resolves although no name reads "main tree".
  EXPECT_EQ(snap_callout(ascent, "main tree", "ascent", false, false), (SnapOutcome{K::Resolved, "main tree"}));
  EXPECT_EQ(snap_callout(ascent, "", "ascent", false, false), (SnapOutcome{K::NotFound, ""}));
}

TEST(TranslateCalloutWordTest, TableThenGamedataTailThenWordRows) {
  services::ScopedTestEnv env;
  const ocr::CalloutTable ascent = *ocr::callout_table_for_map("ascent");
  const ocr::TrGamedataIndex* index = ocr::find_map_callout_index("ascent");
  // An empty word means the key cannot be expressed in words of this map. The flag tells a
  // translation from a word that the table already held.
  struct Case {
    const char* key;
    std::optional<std::string> word;
    bool translated;
  };
  // "garden" is found as it stands and so is not marked as translated. One Turkish word may give
  // two English ones, as "kayıkhane" does.
  const Case cases[] = {
      {"garden", "garden", false},      {"ağaç", "tree", true},        {"kayıkhane", "boat house", true},
      {"bolge", "site", true},          {"kule", std::nullopt, false},  // "tower" is no word of ascent
      {"hookah", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto found = translate_callout_word(ascent, c.key, index, std::nullopt);
    // Ends the test on a mismatch, so the dereferences below run only when both sides hold a
    // value.
    ASSERT_EQ(found.has_value(), c.word.has_value());
    if (!found) continue;
    EXPECT_EQ(found->word, *c.word);
    EXPECT_EQ(found->translated, c.translated);
  }
}

TEST(TranslateCalloutWordTest, BareWordOfTwoSitesIsNotMapped) {
  services::ScopedTestEnv env;
  log::LogCapture log;
  const ocr::CalloutTable bind = *ocr::callout_table_for_map("bind");
  const ocr::TrGamedataIndex* index = ocr::find_map_callout_index("bind");
  // "ışınlayıcı" is the teleporter of both sites on bind.
  EXPECT_EQ(translate_callout_word(bind, "ışınlayıcı", index, std::nullopt)->word, "teleporter");
  // Only the last argument differs from the call above. With the map given, a word that fits both
  // sites is refused and logged, because without its site letter it cannot tell which one is
  // meant.
  EXPECT_FALSE(translate_callout_word(bind, "ışınlayıcı", index, "bind").has_value());
  EXPECT_TRUE(log.contains("site harfsiz"));
}

TEST(CalloutTextMarksTest, DequoteAndDamageMarks) {
  // The two results are independent. An empty dequoted means either that there was no quote to
  // strip or that nothing was left after stripping.
  struct Case {
    const char* text;
    std::optional<std::string> dequoted;
    bool damaged;
  };
  // Straight quotes count as damage but curly ones do not, though both are stripped. Digits, bars,
  // bullets, "!" and letters such as "ö" or "é" are damage too; a hyphen is not.
  const Case cases[] = {
      {"'a main'", "a main", true},
      {"“mid” ‘top’", "mid top", false},
      {"a main", std::nullopt, false},
      {"' \"", std::nullopt, true},  // nothing left
      {"a|main", std::nullopt, true},
      {"b site 2", std::nullopt, true},
      {"orta bölge", std::nullopt, true},
      {"mid•top", std::nullopt, true},
      {"café", std::nullopt, true},
      {"mid top!", std::nullopt, true},
      {"a-main", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dequote_callout(c.text), c.dequoted);
    EXPECT_EQ(has_ocr_damage_mark(c.text), c.damaged);
  }
}

}  // namespace
}  // namespace orvek::screens
