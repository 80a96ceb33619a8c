/*
 * Checks how an AiError turns into a stable code, a title and a message in Turkish or English, and
 * a log-style description that joins code and message. The kind of error picks the text; within a
 * kind, a code, a delay, a reason or the service's own message can refine it. Messages also take
 * the current time, passed in as a fixed value so that the texts do not depend on the day. The
 * last test covers the reason check that separates fair-use quotas from weekly ones.
 */
#include "coach/ai_error.h"

#include <gtest/gtest.h>

#include <string>

#include "bilingual_cases.h"

namespace orvek::coach {
namespace {

// 2030-01-04T12:00:00Z: far from any day edge, so quota texts are stable.
constexpr std::int64_t kNow = 1'893'758'400'000;

// Some kinds have a fixed code and others carry their own. For the fixed ones the detail must not
// leak into the code: a DNS failure is still "network". A rejection answers with its code string
// and ignores the numeric status, and a rate limit is split by whether it applies per address.
TEST(AiErrorCodeNameTest, EveryKindHasItsCode) {
  struct Case {
    const char* name;
    AiError error;
    const char* expected;
  };
  const Case cases[] = {
      {"auth expired", AuthExpired{"Token expired"}, "auth_expired"},
      {"per-address rate limit", RateLimited{.retry_after_secs = 5, .message = "", .per_address = true},
       "ai_rate_limit_ip"},
      {"daily rate limit", RateLimited{.retry_after_secs = 5, .message = "", .per_address = false},
       "ai_rate_limit_daily"},
      {"unavailable carries its code", Unavailable{"", "ai_upstream_error"}, "ai_upstream_error"},
      {"invalid response carries its code", InvalidResponse{"", "ai_invalid_json"}, "ai_invalid_json"},
      {"network, whatever the detail", Network{"dns error: no such host"}, "network"},
      {"timeout", Timeout{"operation timed out"}, "timeout"},
      {"quota", QuotaExceeded{.used = 3, .limit = 3, .message = "x", .resets_at = {}, .reason = "fair_use"},
       "quota_exceeded"},
      {"rejected carries its code, not its status", Rejected{"", "http_413", 413}, "http_413"},
      {"unexpected carries its code", Unexpected{"", "client_build_failed"}, "client_build_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ai_error_code_name(c.error), c.expected);
  }
}

// Two kinds have more than one title: the rate limit depends on the per-address flag, the quota on
// its reason.
TEST(AiErrorTitleTest, EveryKindInBothLanguages) {
  // Each row gives the expected Turkish text first, then the English one. " FAIR_USE " has blanks
  // and capitals on purpose, to show that the title uses the tolerant reason check. An unknown
  // reason and a missing one both fall back to the weekly title.
  const BilingualCase cases[] = {
      {"auth expired", AuthExpired{}, "Oturum Sona Erdi", "Session Expired"},
      {"per-address rate limit", RateLimited{.retry_after_secs = {}, .message = "", .per_address = true},
       "Çok Fazla İstek", "Too Many Requests"},
      {"daily rate limit", RateLimited{.retry_after_secs = {}, .message = "", .per_address = false},
       "Günlük Limit Doldu", "Daily Limit Reached"},
      {"unavailable", Unavailable{"", "vercel_challenge"}, "ORVEK Geçici Olarak Erişilemez",
       "ORVEK Temporarily Unavailable"},
      {"invalid response", InvalidResponse{}, "Geçersiz Yanıt", "Invalid Response"},
      {"network", Network{}, "Bağlantı Sorunu", "Connection Problem"},
      {"timeout", Timeout{}, "Yanıt Gecikti", "Response Delayed"},
      {"quota, fair use",
       QuotaExceeded{.used = {}, .limit = {}, .message = "", .resets_at = {}, .reason = " FAIR_USE "},
       "Aylık Adil Kullanım Sınırı Doldu", "Monthly Fair-Use Limit Reached"},
      {"quota, another reason",
       QuotaExceeded{.used = {}, .limit = {}, .message = "", .resets_at = {}, .reason = "weekly"},
       "Haftalık Hakkın Doldu", "Weekly Limit Reached"},
      {"quota, no reason", QuotaExceeded{}, "Haftalık Hakkın Doldu", "Weekly Limit Reached"},
      {"rejected", Rejected{"", "score_missing", 422}, "İstek Reddedildi", "Request Rejected"},
      {"unexpected", Unexpected{}, "Bilinmeyen Hata", "Unexpected Error"},
  };
  // The helper supplies the language flag, so each row is checked with both of its texts.
  expect_in_both_languages(cases, [](const AiError& e, bool english) { return ai_error_title(e, english); });
}

// Service text is in the service's own language, so where it is used at all, it replaces the
// Turkish message only; the English side keeps its built-in wording.
TEST(AiErrorMessageTest, EveryKindInBothLanguages) {
  const char* const kChallenge =
      "Sunucunun otomatik koruması isteği geçici olarak engelledi. Birkaç dakika içinde kendiliğinden düzelir.";
  // Shared by several rows: every unavailable error gives this text, except a challenge that
  // brings a text of its own.
  const char* const kUnreachableTr =
      "AI servisine ulaşılamadı; bu round için analiz alınamadı. Bir sonraki round'da tekrar denenecek.";
  const char* const kUnreachableEn =
      "Can't reach the AI service; no analysis for this round. It will try again next round.";
  // The per-address rows fix the order of choice in Turkish: the service message, then the delay,
  // then the general text. A delay of 0 must show as "0 saniye", so the code has to ask whether a
  // delay is present, not whether it is nonzero. The daily limit ignores its 60 s delay, because
  // it names a fixed reset hour instead. For a rejection the code invalid_score selects the score
  // text, and the message it carries is not shown.
  const BilingualCase cases[] = {
      {"auth expired, no service message", AuthExpired{}, "Lütfen tekrar giriş yapın.", "Please sign in again."},
      {"auth expired, our own message shows in Turkish only", AuthExpired{"No auth token provided"},
       "No auth token provided", "Please sign in again."},
      {"per-address, no delay", RateLimited{.retry_after_secs = {}, .message = "", .per_address = true},
       "Çok fazla istek. Birkaç saniye sonra tekrar dene.", "Too many requests. Try again in a few seconds."},
      {"per-address, 37 s", RateLimited{.retry_after_secs = 37, .message = "", .per_address = true},
       "Çok hızlı istek attın. 37 saniye sonra tekrar dene.",
       "You're sending requests too fast. Try again in 37 seconds."},
      {"per-address, a delay of 0 is still a delay",
       RateLimited{.retry_after_secs = 0, .message = "", .per_address = true},
       "Çok hızlı istek attın. 0 saniye sonra tekrar dene.",
       "You're sending requests too fast. Try again in 0 seconds."},
      {"per-address, service message beats the delay in Turkish",
       RateLimited{.retry_after_secs = 37, .message = "Yavaşla.", .per_address = true}, "Yavaşla.",
       "You're sending requests too fast. Try again in 37 seconds."},
      {"daily", RateLimited{.retry_after_secs = 60, .message = "", .per_address = false},
       "Bugünkü ücretsiz analiz limitin doldu. Limit her gün 03:00'te (TSİ) yenilenir.",
       "You've reached today's free analysis limit. It resets daily at 00:00 UTC."},
      {"daily, service message",
       RateLimited{.retry_after_secs = {}, .message = "Günlük hakkın bitti.", .per_address = false},
       "Günlük hakkın bitti.", "You've reached today's free analysis limit. It resets daily at 00:00 UTC."},
      {"challenge shows its text in Turkish only", Unavailable{kChallenge, "vercel_challenge"}, kChallenge,
       kUnreachableEn},
      {"challenge without a text falls back", Unavailable{"", "vercel_challenge"}, kUnreachableTr, kUnreachableEn},
      {"unavailable ignores the service message", Unavailable{"Model down", "ai_unavailable"}, kUnreachableTr,
       kUnreachableEn},
      {"invalid response", InvalidResponse{"Failed to parse", "ai_invalid_json"},
       "AI geçersiz bir yanıt döndürdü. Bir sonraki round'da tekrar denenecek.",
       "The AI returned an invalid response. It will retry next round."},
      {"network", Network{"connection refused"}, "Bağlantı sorunu — internet bağlantını kontrol et.",
       "Connection problem — check your internet connection."},
      {"timeout", Timeout{"timed out"}, "AI yanıt vermek için çok uzun sürdü. Bir sonraki round'da tekrar denenecek.",
       "The AI took too long to respond. It will retry next round."},
      {"rejected, score code", Rejected{"bad score", "invalid_score", 422},
       "Maç skoru okunamadığı için rapor sunucuya kaydedilemedi.",
       "The match score could not be read, so the report was not saved."},
      {"rejected, other code", Rejected{"too big", "http_413", 413},
       "Sunucu isteği geçersiz buldu; bu analiz alınamadı.",
       "The server rejected the request; this analysis could not be completed."},
      {"unexpected, no message", Unexpected{"", "http_418"}, "Beklenmeyen bir hata oluştu.", "Something went wrong."},
      {"unexpected, technical text shows in Turkish", Unexpected{"HTTP client build failed: x", "client_build_failed"},
       "HTTP client build failed: x", "Something went wrong."},
      {"quota, weekly, no reset day", QuotaExceeded{}, "Ücretsiz hesabının haftalık maç analizi hakkı doldu.",
       "You've used up your free weekly match analyses."},
  };
  // The time matters only for a quota that has a reset day. The quota row here has none, so its
  // text ends without a date.
  expect_in_both_languages(cases, [](const AiError& e, bool english) { return ai_error_message(e, english, kNow); });
}

// The description uses the same message as the user sees, in the requested language, so the same
// rules about service text apply.
TEST(AiErrorDescribeTest, CodeInBracketsThenTheMessage) {
  EXPECT_EQ(describe_ai_error(RateLimited{.retry_after_secs = 4, .message = "", .per_address = true}, true),
            "[ai_rate_limit_ip] You're sending requests too fast. Try again in 4 seconds.");
  // With Turkish requested, the carried text "boom" becomes the message; in English the general
  // wording would stand there.
  EXPECT_EQ(describe_ai_error(Unexpected{"boom", "client_build_failed"}, false), "[client_build_failed] boom");
  // The raw detail "dns error" is dropped here too: a network error is described by its code and
  // the fixed text.
  EXPECT_EQ(describe_ai_error(Network{"dns error"}, false),
            "[network] Bağlantı sorunu — internet bağlantını kontrol et.");
}

// The whole reason must equal fair_use once outer blanks are trimmed, and letters are folded in
// ASCII only. Trimming covers Unicode blanks such as U+00A0 and U+3000, but a blank inside the
// word still breaks the match.
TEST(FairUseReasonTest, TrimmedAndAsciiCaseInsensitive) {
  struct Case {
    const char* name;
    // Optional because the service may send no reason at all; absent and empty are different
    // inputs that both answer false.
    std::optional<std::string> reason;
    bool expected;
  };
  // The dotted capital I (U+0130) guards against a locale-aware or Unicode case fold that could
  // turn it into a plain i. The last row is eight letters plus a lone lead byte, nine bytes in
  // all, and text that is not valid UTF-8 must be refused rather than cut down to its readable
  // part.
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"exact", "fair_use", true},
      {"upper case", "FAIR_USE", true},
      {"surrounding blanks", " \tFair_Use\n", true},
      {"Unicode blanks", "\u00A0fair_use\u3000", true},
      {"empty", "", false},
      {"hyphen", "fair-use", false},
      {"longer word", "fair_use_extended", false},
      {"inner blank", "fair _use", false},
      {"dotted capital I is not ASCII", "FA\u0130R_USE", false},
      {"not UTF-8", std::string("fair_use\xC3", 9), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_fair_use_reason(c.reason), c.expected);
  }
}

}  // namespace
}  // namespace orvek::coach
