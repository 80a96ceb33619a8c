#pragma once
// The warm-up request: when a new match is recognised, one vision request in
// warm-up form (the frame, map and agent, no round) lets the web service
// prepare its per-match data before round 1. Its answer is thrown away and
// a failure only reaches the log.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "capture/capture_frame.h"
#include "core/result.h"
#include "coach/vision_request.h"

namespace orvek::coach {

/// The facts of the warm-up: round 0, score "0 - 0", result "unknown",
/// death timing "none", banner type "warmup", nothing else known.
[[nodiscard]] VisionRoundFacts warm_up_facts();

/// Sends the warm-up; the error is the failure's display text.
tl::expected<void, std::string> warm_up_vision_cache(const capture::CaptureFrame& frame, std::string_view token,
                                                     std::string_view map, std::string_view agent,
                                                     const std::optional<std::string>& match_id,
                                                     const VisionCallEnv& env);

/// The warm-up thread's body: logs, sends, drops the result, lets the frame
/// go. The caller owns the thread; a stop through `env.stop` abandons the
/// request at once, so the thread can be joined before the HTTP client goes.
void warm_up_thread_main(std::string map, std::string agent, std::string token, std::optional<std::string> match_id,
                         std::shared_ptr<const capture::CaptureFrame> frame, VisionCallEnv env);

}  // namespace orvek::coach
