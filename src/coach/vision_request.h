#pragma once
// One round's call of the web service's vision analysis: the frame as a
// JPEG (for a death, the warm-up, or a call without round facts), the facts,
// the round history and the match context. A few transient failures are
// tried again once, the hosting platform's challenge page twice, all inside
// 66 s from the first attempt. Blocks the calling thread (the dispatch or
// warm-up thread); the retry waits run on the program clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "capture/capture_frame.h"
#include "coach/ai_error.h"
#include "coach/answer_formats.h"
#include "coach/service_call.h"
#include "coach/vision_facts.h"
#include "detection/round_ledger.h"

namespace orvek::coach {

inline constexpr std::string_view kVisionPath = "/api/ai/vision";
inline constexpr std::int64_t kRetryBudgetMs = 66'000;
inline constexpr std::int64_t kMinRetryTimeoutMs = 1'000;
inline constexpr std::int64_t kTransientWindowMs = 15'000;
inline constexpr std::int64_t kResetWindowMs = 52'000;
inline constexpr std::int64_t kChallengeWindowMs = 56'000;
inline constexpr std::int64_t kTransientWaitMs = 4'000;
inline constexpr std::int64_t kChallengeWaitStepMs = 8'000;

/// What the request reads of the rest of the program, handed in by its
/// caller so that the request itself holds no process-wide state.
struct VisionCallEnv {
  ServiceEndpoint endpoint;
  bool feedback_english = false;  // the request's `lang` and the logged titles
  bool reset_retry = false;       // ORVEK_VISION_RESET_RETRY
  std::function<bool()> watching;            // WATCHING; unset counts as stopped
  std::function<std::uint32_t()> death_seq;  // DEATH_SEQ; unset reads 0
  std::vector<detection::RoundRecord> round_history;
  std::stop_token stop;  // ends a retry wait as a cancelled retry
};

using VisionResult = tl::expected<RoundFeedback, AiError>;

[[nodiscard]] VisionResult send_vision_request(const capture::CaptureFrame& frame, std::string_view token,
                                               const std::optional<VisionRoundFacts>& facts,
                                               const std::optional<std::string>& pattern_context,
                                               const std::optional<UiMatchContext>& match_context,
                                               const std::optional<std::string>& match_id, const VisionCallEnv& env);

/// A 502 worth one more try: its body is no error document, or the service
/// says its upstream failed with a 5xx.
[[nodiscard]] bool is_transient_502_body(std::string_view body);

}  // namespace orvek::coach
