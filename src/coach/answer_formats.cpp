/*
 * Reads the service's JSON answers into records and writes records back to JSON. Text goes through
 * parse_strict, which checks the size and builds the tree with StrictBuilder, and then through
 * read_record, which walks a table of fields and calls each field's reader. The first problem ends
 * the reading and comes back as an error with a code and a detail text; no partly filled record is
 * returned. The tables serve both the object and the array form, so their order is part of the
 * format.
 */
#include "coach/answer_formats.h"

#include <array>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

namespace orvek::coach {
namespace {

using core::Json;
using core::OrderedJson;

// Builds the value while refusing what the plain parser would let through:
// a key given twice (the parser keeps the last) and unbounded nesting.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The parser calls these handlers in document order and stops at the first false. put returns a
  // pointer that is never null, so it converts to true.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*raw*/) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // Looks only in the innermost open object: `{"a":1,"a":2}` is refused, `{"a":{"a":1}}` is not.
    if (stack_.back()->contains(name)) {
      error_ = fmt::format("duplicate field `{}`", name);
      return false;
    }
    // One pending key is enough, because its value is placed in the parent before a nested object
    // can bring a key of its own.
    key_ = std::move(name);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*token*/, const Exception& error) {
    // A reason already recorded is kept. After a finished root the parser can fail only on what
    // follows it, so `{} x` reads as trailing characters.
    if (error_.empty()) {
      error_ = complete_ && stack_.empty() ? fmt::format("trailing characters at byte {}", position) : error.what();
    }
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] Json take() { return std::move(root_); }

 private:
  // Places a value in the innermost open container, or as the root, and returns its address. The
  // stack keeps such addresses, which works because the parser goes depth first: a parent array
  // gets no new element, and so does not reallocate, while one of its children is still open.
  Json* put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      // Right for a scalar root such as `5`; for a container, open takes the mark back.
      complete_ = true;
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool open(Json container) {
    // Tested before anything is placed, so kMaxNestingDepth containers may be open at once and one
    // more is refused.
    if (stack_.size() >= kMaxNestingDepth) {
      error_ = fmt::format("recursion limit exceeded: more than {} levels of nesting", kMaxNestingDepth);
      return false;
    }
    // put must come before the push, since it takes the top of the stack as the parent.
    Json* placed = put(std::move(container));
    complete_ = false;
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    stack_.pop_back();
    complete_ = stack_.empty();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
  bool complete_ = false;
};

Result<Json> parse_strict(std::string_view text) {
  // Checked before parsing, so an oversized text costs no tree; a text of exactly kMaxAnswerBytes
  // is accepted.
  if (text.size() > kMaxAnswerBytes) {
    return fail(std::string(kAnswerTooLargeCode),
                fmt::format("answer of {} bytes is larger than {} bytes", text.size(), kMaxAnswerBytes));
  }
  StrictBuilder builder;
  const bool ok = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true);
  if (!ok) {
    return fail(std::string(kInvalidAnswerCode), builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return builder.take();
}

tl::unexpected<Error> invalid(std::string detail) { return fail(std::string(kInvalidAnswerCode), std::move(detail)); }

tl::unexpected<Error> wrong_type(const Json& value, std::string_view expected, std::string_view key) {
  return invalid(fmt::format("invalid type: {}, expected {} for `{}`", value.type_name(), expected, key));
}

// One key of a record: its name, whether it must be there, and how its value
// lands in the record.
template <class Record>
struct Field {
  std::string_view key;
  // Looked at only in the object form; the array form goes by a count passed to read_record.
  bool required;
  Status (*read)(const Json& value, std::string_view key, Record& record);
};

// Null is refused too, so a field such as side may be missing but not null.
Status read_text(const Json& value, std::string_view key, std::string& out) {
  if (!value.is_string()) return wrong_type(value, "a string", key);
  out = value.get_ref<const std::string&>();
  return {};
}

Status read_optional_text(const Json& value, std::string_view key, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto read = read_text(value, key, text); !read) return read;
  out = std::move(text);
  return {};
}

Status read_flag(const Json& value, std::string_view key, bool& out) {
  if (!value.is_boolean()) return wrong_type(value, "a boolean", key);
  out = value.get<bool>();
  return {};
}

Status read_optional_value(const Json& value, std::optional<Json>& out) {
  if (value.is_null()) {
    out.reset();
  } else {
    out = value;
  }
  return {};
}

Status read_round(const Json& value, std::string_view key, std::uint32_t& out) {
  // Only an integer literal in range: -1, 3.0 and 2^32 are all refused.
  if (!value.is_number_unsigned()) return wrong_type(value, "an unsigned 32-bit integer", key);
  // Literals too big for 64 bits never get here, as the parser stores them as floats; 4294967296
  // does and fails the range check.
  const auto number = value.get<Json::number_unsigned_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    return invalid(fmt::format("invalid value: integer {}, expected an unsigned 32-bit integer for `{}`", number, key));
  }
  out = static_cast<std::uint32_t>(number);
  return {};
}

Status read_text_list(const Json& value, std::string_view key, std::vector<std::string>& out) {
  if (!value.is_array()) return wrong_type(value, "an array of strings", key);
  // Collected aside, so out changes only when every element is a string. For `["a", 3]` the error
  // names the list's key, not the position.
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return wrong_type(element, "a string", key);
    texts.push_back(element.get<std::string>());
  }
  out = std::move(texts);
  return {};
}

using FeedbackField = Field<RoundFeedback>;
// The order is fixed by the array form, where position picks the field. The seven required fields
// come first and match the count given in read_feedback_value; a new optional field belongs at the
// end.
constexpr std::array<FeedbackField, 14> kFeedbackFields{{
    {"round", true, [](const Json& v, std::string_view k, RoundFeedback& r) { return read_round(v, k, r.round); }},
    {"score", true, [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text(v, k, r.score); }},
    {"result", true, [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text(v, k, r.result); }},
    {"died", true, [](const Json& v, std::string_view k, RoundFeedback& r) { return read_flag(v, k, r.died); }},
    {"deathAnalysis", true,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text(v, k, r.death_analysis); }},
    {"enemyAnalysis", true,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text_list(v, k, r.enemy_analysis); }},
    {"nextRoundSuggestion", true,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text(v, k, r.next_round_suggestion); }},
    {"patternData", false,
     [](const Json& v, std::string_view, RoundFeedback& r) {
       // An oversized value is dropped rather than refusing the card: the
       // advice itself is still worth showing.
       if (!v.is_null() && core::dump_json(v).size() > kMaxPatternDataBytes) {
         r.pattern_data.reset();
         return Status{};
       }
       return read_optional_value(v, r.pattern_data);
     }},
    {"deathType", false,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_optional_text(v, k, r.death_type); }},
    {"deathLocation", false,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text(v, k, r.death_location); }},
    {"killerInfo", false,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text(v, k, r.killer_info); }},
    {"side", false, [](const Json& v, std::string_view k, RoundFeedback& r) { return read_text(v, k, r.side); }},
    {"aiFailed", false,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_flag(v, k, r.ai_failed); }},
    {"deathEvidence", false,
     [](const Json& v, std::string_view k, RoundFeedback& r) { return read_optional_text(v, k, r.death_evidence); }},
}};

using ReportField = Field<MatchReport>;
// Nothing is required, so `{}` and `[]` both give a default report; a null text is still refused,
// whereas a null persisted is accepted.
constexpr std::array<ReportField, 8> kReportFields{{
    {"summary", false, [](const Json& v, std::string_view k, MatchReport& r) { return read_text(v, k, r.summary); }},
    {"mistake", false, [](const Json& v, std::string_view k, MatchReport& r) { return read_text(v, k, r.mistake); }},
    {"tendencies", false,
     [](const Json& v, std::string_view k, MatchReport& r) { return read_text(v, k, r.tendencies); }},
    {"adjustment", false,
     [](const Json& v, std::string_view k, MatchReport& r) { return read_text(v, k, r.adjustment); }},
    {"bestRound", false,
     [](const Json& v, std::string_view k, MatchReport& r) { return read_text(v, k, r.best_round); }},
    {"decisionScore", false,
     [](const Json& v, std::string_view k, MatchReport& r) { return read_text(v, k, r.decision_score); }},
    {"savedAnalysisId", false,
     [](const Json& v, std::string_view k, MatchReport& r) { return read_text(v, k, r.saved_analysis_id); }},
    {"persisted", false,
     [](const Json& v, std::string_view k, MatchReport& r) {
       if (v.is_null()) {
         r.persisted.reset();
         return Status{};
       }
       bool flag = false;
       if (auto read = read_flag(v, k, flag); !read) return read;
       r.persisted = flag;
       return Status{};
     }},
}};

using ErrorField = Field<ErrorResponse>;
constexpr std::array<ErrorField, 3> kErrorFields{{
    {"error", false, [](const Json& v, std::string_view k, ErrorResponse& r) { return read_text(v, k, r.error); }},
    {"message", false,
     [](const Json& v, std::string_view k, ErrorResponse& r) { return read_text(v, k, r.message); }},
    {"detail", false, [](const Json& v, std::string_view, ErrorResponse& r) { return read_optional_value(v, r.detail); }},
}};

// Object form: keys by name in table order, so the first missing required
// key is the one named; array form: values by position.
template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, const std::array<Field<Record>, N>& fields, std::string_view name,
                           std::size_t required_count) {
  Record record{};
  if (value.is_object()) {
    // Runs over the table and not over the answer, so unknown keys are ignored. A wrong type can
    // hide a later gap: `{"round":"3"}` reports the type of round, not the missing score.
    for (const Field<Record>& field : fields) {
      const auto found = value.find(field.key);
      if (found == value.end()) {
        if (field.required) return invalid(fmt::format("missing field `{}`", field.key));
        continue;
      }
      if (auto read = field.read(*found, field.key, record); !read) return tl::unexpected(read.error());
    }
    return record;
  }
  if (value.is_array()) {
    // For feedback 7 to 14 elements pass. The upper bound also keeps fields[i] inside the table;
    // the message names N even when the array is too short.
    if (value.size() < required_count || value.size() > N) {
      return invalid(fmt::format("invalid length {}, expected {} with {} elements", value.size(), name, N));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = fields[i].read(value[i], fields[i].key, record); !read) return tl::unexpected(read.error());
    }
    return record;
  }
  return invalid(fmt::format("invalid type: {}, expected {}", value.type_name(), name));
}

Result<RoundFeedback> read_feedback_value(const Json& value) {
  // Has to equal the number of leading required fields in kFeedbackFields.
  return read_record(value, kFeedbackFields, "struct RoundFeedback", 7);
}

// Both JSON types share this writer; with an insertion-ordered one the assignments set the order
// in the text. The fields that can be left out are ones the table marks optional, so the result
// can be read again. An empty death_type is still written, because only its absence counts, while
// an empty side is dropped.
template <class Object>
Object feedback_object(const RoundFeedback& f) {
  Object out = Object::object();
  out["round"] = f.round;
  out["score"] = f.score;
  out["result"] = f.result;
  out["died"] = f.died;
  out["deathAnalysis"] = f.death_analysis;
  out["enemyAnalysis"] = f.enemy_analysis;
  out["nextRoundSuggestion"] = f.next_round_suggestion;
  if (f.pattern_data && !f.pattern_data->is_null()) out["patternData"] = Object(*f.pattern_data);
  if (f.death_type) out["deathType"] = *f.death_type;
  if (!f.death_location.empty()) out["deathLocation"] = f.death_location;
  if (!f.killer_info.empty()) out["killerInfo"] = f.killer_info;
  if (!f.side.empty()) out["side"] = f.side;
  if (f.ai_failed) out["aiFailed"] = true;
  if (f.death_evidence) out["deathEvidence"] = *f.death_evidence;
  return out;
}

}  // namespace

Result<RoundFeedback> read_round_feedback_json(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return tl::unexpected(value.error());
  return read_feedback_value(*value);
}

Result<MatchReport> read_match_report_json(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return tl::unexpected(value.error());
  return read_record(*value, kReportFields, "struct MatchReport", 0);
}

Result<ErrorResponse> read_error_response_json(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return tl::unexpected(value.error());
  return read_record(*value, kErrorFields, "struct ErrorResponse", 0);
}

Result<std::vector<RoundFeedback>> read_round_feedback_list(const Json& value) {
  // Takes a value that is parsed already, so only its shape is checked; an empty array gives an
  // empty list.
  if (!value.is_array()) return invalid(fmt::format("invalid type: {}, expected a sequence", value.type_name()));
  std::vector<RoundFeedback> rounds;
  rounds.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto feedback = read_feedback_value(value[i]);
    // One bad round refuses the whole list. The number is the zero-based position, not the round
    // field: a third element that lacks only its score gives "round 2: missing field `score`".
    if (!feedback) return invalid(fmt::format("round {}: {}", i, feedback.error().detail));
    rounds.push_back(std::move(*feedback));
  }
  return rounds;
}

std::string serialize_round_feedback(const RoundFeedback& feedback) {
  return core::dump_json(feedback_object<OrderedJson>(feedback));
}

Json round_feedback_list_json(const std::vector<RoundFeedback>& rounds) {
  Json list = Json::array();
  for (const RoundFeedback& feedback : rounds) list.push_back(feedback_object<Json>(feedback));
  return list;
}

Json serialize_match_report(const MatchReport& report) {
  Json out = Json::object();
  // Texts are written even when empty, unlike in feedback_object, where an empty location, killer
  // or side is dropped.
  out["summary"] = report.summary;
  out["mistake"] = report.mistake;
  out["tendencies"] = report.tendencies;
  out["adjustment"] = report.adjustment;
  out["bestRound"] = report.best_round;
  out["decisionScore"] = report.decision_score;
  out["savedAnalysisId"] = report.saved_analysis_id;
  // Written only when known, so unknown stays distinct from false.
  if (report.persisted) out["persisted"] = *report.persisted;
  return out;
}

}  // namespace orvek::coach
