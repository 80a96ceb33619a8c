#pragma once
// The user notice "match-persistence-failed": a match report that the
// service will not take, or that used up its attempts.

#include <string>
#include <string_view>

#include "core/json.h"

namespace orvek::services {

inline constexpr std::string_view kPersistenceFailedEvent = "match-persistence-failed";
inline constexpr std::string_view kMainWindow = "main";

struct NoticeText {
  std::string title;
  std::string message;
};

/// The texts for a report whose attempt budget ran out. `will_be_revived`
/// tells the user whether the next start tries again; otherwise the message
/// points to support. An empty `support_email` names support without an address.
[[nodiscard]] NoticeText budget_exhausted_notice(bool english, bool will_be_revived, std::string_view support_email);

/// {"matchId", "code", "title", "message"}.
[[nodiscard]] core::Json persistence_failed_payload(std::string_view match_id, std::string_view code,
                                                    const NoticeText& text);

}  // namespace orvek::services
