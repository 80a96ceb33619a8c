/*
 * Checks how text read off the location line becomes a callout, in three layers and with no real
 * OCR engine. Single texts go through location_from_ocr_text, which gives a canonical name or
 * nullopt for a map; triples go through decide_location_callout, where two strategies must agree;
 * whole frames go through read_location_callout with engine answers queued beforehand. Refusals
 * share the same nullopt, so log fragments tell which rule spoke. The frame tests also depend on
 * the shared match record, which supplies the map and is reset around each test.
 */
#include "screens/location_callout.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "detection/match_context.h"
#include "ocr/scripted_ocr_engine.h"
#include "services/test_env.h"

namespace orvek::screens {
namespace {

// One text, the map it is read against and the outcome. An empty map stands for no map known, and
// nullopt in expected means the text is refused. The switches are environment variables set for
// that row alone, so one text can appear twice with different outcomes.
struct TextCase {
  const char* name;
  const char* text;
  const char* map;
  std::optional<std::string> expected;
  const char* log_fragment;  // "" when the text must pass or be refused silently
  std::vector<std::pair<const char*, const char*>> switches = {};
};

// GoogleTest builds the fixture anew for each row, so a log line captured for one row cannot
// satisfy the fragment of another.
class LocationFromTextTest : public ::testing::TestWithParam<TextCase> {
 protected:
  services::ScopedTestEnv env_;
  log::LogCapture log_;
};

TEST_P(LocationFromTextTest, FiltersCutsAndGates) {
  const TextCase& c = GetParam();
  // Switches go in before the call, because the row's expected result holds for the parser running
  // under them.
  for (const auto& [name, value] : c.switches) env_->set(name, value);
  LocationWorkLists lists;
  EXPECT_EQ(location_from_ocr_text(c.text, c.map, lists), c.expected);
  // A refused text is still recorded in raw, so the list has one entry whatever the outcome.
  ASSERT_EQ(lists.raw.size(), 1u);
  // The accepted list keeps the text as it was read, not the callout made from it: "FPS 144 A
  // Main" is stored whole although the result is "a main".
  EXPECT_EQ(lists.accepted, c.expected ? std::vector<std::string>{c.text} : std::vector<std::string>{});
  // An empty fragment skips the log check, leaving the result and the two lists to decide the row.
  if (!std::string_view(c.log_fragment).empty()) {
    EXPECT_TRUE(log_.contains(c.log_fragment)) << ::testing::PrintToString(log_.lines());
  }
}

// Must stay above kTextCases, which stores this string's c_str() pointer: objects in one source
// file are initialised in order of definition, and the string has to outlive the table's use.
const std::string kLongLine = "fps 144 istemci surumu 1.02 defender side arches";  // 48 bytes

// Neighbouring rows often differ in one condition to pin a rule's edge. On corrode, "8 tower" is
// refused because the 8 may be a misread B and a "b tower" exists too, "8 stairs" becomes "stairs"
// because no such twin exists, and "7 tower" simply loses its figure. "Main" is refused until its
// gate is switched off, and the 48-byte line until long names are switched on. The too_long text
// is 41 characters and ends in a valid callout, so it is not refused for lack of a place name.
const TextCase kTextCases[] = {
    {"overlay_noise_dropped", "FPS 144 A Main", "ascent", "a main", ""},
    {"glued_site_split", "xx blobby", "ascent", "b lobby", ""},
    {"site_letter_run_into_its_word", "ASite", "ascent", "a site", ""},
    {"turkish_spawn_barrier", "Saldıran Taraf Başlangıç", "ascent", std::nullopt, "(TR) (K17)"},
    {"turkish_site_passes_the_barrier", "A Site", "ascent", "a site", ""},
    {"letterless_site_refused", "Main", "ascent", std::nullopt, "yalnız site harfiyle var"},
    {"plural_snapped", "A Mains", "ascent", "a main", ""},
    {"invented_turkish_name_refused", "orta bölge", "ascent", std::nullopt, "TR beste tabloda olmayan 'mid site'"},
    {"glued_pipe_repaired", "a|main", "split", "a main", ""},
    {"english_spawn_word_refused", "spawn b", "bind", std::nullopt, "(EN parça) (K17)"},
    {"damaged_unknown_refused", "xqz 7", "ascent", std::nullopt, ""},
    {"damaged_unknown_word_refused", "xqz7", "ascent", std::nullopt, "kanonik karşılığı yok"},
    {"attacker_side_spawn", "Attacker Side Spawn", "ascent", std::nullopt, "'attacker side spawn' (K17)"},
    {"clipped_attacker_side_spawn", "atacker side spawn", "ascent", std::nullopt, "'attacker side spawn' (K17)"},
    {"defender_side_spawn", "xx defender side spawn", "bind", std::nullopt, "'defender side spawn' (K17)"},
    {"mid_only_refused", "Courtyard", "ascent", std::nullopt, "yalnız 'mid' önekiyle var"},
    {"turkish_gamedata_name", "A Bağlantı", "bind", "a link", "TR oyun verisi"},
    {"turkish_capitals_lose_the_dotless_i", "A BAĞLANTI", "bind", "a link", "TR oyun verisi"},
    {"turkish_capitals_in_a_tail", "SAVUNAN TARAF KEMERLER", "breeze", std::nullopt, "(TR) (K17)"},
    {"turkish_tail_word", "B KIRIŞ", "corrode", "b arch", ""},
    {"no_map_keeps_the_phrase", "B Site", "", "b site", ""},
    {"no_map_structural_test_refuses", "zorblax", "", std::nullopt, ""},
    {"no_map_site_without_its_letter_refused", "8 site", "", std::nullopt, "yalnız site harfiyle var"},
    {"lone_site_letter_refused", "A *.", "ascent", std::nullopt, "yalnız bir site harfi"},
    {"lone_site_letter_refused_without_a_map", "| b", "", std::nullopt, "yalnız bir site harfi"},
    {"eight_before_a_place_also_named_with_b", "8 tower", "corrode", std::nullopt, "baştaki 8 bir B olabilir"},
    {"eight_before_a_place_also_named_with_b_on_some_map", "8 Tower", "", std::nullopt, "baştaki 8"},
    {"eight_before_a_place_no_b_names", "8 stairs", "corrode", "stairs", ""},
    {"another_figure_before_a_place_dropped", "7 tower", "corrode", "tower", ""},
    {"overlay_text_dropped", "orvek aktif", "ascent", std::nullopt, ""},
    {"too_short", "a", "ascent", std::nullopt, ""},
    {"too_long", "abcdefghij abcdefghij abcdefghij a main!!", "ascent", std::nullopt, ""},
    {"long_line_refused_by_length", kLongLine.c_str(), "breeze", std::nullopt, ""},
    {"long_line_matched_by_its_tail", kLongLine.c_str(), "breeze", "defender side arches", "uzun ad soneki",
     {{"ORVEK_CALLOUT_LONG_NAMES", "1"}}},
    {"gates_off_let_a_bare_word_through", "Main", "ascent", "main", "",
     {{"ORVEK_CALLOUT_LETTERLESS_GATE", "0"}}},
};

// The row's name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, LocationFromTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One text per strategy, in strategy order; nullopt marks a strategy that read nothing.
struct MajorityCase {
  const char* name;
  LocationStrategyTexts texts;
  std::optional<std::string> expected;
  const char* log_fragment;
};

class LocationMajorityTest : public ::testing::TestWithParam<MajorityCase> {
 protected:
  services::ScopedTestEnv env_;
  log::LogCapture log_;
};

TEST_P(LocationMajorityTest, TwoOfThreeDecide) {
  const MajorityCase& c = GetParam();
  EXPECT_EQ(decide_location_callout(c.texts, "ascent"), c.expected);
  EXPECT_TRUE(log_.contains(c.log_fragment)) << ::testing::PrintToString(log_.lines());
}

// The second figure in the log counts strategies with a valid callout, not strategies run: a
// missing text gives 2/2, and a lone "a main" gives ×1 of 1. On a three-way tie the first callout
// is the one reported as best. "zz" and "Main" were read but are refused on ascent, so they end in
// the no-valid-callout message with a non-empty raw list, while three missing texts leave that
// list empty.
const MajorityCase kMajorityCases[] = {
    {"two_of_two", {"a main", "FPS 144 A Main", std::nullopt}, "a main", "★ callout 'a main' (2/2 strategies agree) raw=["},
    {"two_of_three", {"a main", "b main", "a main"}, "a main", "★ callout 'a main' (2/3 strategies agree)"},
    {"three_different", {"a main", "b main", "mid"}, std::nullopt, "no majority (best 'a main' ×1 of 3)"},
    {"single_strategy_never_decides", {std::nullopt, "a main", std::nullopt}, std::nullopt,
     "no majority (best 'a main' ×1 of 1)"},
    {"nothing_valid", {"zz", std::nullopt, "Main"}, std::nullopt, "no valid callout from any strategy (ham: ["},
    {"nothing_read", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, "(ham: [])"},
};

INSTANTIATE_TEST_SUITE_P(Strategies, LocationMajorityTest, ::testing::ValuesIn(kMajorityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call ends without a valid callout and the second with a majority, so both messages
// that quote raw text are exercised.
TEST(LocationCalloutLogTest, RecognisedTextIsLoggedOnlyInTheLogSafeForm) {
  services::ScopedTestEnv env;
  log::LogCapture log;
  (void)decide_location_callout({"Qwertyzorb FPS", "Qwertyzorb 2", std::nullopt}, "ascent");
  (void)decide_location_callout({"Qwertyzorb a main", "Qwertyzorb a main", std::nullopt}, "ascent");
  // Both messages must have been logged, or the search below would pass on lines that never quoted
  // the text.
  ASSERT_TRUE(log.contains("(ham: ["));
  ASSERT_TRUE(log.contains("raw=["));
  for (const std::string& line : log.lines()) {
    // The search leaves out the first letter, so it finds the word with either a capital or a
    // small q, yet lets a form through that shows no more than the initial.
    EXPECT_EQ(line.find("wertyzorb"), std::string::npos) << line;
  }
}

// Case does not matter for spawn labels, and an empty callout names no place either.
TEST(LocationCalloutTest, ASpawnLabelReadAsACalloutNamesNoPlace) {
  struct Case {
    const char* callout;
    bool place;
  };
  const Case cases[] = {
      {"a site", true},
      {"mid courtyard", true},
      {"attacker side spawn", false},
      {"Defender Side Spawn", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callout);
    EXPECT_EQ(names_a_place(c.callout), c.place);
  }
}

// The two lists run in parallel, accepted[i] being the text that gave callouts[i]. The first entry
// is trimmed and kept, the second is dropped for matching the callout exactly, the third belongs
// to another callout, and the last is cut to 40 characters.
TEST(LocationCalloutTest, AgreeingRawTextsKeepOnlyDifferingSpellings) {
  const std::vector<std::string> accepted = {"  FPS 144 A Main ", "a main", "b main",
                                             "A MAIN and a line well over forty characters long"};
  const std::vector<std::string> callouts = {"a main", "a main", "b main", "a main"};
  EXPECT_EQ(agreeing_raw_texts(accepted, callouts, "a main"),
            (std::vector<std::string>{"FPS 144 A Main", "A MAIN and a line well over forty charac"}));
}

// The match record is a singleton, so it is reset on both sides of a test; a map left behind would
// change which names the next test accepts.
class ReadLocationCalloutTest : public ::testing::Test {
 protected:
  void SetUp() override { detection::MatchContextStore::instance().reset_for_test(); }
  void TearDown() override { detection::MatchContextStore::instance().reset_for_test(); }
  // A uniform picture is enough, since the recognised text comes from the script and the frame
  // only has to have valid dimensions and a full buffer.
  static capture::CaptureFrame frame() {
    capture::CaptureFrame f{1920, 1080, {}};
    f.rgba.assign(f.expected_size(), 40);
    return f;
  }
  // Queues one answer per engine call. A read makes three calls, so texts go in threes, in
  // strategy order, and six of them serve two reads.
  void script(std::initializer_list<const char*> texts) {
    for (const char* text : texts) session_.engine().then_text(text);
  }

  services::ScopedTestEnv env_;
  ocr::test::ScriptedOcrSession session_;
};

TEST_F(ReadLocationCalloutTest, WithoutAnEngineNothingIsRecognised) {
  ocr::test::ScriptedOcrSession::drop_engine();
  EXPECT_EQ(read_location_callout(frame(), "ascent"), std::nullopt);
  EXPECT_TRUE(session_.engine().calls().empty());
}

TEST_F(ReadLocationCalloutTest, RunsAllThreeStrategiesUnderTheLocationCategory) {
  script({"A Main", "a main", "a main"});
  EXPECT_EQ(read_location_callout(frame(), "ascent"), std::optional<std::string>("a main"));
  // No early exit once two agree: the third strategy still runs.
  const auto calls = session_.engine().calls();
  // Stops the test here if the count is off, because the lines below index the calls.
  ASSERT_EQ(calls.size(), 3u);
  // 0.03 × 1080 is 32.4, cut down to 32 rows; the two later strategies double that to 64.
  EXPECT_EQ(calls[0].height, 32u);  // three hundredths of 1080 lines, as cut
  EXPECT_EQ(calls[1].height, 64u);  // plain at scale 2
  EXPECT_EQ(calls[2].height, 64u);  // binarised at scale 2
  const ocr::OcrTickCounters counters = ocr::take_ocr_tick_counters();
  EXPECT_EQ(counters.calls, 3u);
  // Equal to the total above, so no call was booked under another category.
  EXPECT_EQ(counters.categories[static_cast<std::size_t>(ocr::OcrProbeCategory::location)].calls, 3u);
}

// An empty answer counts as no reading, which leaves "b site" with one vote where two are needed.
TEST_F(ReadLocationCalloutTest, OneReadingStrategyIsNotEnough) {
  script({"", "b site", ""});
  EXPECT_EQ(read_location_callout(frame(), "ascent"), std::nullopt);
  EXPECT_EQ(session_.engine().calls().size(), 3u);
}

// Where nothing names a place the line still costs its three reads and no more.
TEST_F(ReadLocationCalloutTest, ALineThatNamesNoPlaceCostsThreeReads) {
  const std::vector<std::string> cases[] = {{"", "", ""}, {"12:04", "fps 144", "ammo"}};
  for (const auto& texts : cases) {
    SCOPED_TRACE(texts[1]);
    // A fresh session per case starts the call count at zero and leaves behind the unused answers
    // of the case before.
    ocr::test::ScriptedOcrSession session;
    for (const std::string& text : texts) session.engine().then_text(text);
    // Two spare answers that agree: a retry after the third read would pick them up and show in
    // the call count, and could turn the result into "a main".
    session.engine().then_text("a main");
    session.engine().then_text("a main");
    EXPECT_EQ(read_location_callout(frame(), "ascent"), std::nullopt);
    EXPECT_EQ(session.engine().calls().size(), 3u);
  }
}

TEST_F(ReadLocationCalloutTest, TheMapComesFromTheMatchRecord) {
  // "lobby" alone is refused on ascent (only "a lobby" and "b lobby" exist)
  // but passes while no map is known, as other maps name it alone; "main",
  // which no map names alone, is refused either way.
  script({"main", "main", ""});
  EXPECT_EQ(read_location_callout(frame(), detection::get_match_map()), std::nullopt);
  // The same three answers are queued twice, so the map written between the two reads is the only
  // thing that differs.
  script({"lobby", "lobby", "", "lobby", "lobby", ""});
  EXPECT_EQ(read_location_callout(frame(), detection::get_match_map()), std::optional<std::string>("lobby"));
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& c) { c.map = "ascent"; }));
  EXPECT_EQ(read_location_callout(frame(), detection::get_match_map()), std::nullopt);
}

// The first read runs with no map on record; each map written afterwards stays until the next
// write. The three answers need not match each other, as "mid canno" and "mid cannoı" are mended
// to the same callout before the votes are counted.
TEST_F(ReadLocationCalloutTest, ALineOneLetterOffIsMendedWithOrWithoutTheMap) {
  // Real readings of "A Site" and "Mid Cannon" with a letter lost or cut
  // off, and of "Mid Market" with the minimap's outline read as an "a".
  script({"| a ste", "| a ste", "aste"});
  EXPECT_EQ(read_location_callout(frame(), detection::get_match_map()), std::optional<std::string>("a site"));
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& c) { c.map = "breeze"; }));
  script({"mid canno", "mid cannoı", "mid canno"});
  EXPECT_EQ(read_location_callout(frame(), detection::get_match_map()), std::optional<std::string>("mid cannon"));
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& c) { c.map = "ascent"; }));
  script({"mid market a", "mid market ni", "mid market a"});
  EXPECT_EQ(read_location_callout(frame(), detection::get_match_map()), std::optional<std::string>("mid market"));
}

// Blurred lines the engine read the same wrong way twice: the majority
// holds, and what it agrees on is still no place.
TEST_F(ReadLocationCalloutTest, TwoStrategiesAgreeingOnNoPlaceGiveNothing) {
  // Mending needs a single nearest name. "sate" is one letter from both "site" and "gate", so
  // neither wins; "sae" needs one letter changed and one added, and "yeltew" two changed, which is
  // too far.
  const std::vector<std::string> cases[] = {
      {"A *.", "a *.", ""},        // the place word lost behind the letter
      {"a sate", "a sate", "a"},  // "a site" or "a gate"
      {"8 snowman", "8 snowxxx", ""},  // "snowman" or "b snowman"
      {"a sae", "a sae", ""},          // two letters off "a site"
      {"b yeltew", "b yeltew", ""},    // and off "b yellow"
  };
  for (const auto& texts : cases) {
    SCOPED_TRACE(texts[0]);
    // The cases share one session, so each read must use up exactly its three answers or the next
    // case would start on leftovers.
    for (const std::string& text : texts) session_.engine().then_text(text);
    EXPECT_EQ(read_location_callout(frame(), detection::get_match_map()), std::nullopt);
  }
}

}  // namespace
}  // namespace orvek::screens
