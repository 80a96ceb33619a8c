#pragma once
// The body of a vision request and the small decisions around it: which
// round keys go out, the round history, the Idempotency-Key of a death
// request, and how a 2xx answer is read and adjusted. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coach/ai_error.h"
#include "coach/answer_formats.h"
#include "coach/vision_facts.h"
#include "core/json.h"
#include "detection/round_ledger.h"

namespace orvek::coach {

inline constexpr int kVisionMaxTokens = 900;
/// Ages of 601 s and more say nothing about the death any more.
inline constexpr std::uint32_t kMaxSentAgeSec = 600;

struct VisionBodyInput {
  std::optional<std::string> image_base64;
  std::optional<VisionRoundFacts> facts;
  std::optional<std::string> pattern_context;
  std::optional<UiMatchContext> match_context;
  std::optional<std::string> match_id;
  bool feedback_english = false;
  std::vector<detection::RoundRecord> round_history;
};

/// The body; nlohmann's map keeps the keys in ascending byte order.
[[nodiscard]] core::Json build_vision_body(const VisionBodyInput& input);

/// The last 12 ledger rounds as the service reads them.
[[nodiscard]] core::Json build_round_history(const std::vector<detection::RoundRecord>& ledger, bool death_request);

/// The body for the log: the image replaced by "[BASE64_OMITTED]", or
/// "[SKIPPED:survived_round]" added when none is sent; texts read on screen
/// in their cleaned form.
[[nodiscard]] std::string vision_body_for_log(core::Json body);

/// The Idempotency-Key decision: a key, or the reason there is none (empty
/// when the request is not a death request and nothing is to be logged).
struct IdempotencyDecision {
  std::optional<std::string> key;
  std::string missing_reason;
};
[[nodiscard]] IdempotencyDecision decide_idempotency_key(const std::optional<VisionRoundFacts>& facts,
                                                         const std::optional<std::string>& match_id);

/// Exactly a lower-case UUID version 4 text.
[[nodiscard]] bool is_lower_uuid_v4(std::string_view text) noexcept;

/// The body is a JSON object whose `idempotentReplay` is true.
[[nodiscard]] bool is_idempotent_replay(std::string_view body);

/// The "ai_invalid_json" error of an answer that is not a RoundFeedback.
[[nodiscard]] AiError parse_vision_response(std::string_view parser_error, std::string_view body);

/// Drops the service's `deathEvidence` and fills an empty death location or
/// killer from what the round's facts knew.
void adjust_vision_answer(RoundFeedback& answer, const std::optional<VisionRoundFacts>& facts);

}  // namespace orvek::coach
