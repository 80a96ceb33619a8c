/*
 * Pins the exact Turkish and English sentence that match_report_error_message gives for an error,
 * depending on its kind, its code and whether the report is queued for another try. Rows of input
 * and expected text go through check(), which asks for both languages. Timeouts, unreadable
 * answers and unreachable services have a dropped and a queued wording, while rejected scores,
 * network, login and quota errors show a general user message. The quota sentence also depends on
 * the program clock, so that test sets the date first.
 */
#include <gtest/gtest.h>

#include "coach/ai_error.h"
#include "core/test_clock.h"

namespace orvek::coach {
namespace {

// Serves as both the error's message and the expected Turkish output, so the challenge rows prove
// that the text passes through unchanged.
constexpr const char* kChallenge =
    "Sunucunun otomatik koruması isteği geçici olarak engelledi. Birkaç dakika içinde kendiliğinden düzelir.";

// The queued flag is an input like the error: it picks between "could not be created" and "will be
// resent" where the error kind has both wordings.
struct Case {
  const char* name;
  AiError error;
  bool queued;
  const char* turkish;
  const char* english;
};

// The last argument selects the language, false for Turkish and true for English. The row name
// goes into the trace because all rows fail on the same two lines.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(match_report_error_message(c.error, c.queued, false), c.turkish);
  EXPECT_EQ(match_report_error_message(c.error, c.queued, true), c.english);
}

TEST(MatchReportErrorMessageTest, AiSideFailuresSayTheAiDidNotAnswer) {
  // These three codes move an Unavailable error from the "couldn't reach ORVEK" wording to the "AI
  // didn't respond" wording. The same type with http_503 keeps the unreachable wording in the
  // table below.
  for (const char* code : {"ai_timeout", "ai_unavailable", "ai_upstream_error"}) {
    SCOPED_TRACE(code);
    // The error carries its own message here and a blank one in the queued row; neither shows up
    // in the expected text, since the code alone decides.
    check({"dropped", Unavailable{"Model meşgul", code}, false,
           "AI şu an yanıt vermedi; maç raporu bu sefer oluşturulamadı.",
           "The AI didn't respond right now; the match report couldn't be created this time."});
    check({"queued", Unavailable{"", code}, true,
           "AI şu an yanıt vermedi; maç raporun sırada, uygulama açık kaldığı sürece otomatik yeniden denenecek.",
           "The AI didn't respond right now; your match report is queued and will be retried automatically while the "
           "app stays open."});
  }
}

TEST(MatchReportErrorMessageTest, EachKindQueuedOrNot) {
  const char* const kUnreachableDroppedTr = "ORVEK sunucusuna şu an ulaşılamadı; maç raporu bu sefer oluşturulamadı.";
  const char* const kUnreachableDroppedEn =
      "Couldn't reach ORVEK right now; the match report could not be created this time.";
  const char* const kUnreachableQueuedTr =
      "ORVEK sunucusuna şu an ulaşılamadı; maç raporun sırada, uygulama açık kaldığı sürece otomatik yeniden "
      "gönderilecek.";
  const char* const kUnreachableQueuedEn =
      "Couldn't reach ORVEK right now; your match report is queued and will be resent automatically while the app "
      "stays open.";
  // A challenge that has a text shows it in Turkish whether queued or not. English ignores that
  // text and uses the unreachable wording, which still follows the queued flag. With a blank text,
  // Turkish falls back to the unreachable wording too.
  const Case cases[] = {
      {"service down, dropped", Unavailable{"", "http_503"}, false, kUnreachableDroppedTr, kUnreachableDroppedEn},
      {"service down, queued", Unavailable{"", "http_503"}, true, kUnreachableQueuedTr, kUnreachableQueuedEn},
      {"challenge shows its text in Turkish only, dropped", Unavailable{kChallenge, "vercel_challenge"}, false,
       kChallenge, kUnreachableDroppedEn},
      {"challenge shows its text in Turkish only, queued", Unavailable{kChallenge, "vercel_challenge"}, true,
       kChallenge, kUnreachableQueuedEn},
      {"challenge without a text is an unreachable service", Unavailable{"", "vercel_challenge"}, true,
       kUnreachableQueuedTr, kUnreachableQueuedEn},
      {"invalid answer, dropped", InvalidResponse{"", "ai_invalid_json"}, false,
       "Sunucu maç raporu için geçersiz bir yanıt döndürdü; rapor kaydedilemedi.",
       "The server returned an invalid response for the match report; the report could not be saved."},
      {"invalid answer, queued", InvalidResponse{"", "ai_empty_response"}, true,
       "Sunucunun yanıtı okunamadı; maç raporun sırada, uygulama açık kaldığı sürece yeniden denenecek.",
       "The server's response couldn't be read; your match report is queued and will be retried while the app "
       "stays open."},
      {"timeout, dropped", Timeout{"timed out"}, false,
       "ORVEK sunucusu zamanında yanıt vermedi; maç raporu bu sefer alınamadı.",
       "ORVEK didn't respond in time; the match report couldn't be retrieved this time."},
      {"timeout, queued", Timeout{"timed out"}, true,
       "ORVEK sunucusu zamanında yanıt vermedi; maç raporun sırada, uygulama açık kaldığı sürece otomatik yeniden "
       "gönderilecek.",
       "ORVEK didn't respond in time; your match report is queued and will be resent automatically while the app "
       "stays open."},
      {"rejected score falls to the user message", Rejected{"", "score_unreadable", 422}, true,
       "Maç skoru okunamadığı için rapor sunucuya kaydedilemedi.",
       "The match score could not be read, so the report was not saved."},
      {"no rounds falls to the user message", Unexpected{"No rounds to report", "no_rounds"}, false,
       "No rounds to report", "Something went wrong."},
      {"network falls to the user message", Network{"connection reset"}, true,
       "Bağlantı sorunu — internet bağlantını kontrol et.", "Connection problem — check your internet connection."},
      {"auth falls to the user message", AuthExpired{}, false, "Lütfen tekrar giriş yapın.", "Please sign in again."},
  };
  for (const Case& c : cases) check(c);
}

TEST(MatchReportErrorMessageTest, QuotaFallsToTheUserMessageOnTheProgramClock) {
  core::ScopedTestClock clock;
  // The jump is relative, so subtracting the current time lands on the fixed instant wherever the
  // clock started. From 4 January at noon to 6 January the sentence says 2 days.
  clock->jump_wall(std::chrono::milliseconds(1'893'758'400'000 - core::wall_clock_ms()));  // 2030-01-04T12:00Z
  const AiError error = QuotaExceeded{.used = 3, .limit = 3, .message = "", .resets_at = "2030-01-06", .reason = {}};
  // Queued is true here and false in the Turkish check below, yet neither sentence mentions a
  // retry: quota errors ignore the flag.
  EXPECT_EQ(match_report_error_message(error, true, true),
            "You've used up your free weekly match analyses. Your quota renews in 2 days.");
  EXPECT_EQ(match_report_error_message(error, false, false),
            "Ücretsiz hesabının haftalık maç analizi hakkı doldu. Hakkın 2 gün sonra yenilenir.");
}

}  // namespace
}  // namespace orvek::coach
