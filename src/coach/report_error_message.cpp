/*
 * Chooses the text a player sees when a match report fails. The kind of error picks a pair of
 * texts, the queued flag picks the lost or the waiting one, and the language flag picks Turkish or
 * English. Error kinds without a report wording of their own go to the general ai_error_message.
 */
#include <array>
#include <string_view>

#include "coach/ai_error.h"
#include "coach/ai_error_texts.h"

namespace orvek::coach {

namespace {

using detail::Bilingual;

// Each failure has one text for a report that is lost and one for a report
// that waits in the pending queue to be sent again.
struct ReportTexts {
  Bilingual dropped;
  Bilingual queued;

  [[nodiscard]] std::string in(bool queued_report, bool english) const {
    return (queued_report ? queued : dropped).in(english);
  }
};

// Order matters: the lost text comes first and the waiting one second, with Turkish before English
// inside each. Both members are Bilingual, so a swapped pair would still compile.
constexpr ReportTexts kAiDidNotAnswer{
    {"AI şu an yanıt vermedi; maç raporu bu sefer oluşturulamadı.",
     "The AI didn't respond right now; the match report couldn't be created this time."},
    {"AI şu an yanıt vermedi; maç raporun sırada, uygulama açık kaldığı sürece otomatik yeniden denenecek.",
     "The AI didn't respond right now; your match report is queued and will be retried automatically while the app "
     "stays open."},
};
constexpr ReportTexts kServiceUnreachable{
    {"ORVEK sunucusuna şu an ulaşılamadı; maç raporu bu sefer oluşturulamadı.",
     "Couldn't reach ORVEK right now; the match report could not be created this time."},
    {"ORVEK sunucusuna şu an ulaşılamadı; maç raporun sırada, uygulama açık kaldığı sürece otomatik yeniden "
     "gönderilecek.",
     "Couldn't reach ORVEK right now; your match report is queued and will be resent automatically while the app "
     "stays open."},
};
// For an answer that arrived but could not be used, unlike kTooSlow, where none came in time.
constexpr ReportTexts kUnreadableAnswer{
    {"Sunucu maç raporu için geçersiz bir yanıt döndürdü; rapor kaydedilemedi.",
     "The server returned an invalid response for the match report; the report could not be saved."},
    {"Sunucunun yanıtı okunamadı; maç raporun sırada, uygulama açık kaldığı sürece yeniden denenecek.",
     "The server's response couldn't be read; your match report is queued and will be retried while the app stays "
     "open."},
};
constexpr ReportTexts kTooSlow{
    {"ORVEK sunucusu zamanında yanıt vermedi; maç raporu bu sefer alınamadı.",
     "ORVEK didn't respond in time; the match report couldn't be retrieved this time."},
    {"ORVEK sunucusu zamanında yanıt vermedi; maç raporun sırada, uygulama açık kaldığı sürece otomatik yeniden "
     "gönderilecek.",
     "ORVEK didn't respond in time; your match report is queued and will be resent automatically while the app stays "
     "open."},
};

// The service's codes for an AI model behind it that failed, as opposed to
// the service itself being out of reach.
constexpr std::array<std::string_view, 3> kAiSideCodes{"ai_timeout", "ai_unavailable", "ai_upstream_error"};

// Compares whole codes, case included; an Unavailable with another code, or an empty one, counts
// as the service being out of reach.
bool is_ai_side(const Unavailable& error) {
  for (const std::string_view code : kAiSideCodes) {
    if (error.code == code) return true;
  }
  return false;
}

std::string unavailable_report_message(const Unavailable& error, bool queued, bool english) {
  // The AI-side codes are tested first, so such an error keeps its own wording even if it also
  // carries challenge text.
  if (is_ai_side(error)) return kAiDidNotAnswer.in(queued, english);
  // The challenge explanation is Turkish text, so English readers get ours.
  if (!english && detail::carries_challenge_text(error)) return error.message;
  return kServiceUnreachable.in(queued, english);
}

}  // namespace

// `queued` tells whether the report waits for another send; it changes the wording and queues
// nothing itself.
std::string match_report_error_message(const AiError& error, bool queued, bool english) {
  if (const auto* unavailable = std::get_if<Unavailable>(&error)) {
    return unavailable_report_message(*unavailable, queued, english);
  }
  if (std::holds_alternative<InvalidResponse>(error)) return kUnreadableAnswer.in(queued, english);
  if (std::holds_alternative<Timeout>(error)) return kTooSlow.in(queued, english);
  // The remaining kinds get the same text whether the report is queued or not.
  return ai_error_message(error, english);
}

}  // namespace orvek::coach
