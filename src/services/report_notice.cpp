/*
 * Builds the user notice for a report that could not be saved, in English or Turkish. The texts
 * sit in one constant table per language, and the give-up message is put together around a support
 * address. The result then goes into the JSON payload that the caller sends to the window.
 */
#include "services/report_notice.h"

#include <fmt/format.h>

namespace orvek::services {

namespace {

// The give-up sentence is split in two because the address stands at a different place in each
// language: English ends after it, Turkish goes on with a verb.
struct NoticeTexts {
  std::string_view title;
  std::string_view will_be_revived;
  std::string_view give_up_before_address;
  std::string_view give_up_after_address;
  std::string_view support_without_address;
};

constexpr NoticeTexts kEnglish{
    "Match Report Not Saved",
    "A match report could not be saved to the server after repeated attempts. ORVEK will retry saving it "
    "automatically the next time it starts or when you start watching.",
    "A match report could not be saved to the server after repeated attempts and won't be retried automatically; "
    "if this keeps happening, contact ",
    ".",
    "ORVEK support",
};

constexpr NoticeTexts kTurkish{
    "Maç Raporu Kaydedilemedi",
    "Bir maç raporu tekrar tekrar denenmesine rağmen sunucuya kaydedilemedi. ORVEK'i bir sonraki açışında ya da "
    "izlemeyi başlattığında kayıt otomatik yeniden denenecek.",
    "Bir maç raporu tekrar tekrar denenmesine rağmen sunucuya kaydedilemedi ve otomatik yeniden denenmeyecek; "
    "sorun sürerse ",
    " adresine yaz.",
    "ORVEK destek",
};

}  // namespace

NoticeText budget_exhausted_notice(bool english, bool will_be_revived, std::string_view support_email) {
  const NoticeTexts& texts = english ? kEnglish : kTurkish;
  // A report that comes back by itself needs no support contact, so the address is not used here.
  if (will_be_revived) return {std::string(texts.title), std::string(texts.will_be_revived)};
  const std::string_view address = support_email.empty() ? texts.support_without_address : support_email;
  return {std::string(texts.title),
          fmt::format("{}{}{}", texts.give_up_before_address, address, texts.give_up_after_address)};
}

core::Json persistence_failed_payload(std::string_view match_id, std::string_view code, const NoticeText& text) {
  return core::Json{{"matchId", match_id}, {"code", code}, {"title", text.title}, {"message", text.message}};
}

}  // namespace orvek::services
