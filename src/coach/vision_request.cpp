/*
 * Sends one vision request and returns the parsed round feedback or a classified error.
 * send_vision_request refuses early on a missing token or address, encodes the frame when it is
 * needed, and builds body and key once. VisionAttempts then loops over sends of that same body
 * until an answer is read or a retry is denied. Whether another attempt may go out depends on two
 * retry counters, the time since the start, and whether the watch still runs with no newer death.
 * The waits between attempts run on the calling thread.
 */
#include "coach/vision_request.h"

#include <algorithm>
#include <chrono>

#include "capture/vision_frame.h"
#include "coach/failure_classification.h"
#include "coach/vision_body.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "ocr/log_safe_text.h"

namespace orvek::coach {

namespace {

constexpr std::size_t kErrorBodyLogBytes = 500;
constexpr std::size_t kAnswerLogBytes = 800;
constexpr std::size_t kAnalysisLogBytes = 100;

bool is_2xx(int status) { return status >= 200 && status <= 299; }

std::string list_text(const std::vector<std::string>& items) { return core::dump_json(core::Json(items)); }

// One call's attempts: the state that lives from the first attempt to the answer.
class VisionAttempts {
 public:
  // The clock and the death number are taken here, so the retry windows include the time of the
  // first send. Construct the object right before run and use it for one call.
  VisionAttempts(const VisionCallEnv& env, bool warmup)
      : env_(env), warmup_(warmup), start_ms_(core::monotonic_ms()), death_seq_at_start_(read_death_seq()) {}

  VisionResult run(const std::string& body, const std::optional<std::string>& key, std::string_view token,
                   const std::optional<VisionRoundFacts>& facts);

 private:
  enum class Next { Retry, GiveUp };

  // Without a callback this is 0 each time, so the comparison in permitted never sees a newer
  // death.
  [[nodiscard]] std::uint32_t read_death_seq() const { return env_.death_seq ? env_.death_seq() : 0; }
  [[nodiscard]] std::int64_t elapsed() const { return core::monotonic_ms() - start_ms_; }
  // Stopping the watch or a newer death makes another try pointless.
  [[nodiscard]] bool permitted() const {
    // A missing `watching` callback counts as not watching and therefore turns retries off; the
    // warm-up gets none either.
    return !warmup_ && env_.watching && env_.watching() && read_death_seq() == death_seq_at_start_;
  }
  // Sleeps, then says whether the retry may still go out.
  [[nodiscard]] bool wait_then_permitted(std::int64_t wait_ms) const {
    // The permission is asked after the sleep because the watch may stop or a new death may arrive
    // meanwhile.
    if (!core::sleep_for(std::chrono::milliseconds(wait_ms), env_.stop)) return false;
    return permitted();
  }

  Next after_send_failure(const AiError& error, const services::HttpError& cause, bool has_key);
  Next after_refusal(int status, std::optional<std::uint64_t> retry_after, std::string_view body);
  VisionResult read_answer(const std::string& body, const std::optional<VisionRoundFacts>& facts) const;

  // Held by reference, so the caller's env must outlive the object. It must also stay declared
  // before death_seq_at_start_, whose initialiser reads through it.
  const VisionCallEnv& env_;
  const bool warmup_;
  const std::int64_t start_ms_;
  const std::uint32_t death_seq_at_start_;
  // Becomes 1 once the single transient retry is used. Challenges are counted apart, so one call
  // can reach four sends: the first, two after challenges and one after a transient failure.
  int attempt_ = 0;
  int challenges_ = 0;
};

VisionResult VisionAttempts::run(const std::string& body, const std::optional<std::string>& key,
                                 std::string_view token, const std::optional<VisionRoundFacts>& facts) {
  for (;;) {
    // Built anew on each pass from a copy of the body, so a retry carries the same content and,
    // below, the same key.
    auto request = service_post(env_.endpoint, kVisionPath, body, token);
    if (key) request.headers.push_back({"Idempotency-Key", *key});
    if (attempt_ > 0 || challenges_ > 0) {
      // The first attempt keeps the full limit from service_post. A retry gets what remains of the
      // budget, but at least kMinRetryTimeoutMs, so a late one may run past the budget.
      const std::int64_t left = std::max<std::int64_t>(0, kRetryBudgetMs - elapsed());
      request.total_timeout = std::chrono::milliseconds(std::max(kMinRetryTimeoutMs, left));
    }
    request.stop = env_.stop;
    auto sent = env_.endpoint.http->send(request);
    if (!sent) {
      AiError error = transport_failure(sent.error());
      if (after_send_failure(error, sent.error(), key.has_value()) == Next::Retry) continue;
      return tl::unexpected(std::move(error));
    }
    if (is_2xx(sent->status)) return read_answer(sent->body, facts);

    // Read once and used twice: for the retry decision and, when that says no, for the classified
    // error.
    const auto retry_after = retry_after_of(*sent);
    if (after_refusal(sent->status, retry_after, sent->body) == Next::Retry) continue;
    AiError error = classify_http_failure(static_cast<std::uint16_t>(sent->status), retry_after, sent->body);
    log::info("orvek", "Classified error: code={} title={}", ai_error_code_name(error),
              ai_error_title(error, env_.feedback_english));
    return tl::unexpected(std::move(error));
  }
}

// Decides on a retry after a send that brought no usable answer. A failed connect may be repeated
// once as it is; a reset connection only with the reset_retry switch on and a key present. Both
// share attempt_, so one rules out the other.
VisionAttempts::Next VisionAttempts::after_send_failure(const AiError& error, const services::HttpError& cause,
                                                       bool has_key) {
  // Taken before any wait, so the windows below measure how long the failure took to show.
  const std::int64_t spent = elapsed();
  const std::string code = classify_transport_failure(error);
  // The counter moves only when the retry really goes out. That bars a second one and makes run
  // shorten the next time limit.
  const auto retry_once = [&] {
    if (wait_then_permitted(kTransientWaitMs)) {
      ++attempt_;
      return Next::Retry;
    }
    log::info("orvek", "transient retry iptal — izleme durdu ya da yeni ölüm geldi");
    return Next::GiveUp;
  };

  if (cause.kind == services::HttpFailureKind::Connect && attempt_ == 0 && spent <= kTransientWindowMs) {
    // Asked before the wait as well, so a pointless retry neither sleeps nor announces itself in
    // the log.
    if (!permitted()) return Next::GiveUp;
    log::warn("orvek", "transient network — 4s sonra tek retry (code={})", code);
    return retry_once();
  }
  if (code != "network_reset" || attempt_ != 0 || spent > kResetWindowMs) return Next::GiveUp;

  // A reset can strike after the service has received the request, so repeating it without a key
  // could start a second paid AI call.
  if (env_.reset_retry && has_key) {
    if (!permitted()) return Next::GiveUp;
    log::warn("orvek",
              "bağlantı sıfırlandı (network_reset, {} ms) — 4 sn sonra TEK yeniden deneme, ikinci isteğin tavanı 66 sn "
              "bütçenin kalanı (DK5/K09, kapı AÇIK: ORVEK_VISION_RESET_RETRY=1; Idempotency-Key ekli → backend kayıtlı "
              "yanıtı geri okursa ikinci AI çağrısı yok; ilk istek hâlâ AI'dayken / kayıt yoksa ikinci AI çağrısı — "
              "bilinen sınır)",
              spent);
    return retry_once();
  }
  // From here on nothing is retried. The texts only record why, and permitted is asked just to say
  // whether an open switch would have led to a retry.
  const char* why = !env_.reset_retry ? "varsayılan; açmak için ORVEK_VISION_RESET_RETRY=1"
                                      : "ORVEK_VISION_RESET_RETRY=1 ama Idempotency-Key başlığı YOK — başlıksız yeniden "
                                        "deneme ikinci ücretli AI çağrısı olurdu";
  const char* verdict = permitted() ? "kapı açık olsaydı 4 sn sonra yeniden denenirdi"
                                    : "kapı açık olsaydı da yeniden DENENMEZDİ (izleme durdu / yeni ölüm geldi / ısınma)";
  log::warn("orvek",
            "(gözlem) bağlantı sıfırlandı (network_reset, {} ms) — K09 tek yeniden deneme KAPALI ({}); "
            "Idempotency-Key: {}; {} — hata bugünkü gibi döner",
            spent, why, has_key ? "evet" : "YOK", verdict);
  return Next::GiveUp;
}

VisionAttempts::Next VisionAttempts::after_refusal(int status, std::optional<std::uint64_t> retry_after,
                                                  std::string_view body) {
  if (is_challenge(status, body)) {
    // The wait grows with each challenge: one step before the first retry, two before the second.
    const std::int64_t wait_ms = (challenges_ + 1) * kChallengeWaitStepMs;
    const std::int64_t spent = elapsed();
    // The coming wait is added to the time spent, so a retry that would start after the window is
    // not begun. `challenges_ <= 1` allows two.
    if (challenges_ <= 1 && spent + wait_ms <= kChallengeWindowMs && permitted()) {
      ++challenges_;
      log::warn("orvek", "Vercel Security Checkpoint (403 challenge) — {}s bekleyip yeniden denenecek ({}/2)",
                wait_ms / 1000, challenges_);
      if (wait_then_permitted(wait_ms)) return Next::Retry;
      log::info("orvek", "challenge retry iptal — izleme durdu ya da yeni ölüm geldi");
    } else {
      log::info("orvek",
                "challenge retry atlandı — 66 sn bütçesi / deneme hakkı yetmiyor ya da istek artık anlamsız "
                "(deneme={}, geçen={} ms)",
                challenges_, spent);
    }
  }
  // A challenge that was not retried also arrives here; its 403 is not a transient status, so it
  // ends in GiveUp.
  log::info("orvek", "Vision proxy returned {} — body: {}", status, core::cut_utf8(body, kErrorBodyLogBytes));

  // A 504 always qualifies, and a 502 when its body does. A 503 qualifies with no Retry-After or
  // one up to 5; from 6 on the service asks for more patience than this short retry has.
  const bool transient_status = status == 504 || (status == 503 && !(retry_after && *retry_after >= 6)) ||
                                (status == 502 && is_transient_502_body(body));
  if (!transient_status || attempt_ != 0 || elapsed() > kTransientWindowMs || !permitted()) return Next::GiveUp;
  log::warn("orvek", "transient HTTP {} — 4s sonra tek retry", status);
  if (wait_then_permitted(kTransientWaitMs)) {
    attempt_ = 1;
    return Next::Retry;
  }
  log::info("orvek", "transient retry iptal — izleme durdu ya da yeni ölüm geldi");
  return Next::GiveUp;
}

VisionResult VisionAttempts::read_answer(const std::string& body, const std::optional<VisionRoundFacts>& facts) const {
  // The answer repeats the killer and places read on screen: cleaned form only.
  log::info("orvek", "AI raw response ({}B): {}", body.size(),
            ocr::clean_ocr_text(core::cut_utf8(body, kAnswerLogBytes)));
  // Tested before parsing so that a blank body, whitespace included, gets its own error code
  // rather than the invalid JSON one.
  if (core::trim_ascii(body).empty()) {
    return tl::unexpected(AiError{InvalidResponse{"Backend returned empty body", "ai_empty_response"}});
  }
  auto answer = read_round_feedback_json(body);
  // A 2xx answer that cannot be read is final: run returns this error without another attempt.
  if (!answer) return tl::unexpected(parse_vision_response(answer.error().detail, body));
  adjust_vision_answer(*answer, facts);
  log::info("orvek", "AI parsed: round={}, died={}, death_analysis='{}', enemy={}", answer->round, answer->died,
            ocr::clean_ocr_text(core::cut_utf8(answer->death_analysis, kAnalysisLogBytes)),
            ocr::clean_ocr_text(list_text(answer->enemy_analysis)));
  // Affects the log only; a replayed answer is returned like a fresh one.
  if (is_idempotent_replay(body)) {
    log::info("k09", "geri-okuma: backend aynı ölümün kayıtlı yanıtını döndürdü (idempotentReplay=true — ikinci AI "
                     "çağrısı yok)");
  }
  return std::move(*answer);
}

}  // namespace

// Decides whether a 502 is worth repeating. A body that is not a readable error document counts as
// transient. A readable one must name ai_upstream_error, ignoring case and outer spaces, and carry
// an integer upstreamStatus of at least 500: 503 passes, while 429 or the text "503" does not.
bool is_transient_502_body(std::string_view body) {
  const auto document = read_error_response_json(body);
  if (!document) return true;
  if (core::ascii_lower(core::trim_ascii(document->error)) != "ai_upstream_error") return false;
  if (!document->detail || !document->detail->is_object()) return false;
  const auto it = document->detail->find("upstreamStatus");
  if (it == document->detail->end() || !it->is_number_integer()) return false;
  return it->get<std::int64_t>() >= 500;
}

VisionResult send_vision_request(const capture::CaptureFrame& frame, std::string_view token,
                                 const std::optional<VisionRoundFacts>& facts,
                                 const std::optional<std::string>& pattern_context,
                                 const std::optional<UiMatchContext>& match_context,
                                 const std::optional<std::string>& match_id, const VisionCallEnv& env) {
  // Both refusals come before the image is encoded, so a call that cannot be sent costs no
  // encoding work.
  if (token.empty()) return tl::unexpected(AiError{AuthExpired{std::string(kNoTokenMessage)}});
  if (env.endpoint.base_url.empty() || env.endpoint.http == nullptr) return tl::unexpected(service_not_configured());

  const bool warmup = facts && is_warmup(*facts);
  // A survived round goes out as text only. Without facts there is no telling, so the image is
  // sent.
  const bool send_image = !facts || facts->died || warmup;
  VisionBodyInput input;
  if (send_image) {
    auto image = capture::encode_vision_frame(frame);
    if (!image) return tl::unexpected(AiError{Unexpected{image.error().detail, "image_encode_failed"}});
    input.image_base64 = std::move(*image);
  }
  input.facts = facts;
  input.pattern_context = pattern_context;
  input.match_context = match_context;
  input.match_id = match_id;
  input.feedback_english = env.feedback_english;
  input.round_history = env.round_history;
  const core::Json body = build_vision_body(input);

  if (!send_image) log::info("orvek", "Skipping image upload (died=false, survived round) — text-only payload");
  log::info("orvek", "Sending to backend ({} mode): {}", send_image ? "with image" : "text-only",
            vision_body_for_log(body));

  const auto decision = decide_idempotency_key(facts, match_id);
  if (decision.key) {
    log::info("k09", "Idempotency-Key ekli: {} (yeniden denemelerde aynı başlık + aynı gövde)", *decision.key);
  } else if (!decision.missing_reason.empty()) {
    log::info("k09", "Idempotency-Key YOK ({}) — istek başlıksız (backend bugünkü yol)", decision.missing_reason);
  }
  // Created after the encoding and body building, so their time does not count against the retry
  // windows.
  VisionAttempts attempts(env, warmup);
  // The body is turned into text once, so each attempt sends identical bytes under the same key.
  return attempts.run(core::dump_json(body), decision.key, token, facts);
}

}  // namespace orvek::coach
