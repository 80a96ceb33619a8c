#pragma once
// The three JSON documents the web service answers with, read strictly and
// written back the way every surface of the program expects them.
//
// Readers refuse anything but one JSON value (white space may follow), more
// than 128 levels of nesting, a key given twice and a value of the wrong
// type; unknown keys are skipped. A failed read returns no partial record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvek::coach {

/// An answer body longer than this is refused before it is parsed.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;
/// A `patternData` value whose compact text is longer than this is dropped
/// on reading, so it never travels on to the events, the bridge or reports.
inline constexpr std::size_t kMaxPatternDataBytes = std::size_t{64} << 10;
/// The same nesting limit as every other reader of outside JSON.
inline constexpr std::size_t kMaxNestingDepth = core::kMaxJsonDepth;

/// Error codes of the readers.
inline constexpr std::string_view kInvalidAnswerCode = "invalid_json";
inline constexpr std::string_view kAnswerTooLargeCode = "answer_too_large";

struct RoundFeedback {
  std::uint32_t round = 0;
  std::string score;
  std::string result;
  bool died = false;
  std::string death_analysis;
  std::vector<std::string> enemy_analysis;
  std::string next_round_suggestion;
  std::optional<core::Json> pattern_data;  // never holds null
  std::optional<std::string> death_type;
  std::string death_location;
  std::string killer_info;
  std::string side;
  bool ai_failed = false;
  std::optional<std::string> death_evidence;
  /// Set when the record enters a match's round list; never read or written.
  std::uint32_t match_generation = 0;
  /// The round list's epoch when the round's request was made (0: untagged);
  /// the list refuses a row of an epoch it has already dropped. Never written.
  std::uint32_t report_epoch = 0;

  friend bool operator==(const RoundFeedback&, const RoundFeedback&) = default;
};

struct MatchReport {
  std::string summary;
  std::string mistake;
  std::string tendencies;
  std::string adjustment;
  std::string best_round;
  std::string decision_score;
  std::string saved_analysis_id;
  std::optional<bool> persisted;

  friend bool operator==(const MatchReport&, const MatchReport&) = default;
};

/// The body of a refused request; never written.
struct ErrorResponse {
  std::string error;
  std::string message;
  std::optional<core::Json> detail;  // never holds null
};

[[nodiscard]] Result<RoundFeedback> read_round_feedback_json(std::string_view text);
[[nodiscard]] Result<MatchReport> read_match_report_json(std::string_view text);
[[nodiscard]] Result<ErrorResponse> read_error_response_json(std::string_view text);

/// The stored `rounds` of an unsent report: an array whose every element
/// reads as a RoundFeedback; the first bad one fails the list.
[[nodiscard]] Result<std::vector<RoundFeedback>> read_round_feedback_list(const core::Json& value);

/// Compact text, keys in declaration order, optional keys only when they
/// carry something, never null.
[[nodiscard]] std::string serialize_round_feedback(const RoundFeedback& feedback);
/// The same records as a JSON array (keys sorted), for request bodies.
[[nodiscard]] core::Json round_feedback_list_json(const std::vector<RoundFeedback>& rounds);
[[nodiscard]] core::Json serialize_match_report(const MatchReport& report);

}  // namespace orvek::coach
