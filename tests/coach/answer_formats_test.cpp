/*
 * Feeds JSON text to the readers for round feedback, match reports and error responses, and
 * compares what comes back with an exact text or an expected fault. Most checks are tables of
 * cases: an input is read, the result is tested for success, and an accepted value is written out
 * again, so reader and writer are pinned together. Round feedback has two writers with different
 * key orders, one for a single record and one for lists, and both must produce text the readers
 * accept. Inputs are often built by cutting or inserting into one shared document, so its exact
 * bytes matter to many cases.
 */
#include "coach/answer_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek::coach {
namespace {

// Serves both as input and as the expected output, compared byte for byte, so it must stay compact
// and in the writer's key order. Many cases also insert at index 1, just behind the opening brace,
// or replace the empty `[]`.
constexpr const char* kSevenKeys =
    R"({"round":3,"score":"2-1","result":"loss","died":true,"deathAnalysis":"peeked alone",)"
    R"("enemyAnalysis":[],"nextRoundSuggestion":"play with the team"})";

// Pastes the text in unquoted, so a case can supply any JSON token: `-1` and `3.0` arrive as
// numbers, while `"3"` with its own quotes arrives as a string.
std::string with_round(std::string_view round) {
  return std::string(R"({"round":)") + std::string(round) +
         R"(,"score":"0-0","result":"win","died":false,"deathAnalysis":"","enemyAnalysis":[],"nextRoundSuggestion":""})";
}

TEST(RoundFeedbackReadTest, SevenRequiredKeysRoundTripInTableOrder) {
  const auto feedback = read_round_feedback_json(kSevenKeys);
  ASSERT_TRUE(feedback) << feedback.error().detail;
  EXPECT_EQ(feedback->round, 3u);
  EXPECT_TRUE(feedback->died);
  EXPECT_FALSE(feedback->pattern_data);
  EXPECT_FALSE(feedback->death_type);
  EXPECT_FALSE(feedback->ai_failed);
  // Equality with the input also proves that absent optional keys are left out rather than written
  // as null or false.
  EXPECT_EQ(serialize_round_feedback(*feedback), kSevenKeys);
}

TEST(RoundFeedbackReadTest, RefusedDocumentsNameTheirFault) {
  struct Case {
    const char* name;
    std::string text;
    // An empty needle is found at position 0 of any text, so the broken and empty inputs are
    // checked for the error code but not for wording.
    const char* needle;  // part of the error detail
  };
  // The upper bound is exact: 4294967296 is one more than an unsigned 32-bit value can hold. In
  // array form the seven required values are the minimum and seven optional ones may follow, so 6
  // and 15 values are both refused. Duplicates are refused even for a key the reader does not
  // know. A null is a fault for `deathLocation` and `side`, unlike `deathType` and `patternData`,
  // which accept it.
  const Case cases[] = {
      {"missing enemyAnalysis",
       R"({"round":3,"score":"2-1","result":"loss","died":true,"deathAnalysis":"","nextRoundSuggestion":""})",
       "missing field `enemyAnalysis`"},
      {"first missing key in table order, not text order", R"({"nextRoundSuggestion":"","died":true})",
       "missing field `round`"},
      {"empty object", "{}", "missing field `round`"},
      {"negative round", with_round("-1"), "`round`"},
      {"fractional round", with_round("3.0"), "`round`"},
      {"round past 32 bits", with_round("4294967296"), "`round`"},
      {"round as text", with_round(R"("3")"), "`round`"},
      {"deathLocation null", std::string(kSevenKeys).insert(1, R"("deathLocation":null,)"), "`deathLocation`"},
      {"side null", std::string(kSevenKeys).insert(1, R"("side":null,)"), "`side`"},
      {"enemyAnalysis holding a number", std::string(kSevenKeys).replace(std::string(kSevenKeys).find("[]"), 2, "[1]"),
       "`enemyAnalysis`"},
      {"key given twice", std::string(kSevenKeys).insert(1, R"("score":"1-1",)"), "duplicate field `score`"},
      {"unknown key given twice", std::string(kSevenKeys).insert(1, R"("x":1,"x":2,)"), "duplicate field `x`"},
      {"letter after the value", std::string(kSevenKeys) + "x", "trailing characters"},
      {"second value after the first", std::string(kSevenKeys) + " {}", "trailing characters"},
      {"a number", "5", "expected struct RoundFeedback"},
      {"six values", R"([1,"0-0","win",false,"",[]])", "invalid length 6, expected struct RoundFeedback with 14"},
      {"fifteen values", R"([1,"0-0","win",false,"",[],"",null,null,"","","",false,null,1])", "invalid length 15"},
      {"broken JSON", R"({"round":)", ""},
      {"empty text", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto feedback = read_round_feedback_json(c.text);
    // Stops the test here if a document was accepted, because the next lines call error(), which
    // needs a failed result.
    ASSERT_FALSE(feedback);
    EXPECT_EQ(feedback.error().code, kInvalidAnswerCode);
    EXPECT_NE(feedback.error().detail.find(c.needle), std::string::npos) << feedback.error().detail;
  }
}

TEST(RoundFeedbackReadTest, AcceptedVariantsReadAsExpected) {
  struct Case {
    const char* name;
    std::string text;
    const char* written;  // serialize_round_feedback of what was read
  };
  const std::string seven = kSevenKeys;
  // Starts at `"round":3` and keeps the closing brace, so an opening brace, extra keys, a comma
  // and this tail form one valid object.
  const std::string tail = seven.substr(1);  // the seven keys without the opening brace
  // The written column is the normalised form. Optional keys may arrive in any order before the
  // required ones, but leave after them in a fixed order. Keys inside `patternData` come out
  // sorted: `{"z":1,"a":2}` is written as `{"a":2,"z":1}`.
  const Case cases[] = {
      {"largest round", with_round("4294967295"),
       R"({"round":4294967295,"score":"0-0","result":"win","died":false,"deathAnalysis":"","enemyAnalysis":[],"nextRoundSuggestion":""})"},
      {"null deathType and patternData read as none", R"({"deathType":null,"patternData":null,)" + tail, kSevenKeys},
      {"aiFailed false is not written back", R"({"aiFailed":false,)" + tail, kSevenKeys},
      {"unknown nested key skipped", R"({"extra":{"a":[1,{"b":null}]},)" + tail, kSevenKeys},
      {"line feed after the value", seven + " \t\r\n", kSevenKeys},
      {"optional keys written after the seven, aiFailed before deathEvidence",
       R"({"deathEvidence":"suspect","aiFailed":true,"side":"attack","killerInfo":"Jett","deathLocation":"A Main",)"
       R"("deathType":"trade","patternData":{"z":1,"a":2},)" +
           tail,
       R"({"round":3,"score":"2-1","result":"loss","died":true,"deathAnalysis":"peeked alone","enemyAnalysis":[],)"
       R"("nextRoundSuggestion":"play with the team","patternData":{"a":2,"z":1},"deathType":"trade",)"
       R"("deathLocation":"A Main","killerInfo":"Jett","side":"attack","aiFailed":true,"deathEvidence":"suspect"})"},
      {"seven values in array form", R"([3,"2-1","loss",true,"peeked alone",[],"play with the team"])", kSevenKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto feedback = read_round_feedback_json(c.text);
    ASSERT_TRUE(feedback) << feedback.error().detail;
    EXPECT_EQ(serialize_round_feedback(*feedback), c.written);
  }
}

TEST(RoundFeedbackReadTest, EscapesSurviveAReadAndAWrite) {
  std::string text = kSevenKeys;
  // The five bytes replaced are `"2-1"` with its quotes. The replacement is a raw string, so the
  // backslashes reach the JSON parser as escapes instead of being resolved by the compiler.
  text.replace(text.find(R"("2-1")"), 5, R"("\"2\\1\"\u00e7\n")");
  const auto feedback = read_round_feedback_json(text);
  ASSERT_TRUE(feedback) << feedback.error().detail;
  EXPECT_EQ(feedback->score, "\"2\\1\"\xc3\xa7\n");
  const auto again = read_round_feedback_json(serialize_round_feedback(*feedback));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *feedback);
}

// Depth 2 gives `[[]]`: the brackets always balance, so a refusal comes from the depth and not
// from broken syntax.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictReadTest, NestingAndSizeLimits) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
    std::string_view code;
  };
  // The surrounding object counts as one level, so one array fewer than the limit lands exactly on
  // it, and the next line goes one past.
  const std::string at_limit = R"({"x":)" + nested(kMaxNestingDepth - 1) + "}";
  const std::string past_limit = R"({"x":)" + nested(kMaxNestingDepth) + "}";
  // The filler alone fills the cap; the 14 bytes of key, quotes and braces around it push the text
  // over.
  std::string too_big = R"({"summary":")" + std::string(kMaxAnswerBytes, 'a') + R"("})";
  const Case cases[] = {
      {"128 levels", at_limit, true, ""},
      {"129 levels", past_limit, false, kInvalidAnswerCode},
      {"100,000 levels", R"({"x":)" + nested(100'000) + "}", false, kInvalidAnswerCode},
      {"larger than the body cap", too_big, false, kAnswerTooLargeCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The match report has no required keys and skips unknown ones such as `x`, so the accepted
    // row depends on nothing but its nesting.
    const auto report = read_match_report_json(c.text);
    EXPECT_EQ(report.has_value(), c.accepted);
    if (!report) {
      EXPECT_EQ(report.error().code, c.code);
    }
  }
}

TEST(RoundFeedbackReadTest, OversizedPatternDataIsDroppedNotForwarded) {
  // The filler reaches kMaxPatternDataBytes before its two quotes are counted. Dropping the brace
  // from the shared document joins both pieces into one object.
  const std::string big = R"({"patternData":")" + std::string(kMaxPatternDataBytes, 'p') + R"(",)" +
                          std::string(kSevenKeys).substr(1);
  const auto feedback = read_round_feedback_json(big);
  ASSERT_TRUE(feedback) << feedback.error().detail;
  // Too much pattern data costs the reader that one field, not the whole answer, in contrast to a
  // body above the size cap.
  EXPECT_FALSE(feedback->pattern_data);
  EXPECT_EQ(serialize_round_feedback(*feedback), kSevenKeys);
}

TEST(RoundFeedbackListTest, EveryElementMustRead) {
  const core::Json good = core::Json::parse(kSevenKeys);
  // The second element uses the array form, which is accepted inside a list as well.
  const auto list = read_round_feedback_list(core::Json::array({good, core::Json::parse(R"([4,"3-1","win",false,"",[],""])")}));
  ASSERT_TRUE(list) << list.error().detail;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].round, 4u);

  // A lone record is not treated as a list of one. Below, a single bad element fails the whole
  // list, and its own fault is still named in the detail.
  EXPECT_FALSE(read_round_feedback_list(good));
  const auto bad = read_round_feedback_list(core::Json::array({good, core::Json::object()}));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().detail.find("missing field `round`"), std::string::npos);
}

TEST(RoundFeedbackListTest, ListWriterSortsKeysAndReadsBack) {
  auto feedback = *read_round_feedback_json(kSevenKeys);
  // A false flag would not be written, so it is set to true; `aiFailed` then sorts to the front,
  // where the prefix check can see it.
  feedback.ai_failed = true;
  const core::Json list = round_feedback_list_json({feedback, feedback});
  // The prefix is exactly 28 characters long. It shows alphabetical order, where the single-record
  // writer would start with `round`.
  EXPECT_EQ(core::dump_json(list[0]).substr(0, 28), R"({"aiFailed":true,"deathAnaly)");
  const auto back = read_round_feedback_list(list);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(1), feedback);
}

TEST(MatchReportReadTest, OptionalTextsAndPersisted) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
    // Compared for accepted rows alone, hence the empty text in the refused ones.
    const char* written;
  };
  // Missing texts are written as empty strings, while `persisted` appears only if it held a value,
  // even false. The array form fills fields by position, summary and then mistake, and stops at
  // eight, so nine values are refused.
  const Case cases[] = {
      {"empty object", "{}", true,
       R"({"adjustment":"","bestRound":"","decisionScore":"","mistake":"","savedAnalysisId":"","summary":"","tendencies":""})"},
      {"persisted null reads as none", R"({"persisted":null,"summary":"ok"})", true,
       R"({"adjustment":"","bestRound":"","decisionScore":"","mistake":"","savedAnalysisId":"","summary":"ok","tendencies":""})"},
      {"persisted written when present", R"({"persisted":false,"decisionScore":"7/10"})", true,
       R"({"adjustment":"","bestRound":"","decisionScore":"7/10","mistake":"","persisted":false,"savedAnalysisId":"","summary":"","tendencies":""})"},
      {"array form", R"(["s","m"])", true,
       R"({"adjustment":"","bestRound":"","decisionScore":"","mistake":"m","savedAnalysisId":"","summary":"s","tendencies":""})"},
      {"decisionScore as a number", R"({"decisionScore":7})", false, ""},
      {"bestRound as a number", R"({"bestRound":12})", false, ""},
      {"nine values", R"(["","","","","","","",null,""])", false, ""},
      {"a text", R"("report")", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = read_match_report_json(c.text);
    ASSERT_EQ(report.has_value(), c.accepted);
    if (report) {
      EXPECT_EQ(core::dump_json(serialize_match_report(*report)), c.written);
    }
  }
}

TEST(ErrorResponseReadTest, KeysAndDetail) {
  const auto empty = read_error_response_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->error.empty());
  EXPECT_FALSE(empty->detail);

  const auto full = read_error_response_json(R"({"error":"quota_exceeded","message":"m","detail":{"used":3}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->error, "quota_exceeded");
  ASSERT_TRUE(full->detail);
  // The detail is kept as JSON rather than mapped to fields, so its members stay available by
  // name.
  EXPECT_EQ((*full->detail)["used"], 3);

  // A null detail still gives a successful read, just without a detail. A wrongly typed `error` or
  // an HTML page from a gateway fails the read itself.
  EXPECT_FALSE(read_error_response_json(R"({"detail":null})")->detail);
  EXPECT_FALSE(read_error_response_json(R"({"error":5})"));
  EXPECT_FALSE(read_error_response_json("<html>Bad Gateway</html>"));
}

}  // namespace
}  // namespace orvek::coach
