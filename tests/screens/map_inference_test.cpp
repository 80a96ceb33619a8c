/*
 * Feeds callouts to infer_map_from_callouts and checks which map it returns, where the evidence
 * count stands and what is logged. The candidate map, the last callout and the count live in the
 * MapInferenceState singleton, so a result depends on the calls made before it and the tests start
 * from reset_for_test. A table of sequences covers counting, repeats and conflicts; separate tests
 * cover the resets and damaged locks.
 */
#include "screens/map_inference.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "detection/match_reset.h"

namespace orvek::screens {
namespace {

struct Step {
  const char* callout;
  std::optional<std::string> map;  // what this call returns
  std::uint32_t evidence;          // the count after it
};

struct SequenceCase {
  // Becomes the last part of the generated test's name, so it must be unique in the table and use
  // ASCII letters, digits or underscores.
  const char* name;
  std::vector<Step> steps;
  std::vector<const char*> log_fragments;
};

class MapInferenceTest : public ::testing::TestWithParam<SequenceCase> {
 protected:
  // The state outlives a test, so evidence left by one would count in the next; clearing it
  // afterwards protects tests outside this fixture too.
  void SetUp() override { MapInferenceState::instance().reset_for_test(); }
  void TearDown() override { MapInferenceState::instance().reset_for_test(); }
  log::LogCapture log_;
};

TEST_P(MapInferenceTest, TwoDifferentCalloutsOfOneMapInARow) {
  const SequenceCase& c = GetParam();
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "step " << i << " '" << c.steps[i].callout << "'");
    EXPECT_EQ(infer_map_from_callouts(c.steps[i].callout), c.steps[i].map);
    EXPECT_EQ(MapInferenceState::instance().evidence.load(), c.steps[i].evidence);
  }
  // A conflict leaves the count at 1, just as an ignored callout does, so the log text is needed
  // to tell the two apart at that step.
  for (const char* fragment : c.log_fragments) {
    EXPECT_TRUE(log_.contains(fragment)) << fragment << "\n" << ::testing::PrintToString(log_.lines());
  }
}

// In same_callout_twice_is_one, ' HOOKAH ' equals 'hookah' after trimming and lower-casing, so the
// count stays at 1 until 'lamps' makes it 2. In confirmed_map_repeats the second 'hamam' returns
// nothing even though the map is already confirmed.
const SequenceCase kSequences[] = {
    {"two_bind_callouts",
     {{"Hookah", std::nullopt, 1}, {"showers", "bind", 2}},
     {"[MAP-INFER] ilk kanıt: 'hookah' → aday 'Bind' (1/2)", "✅ harita 'Bind' KESİNLEŞTİ (2 farklı özgü callout, son:"}},
    {"same_callout_twice_is_one",
     {{"hookah", std::nullopt, 1}, {" HOOKAH ", std::nullopt, 1}, {"lamps", "bind", 2}},
     {}},
    {"conflict_restarts",
     {{"hookah", std::nullopt, 1}, {"snowman", std::nullopt, 1}, {"kitchen", "icebox", 2}},
     {"çelişki: 'Bind' → 'Icebox' (callout: 'snowman'), sayaç sıfırlandı", "harita 'Icebox' KESİNLEŞTİ"}},
    {"shared_names_change_nothing",
     {{"a main", std::nullopt, 0}, {"hookah", std::nullopt, 1}, {"mid", std::nullopt, 1}, {"bath", "bind", 2}},
     {}},
    {"confirmed_map_repeats",
     {{"hookah", std::nullopt, 1}, {"bath", "bind", 2}, {"hamam", "bind", 3}, {"hamam", std::nullopt, 3}},
     {"(3 farklı özgü callout"}},
    {"empty_and_unlisted_ignored", {{"", std::nullopt, 0}, {"   ", std::nullopt, 0}, {"zzz", std::nullopt, 0}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, MapInferenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapInferenceResetTest, ResetStartsAgainAtTheFirstEvidence) {
  MapInferenceState::instance().reset_for_test();
  log::LogCapture log;
  EXPECT_EQ(infer_map_from_callouts("hookah"), std::nullopt);
  reset_map_inference();
  EXPECT_EQ(MapInferenceState::instance().evidence.load(), 0u);
  EXPECT_EQ(infer_map_from_callouts("hookah"), std::nullopt);  // not a repeat after the reset
  // The second first-evidence line proves that the last callout was cleared along with the count;
  // otherwise the repeat would be skipped without it.
  EXPECT_EQ(log.count("ilk kanıt: 'hookah'"), 2u);
  EXPECT_EQ(infer_map_from_callouts("showers"), std::optional<std::string>("bind"));
  MapInferenceState::instance().reset_for_test();
}

TEST(MapInferenceResetTest, TheFullMatchResetForgetsTheEvidence) {
  MapInferenceState::instance().reset_for_test();
  EXPECT_EQ(infer_map_from_callouts("hookah"), std::nullopt);
  detection::reset_match_state();
  // After the reset "showers" is first evidence again, not the confirmation.
  EXPECT_EQ(infer_map_from_callouts("showers"), std::nullopt);
  EXPECT_EQ(MapInferenceState::instance().evidence.load(), 1u);
  MapInferenceState::instance().reset_for_test();
}

TEST(MapInferenceResetTest, DamagedLocks) {
  MapInferenceState& state = MapInferenceState::instance();
  state.reset_for_test();
  // A damaged last-callout lock only skips the repeat test, so a repeat counts.
  state.last_callout.poison_for_test();
  EXPECT_EQ(infer_map_from_callouts("hookah"), std::nullopt);
  EXPECT_EQ(infer_map_from_callouts("hookah"), std::optional<std::string>("bind"));
  // With the lock intact this repeat would leave the count at 1 and return nothing.
  EXPECT_EQ(state.evidence.load(), 2u);
  // A damaged candidate lock answers nothing and changes nothing.
  state.reset_for_test();
  state.candidate.poison_for_test();
  EXPECT_EQ(infer_map_from_callouts("hookah"), std::nullopt);
  EXPECT_EQ(infer_map_from_callouts("showers"), std::nullopt);
  EXPECT_EQ(state.evidence.load(), 0u);
  state.reset_for_test();
}

}  // namespace
}  // namespace orvek::screens
