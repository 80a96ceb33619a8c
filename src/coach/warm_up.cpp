/*
 * Sends one vision request with made-up round facts and times the whole call, including any retry
 * waits inside it. The thread body owns its strings, environment and a share of the frame, so
 * nothing it uses depends on the starter's locals. It passes these down by reference and discards
 * the returned result.
 */
#include "coach/warm_up.h"

#include "core/clock.h"
#include "core/log.h"

namespace orvek::coach {

VisionRoundFacts warm_up_facts() {
  VisionRoundFacts facts;
  facts.round = 0;
  facts.score = "0 - 0";
  facts.result = "unknown";
  facts.death_timing = "none";
  facts.banner_type = std::string(kWarmupBannerType);
  return facts;
}

tl::expected<void, std::string> warm_up_vision_cache(const capture::CaptureFrame& frame, std::string_view token,
                                                     std::string_view map, std::string_view agent,
                                                     const std::optional<std::string>& match_id,
                                                     const VisionCallEnv& env) {
  // Without a token the call ends here, before any request is made.
  if (token.empty()) return tl::unexpected(std::string("warmup: no auth token"));
  UiMatchContext context;
  context.map = std::string(map);
  context.agent = std::string(agent);
  const std::int64_t started = core::monotonic_ms();
  // No pattern text goes along, and rank, mode, side and enemies keep their defaults, as only map
  // and agent are filled in.
  const auto answer = send_vision_request(frame, token, warm_up_facts(), std::nullopt, context, match_id, env);
  const std::int64_t elapsed = core::monotonic_ms() - started;
  if (answer) {
    log::info("warmup", "✅ Cache primed (map={}, agent={}, {}ms) — R1 should now hit cache", map, agent, elapsed);
    return {};
  }
  // The text is logged first and then moved into the returned error; the other order would log a
  // moved-from string.
  std::string text = describe_ai_error(answer.error(), env.feedback_english);
  log::error("warmup", "⚠ cache prime failed after {}ms: {} (continuing anyway)", elapsed, text);
  return tl::unexpected(std::move(text));
}

void warm_up_thread_main(std::string map, std::string agent, std::string token, std::optional<std::string> match_id,
                         std::shared_ptr<const capture::CaptureFrame> frame, VisionCallEnv env) {
  log::info("warmup", "Priming OpenAI/KB pipeline for (map={}, agent={}) — backgrounded", map, agent);
  // A null frame skips the request.
  if (frame) (void)warm_up_vision_cache(*frame, token, map, agent, match_id, env);
  frame.reset();
}

}  // namespace orvek::coach
