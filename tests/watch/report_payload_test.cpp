/*
 * Checks how the match report is put together from its rounds. Side words in the rows are turned
 * into votes, the votes settle the match-level side, empty context fields are filled from what was
 * read on screen, and the result is written out as a JSON body. The vote and the fill both log
 * what they change, so the tests compare log lines as well as values. The JSON tests compare whole
 * strings, which makes a renamed, added or missing key fail.
 */
#include "watch/report_payload.h"

#include <gtest/gtest.h>

#include <array>

#include "core/log_capture.h"
#include "services/test_env.h"
#include "watch/report_rounds.h"

namespace orvek::watch {
namespace {

// One row per pair, in the order given, which need not be round order. Score and result are the
// same neutral values in each row, so only the side can sway a vote.
std::vector<coach::RoundFeedback> sided_rows(std::initializer_list<std::pair<std::uint32_t, const char*>> sides) {
  std::vector<coach::RoundFeedback> rows;
  for (const auto& [round, side] : sides) {
    auto row = new_report_round(round, "0 - 0", 2);
    row.side = side;
    rows.push_back(row);
  }
  return rows;
}

// Appends n rows with consecutive round numbers and returns the extended list, so calls can be
// nested: 7 rows from round 1 inside 5 rows from round 8 give rounds 1 to 12 split 7 to 5.
std::vector<coach::RoundFeedback> repeated(std::vector<coach::RoundFeedback> rows, std::uint32_t first_round,
                                           std::size_t n, const char* side) {
  for (std::size_t i = 0; i < n; ++i) {
    auto row = new_report_round(first_round + static_cast<std::uint32_t>(i), "0 - 0", 2);
    row.side = side;
    rows.push_back(row);
  }
  return rows;
}

// Letter case and surrounding spaces are ignored, in English and Turkish words alike, but the
// whole text must be a known word: the fragment "att" and the phrase "attacking side" cast no
// vote.
TEST(ReportPayloadTest, SideVoteWords) {
  const std::array<std::pair<const char*, SideVote>, 11> cases{{
      {"attacking", SideVote::attack},
      {"Saldırı ", SideVote::attack},
      {"ATTACK", SideVote::attack},
      {"defending", SideVote::defense},
      {" Defence", SideVote::defense},
      {"defense", SideVote::defense},
      {"savunma", SideVote::defense},
      {"", SideVote::none},
      {"att", SideVote::none},
      {"unknown", SideVote::none},
      {"attacking side", SideVote::none},
  }};
  for (const auto& [text, vote] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(side_vote_of(text), vote);
  }
}

// The majority wins, and a tie goes to the side of the lowest round number. In the second case
// rounds 1 to 6 defend and 7 to 12 attack, 6 to 6, so round 1 decides for defence. The winner is
// written in its standard word, whatever spelling the rows used, and nothing is logged when the
// side does not change.
TEST(ReportPayloadTest, MatchLevelSideVote) {
  struct Case {
    const char* name;
    std::vector<coach::RoundFeedback> rows;
    const char* before;
    const char* after;
    const char* kind;  // nullptr: nothing logged
  };
  const std::vector<Case> cases{
      {"majority", repeated(repeated({}, 1, 7, "attacking"), 8, 5, "defending"), "defending", "attacking",
       "cogunluk"},
      {"tie goes to the first half", repeated(repeated(sided_rows({{1, "savunma"}}), 2, 5, "defending"), 7, 6,
                                               "attacking"),
       "attacking", "defending", "esitlik-ilk-yari"},
      {"tie by the lowest round, not row order", sided_rows({{5, "attacking"}, {2, "defending"}}), "attacking",
       "defending", "esitlik-ilk-yari"},
      {"unanimous", sided_rows({{1, "Saldırı "}, {2, "attack"}}), "", "attacking", "oybirligi"},
      {"no votes keeps the side", sided_rows({{1, ""}, {2, "?"}}), "defending", "defending", nullptr},
      {"already agreeing logs nothing", sided_rows({{1, "defending"}}), "defending", "defending", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case, so the switch that turns the vote off cannot leak in from
    // outside.
    services::ScopedTestEnv env;
    log::LogCapture logs;
    UiMatchContext context;
    context.side = c.before;
    vote_report_side(context, c.rows, "FINALIZE");
    EXPECT_EQ(context.side, c.after);
    // Checked before the pointer is used, because joining a null pointer to a string is undefined.
    if (c.kind == nullptr) {
      EXPECT_TRUE(logs.lines().empty());
    } else {
      EXPECT_TRUE(logs.contains(std::string("[FINALIZE] (D4a) maç-düzeyi taraf")));
      EXPECT_TRUE(logs.contains(std::string("(") + c.kind + ")"));
    }
  }
}

// Both rows vote against the current side, so the vote has a clear result to report; with the
// switch at 0 the side stays and the log says what it would have become.
TEST(ReportPayloadTest, SideVoteWithTheSwitchOffOnlyLogs) {
  services::ScopedTestEnv env;
  env->set("ORVEK_MATCH_SIDE_MAJORITY", "0");
  log::LogCapture logs;
  UiMatchContext context;
  context.side = "defending";
  vote_report_side(context, sided_rows({{1, "attacking"}, {2, "attacking"}}), "EXIT-QUEUE");
  EXPECT_EQ(context.side, "defending");
  EXPECT_TRUE(logs.contains("[EXIT-QUEUE] (D4a gözlem) maç-düzeyi taraf round'lardan 'attacking' olurdu"));
  EXPECT_TRUE(logs.contains("'defending' KALDI (ORVEK_MATCH_SIDE_MAJORITY=0)"));
}

// The map is already set and keeps its value although the reading differs. The rank is empty on
// both sides, so it stays empty and leaves no log line.
TEST(ReportPayloadTest, ContextFillTakesOnlyEmptyFields) {
  log::LogCapture logs;
  UiMatchContext context;
  context.map = "Ascent";
  context.rank = "";
  MatchSummary summary;
  summary.map = "Bind";
  summary.agent = "Jett";
  summary.side = "attacking";
  summary.mode = "competitive";
  summary.enemy_agents = {"Sova", "Omen"};
  const UiMatchContext filled = fill_report_context(context, summary);
  // The fields are given by position: map, agent, rank, mode, side, enemy agents. Reordering the
  // struct would silently change what this compares.
  EXPECT_EQ(filled, (UiMatchContext{"Ascent", "Jett", "", "competitive", "attacking", {"Sova", "Omen"}}));
  EXPECT_FALSE(logs.contains("Filling map"));
  // Compares the complete log, so both the order of the lines and the absence of others are fixed
  // here.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[MATCH-CTX/FINALIZE] Filling agent from OCR: Jett",
                              "[MATCH-CTX/FINALIZE] Filling side from OCR: attacking",
                              "[MATCH-CTX/FINALIZE] Filling mode from OCR: competitive",
                              "[MATCH-CTX/FINALIZE] Filling enemy_comp from OCR: [\"Sova\", \"Omen\"]",
                          }));
}

TEST(ReportPayloadTest, QueuedBodyMatchesItsFixture) {
  services::ScopedTestEnv env;
  // The last argument is the result code: 1 gives "win" and 0 gives "loss", which the final check
  // reads back.
  auto first = new_report_round(1, "1 - 0", 1);
  first.side = "attacking";
  first.died = true;
  first.death_analysis = "Peeked alone.";
  auto second = new_report_round(2, "1 - 1", 0);
  second.side = "attacking";
  const UiMatchContext context{"Ascent", "Jett", "Gold 2", "competitive", "attacking", {"Sova"}};
  // The health part carries six close counts, and those at zero get no key: only "banner" and
  // "score" appear in the expected body.
  const core::Json body = build_report_payload({first, second}, context, MatchCompletion{false, "restart"},
                                               ReportHealth{"1.0.23", {1, 1, 0, 0, 0, 0}});
  // Keys come out in alphabetical order. The rows are written by the same function that builds
  // them elsewhere, so this string fixes the frame around the rows but not their inner fields; the
  // two checks at the end look inside them.
  const std::string expected =
      R"({"agent":"Jett","appVersion":"1.0.23","endReason":"restart","enemyComp":["Sova"],"map":"Ascent",)"
      R"("matchComplete":false,"mode":"competitive","rank":"Gold 2","roundCloseSources":{"banner":1,"score":1},)"
      R"("rounds":[)" +
      core::dump_json(coach::round_feedback_list_json({first})[0]) + "," +
      core::dump_json(coach::round_feedback_list_json({second})[0]) + R"(],"side":"attacking"})";
  EXPECT_EQ(core::dump_json(body), expected);
  EXPECT_EQ(body["rounds"][0]["deathAnalysis"], "Peeked alone.");
  EXPECT_EQ(body["rounds"][1]["result"], "loss");
}

// A missing completion or health drops its keys altogether, whereas empty context fields are still
// written as empty text or an empty list.
TEST(ReportPayloadTest, BodyWithoutCompletionOrHealthHasOnlyTheContextAndRounds) {
  const core::Json body = build_report_payload({}, UiMatchContext{}, std::nullopt, std::nullopt);
  EXPECT_EQ(core::dump_json(body),
            R"({"agent":"","enemyComp":[],"map":"","mode":"","rank":"","rounds":[],"side":""})");
}

}  // namespace
}  // namespace orvek::watch
