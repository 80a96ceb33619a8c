/*
 * Turns a failed service call into the code, title and message a player sees. Code and message
 * visit the variant with one handler per alternative, so a new alternative does not compile until
 * it has both; the title is looked up by the variant's index, with two exceptions chosen from the
 * error's fields. Several kinds prefer the service's text in Turkish output, while others always
 * use fixed wording. The quota message is the only one that is given a time.
 */
#include "coach/ai_error.h"

#include <fmt/format.h>

#include <array>

#include "coach/ai_error_texts.h"
#include "coach/quota_message.h"
#include "core/clock.h"
#include "services/env_reader.h"

namespace orvek::coach {

namespace {

using detail::Bilingual;
using detail::Overloaded;

// Turkish shows the service's own wording where it sent one (the service
// writes Turkish); English always uses ours.
std::string service_text_or(const std::string& service_message, const Bilingual& ours, bool english) {
  if (!english && !service_message.empty()) return service_message;
  return ours.in(english);
}

// One title per alternative, in the variant's order; the two kinds that have
// two titles pick the other one in title_of.
constexpr auto kTitles = std::to_array<Bilingual>({
    {"Oturum Sona Erdi", "Session Expired"},
    {"Çok Fazla İstek", "Too Many Requests"},
    {"ORVEK Geçici Olarak Erişilemez", "ORVEK Temporarily Unavailable"},
    {"Geçersiz Yanıt", "Invalid Response"},
    {"Bağlantı Sorunu", "Connection Problem"},
    {"Yanıt Gecikti", "Response Delayed"},
    {"Haftalık Hakkın Doldu", "Weekly Limit Reached"},
    {"İstek Reddedildi", "Request Rejected"},
    {"Bilinmeyen Hata", "Unexpected Error"},
});
// Checks the count only: swapping two alternatives or two rows would still compile and put titles
// on the wrong errors.
static_assert(kTitles.size() == std::variant_size_v<AiError>);
constexpr Bilingual kDailyLimitTitle{"Günlük Limit Doldu", "Daily Limit Reached"};
constexpr Bilingual kFairUseTitle{"Aylık Adil Kullanım Sınırı Doldu", "Monthly Fair-Use Limit Reached"};

// The exceptions are tested first, because the table has one row per index. A QuotaExceeded has
// index 6 and reads `Weekly Limit Reached` unless its reason marks fair use; a RateLimited has
// index 1 and keeps that row only when per_address is set.
Bilingual title_of(const AiError& error) {
  if (const auto* e = std::get_if<RateLimited>(&error); e != nullptr && !e->per_address) return kDailyLimitTitle;
  if (const auto* e = std::get_if<QuotaExceeded>(&error); e != nullptr && is_fair_use_reason(e->reason)) {
    return kFairUseTitle;
  }
  return kTitles[error.index()];
}

std::string rate_limit_message(const RateLimited& e, bool english) {
  if (!e.per_address) {
    // Both wordings name the same moment, since Turkish time is three hours ahead of UTC.
    // retry_after_secs plays no part in the daily case.
    return service_text_or(e.message,
                           {"Bugünkü ücretsiz analiz limitin doldu. Limit her gün 03:00'te (TSİ) yenilenir.",
                            "You've reached today's free analysis limit. It resets daily at 00:00 UTC."},
                           english);
  }
  // In Turkish the service's text wins even over a known delay.
  if (!english && !e.message.empty()) return e.message;
  // A present delay selects the counted wording, even when it is 0.
  if (!e.retry_after_secs) {
    return Bilingual{"Çok fazla istek. Birkaç saniye sonra tekrar dene.",
                     "Too many requests. Try again in a few seconds."}
        .in(english);
  }
  return english ? fmt::format("You're sending requests too fast. Try again in {} seconds.", *e.retry_after_secs)
                 : fmt::format("Çok hızlı istek attın. {} saniye sonra tekrar dene.", *e.retry_after_secs);
}

std::string unavailable_message(const Unavailable& e, bool english) {
  // Needs the challenge code as well as a text; a message under another code is replaced by the
  // fixed wording, also in Turkish.
  if (!english && detail::carries_challenge_text(e)) return e.message;
  return Bilingual{"AI servisine ulaşılamadı; bu round için analiz alınamadı. Bir sonraki round'da tekrar denenecek.",
                   "Can't reach the AI service; no analysis for this round. It will try again next round."}
      .in(english);
}

std::string rejected_message(const Rejected& e, bool english) {
  // A case-sensitive search anywhere in the code, so `invalid_score` matches and `SCORE` does not.
  // The error's message and status are not used.
  if (e.code.find("score") != std::string::npos) {
    return Bilingual{"Maç skoru okunamadığı için rapor sunucuya kaydedilemedi.",
                     "The match score could not be read, so the report was not saved."}
        .in(english);
  }
  return Bilingual{"Sunucu isteği geçersiz buldu; bu analiz alınamadı.",
                   "The server rejected the request; this analysis could not be completed."}
      .in(english);
}

}  // namespace

// Kinds that carry a code return it unchanged, even when it is empty.
std::string ai_error_code_name(const AiError& error) {
  return std::visit(
      Overloaded{
          [](const AuthExpired&) { return std::string("auth_expired"); },
          [](const RateLimited& e) { return std::string(e.per_address ? "ai_rate_limit_ip" : "ai_rate_limit_daily"); },
          [](const Unavailable& e) { return e.code; },
          [](const InvalidResponse& e) { return e.code; },
          [](const Network&) { return std::string("network"); },
          [](const Timeout&) { return std::string("timeout"); },
          [](const QuotaExceeded&) { return std::string("quota_exceeded"); },
          [](const Rejected& e) { return e.code; },
          [](const Unexpected& e) { return e.code; },
      },
      error);
}

std::string ai_error_title(const AiError& error, bool english) { return title_of(error).in(english); }

std::string ai_error_message(const AiError& error, bool english, std::optional<std::int64_t> now_unix_ms) {
  return std::visit(
      Overloaded{
          [&](const AuthExpired& e) {
            return service_text_or(e.message, {"Lütfen tekrar giriş yapın.", "Please sign in again."}, english);
          },
          [&](const RateLimited& e) { return rate_limit_message(e, english); },
          [&](const Unavailable& e) { return unavailable_message(e, english); },
          [&](const InvalidResponse&) {
            // The error's own message is left out in both languages, as are the detail texts of
            // the network and timeout errors below.
            return Bilingual{"AI geçersiz bir yanıt döndürdü. Bir sonraki round'da tekrar denenecek.",
                             "The AI returned an invalid response. It will retry next round."}
                .in(english);
          },
          [&](const Network&) {
            return Bilingual{"Bağlantı sorunu — internet bağlantını kontrol et.",
                             "Connection problem — check your internet connection."}
                .in(english);
          },
          [&](const Timeout&) {
            return Bilingual{"AI yanıt vermek için çok uzun sürdü. Bir sonraki round'da tekrar denenecek.",
                             "The AI took too long to respond. It will retry next round."}
                .in(english);
          },
          [&](const QuotaExceeded& e) {
            // The wall clock is read only here and only when the caller gave no time, so a caller
            // can fix the moment the text counts from.
            return quota_message(e, english, now_unix_ms ? *now_unix_ms : core::wall_clock_ms());
          },
          [&](const Rejected& e) { return rejected_message(e, english); },
          [&](const Unexpected& e) {
            return service_text_or(e.message, {"Beklenmeyen bir hata oluştu.", "Something went wrong."}, english);
          },
      },
      error);
}

std::string describe_ai_error(const AiError& error, bool english) {
  return fmt::format("[{}] {}", ai_error_code_name(error), ai_error_message(error, english));
}

// Compares without regard to ASCII case after trimming: ` Fair_Use ` matches, while `fair-use` has
// the right length but fails at index 4. An absent reason is not fair use.
bool is_fair_use_reason(const std::optional<std::string>& reason) {
  if (!reason) return false;
  // Bytes that are not UTF-8 are not white space, so such a text never trims to the marker.
  if (!services::is_valid_utf8(*reason)) return false;
  const std::string_view trimmed = services::trim_white_space(*reason);
  constexpr std::string_view kFairUse = "fair_use";
  // Equal length keeps kFairUse[i] in range below and rules out longer texts that merely begin
  // with the marker.
  if (trimmed.size() != kFairUse.size()) return false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFairUse[i]) return false;
  }
  return true;
}

}  // namespace orvek::coach
