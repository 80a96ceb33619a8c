#pragma once
// The message for a used-up analysis allowance, with the day it renews.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coach/ai_error.h"

namespace orvek::coach {

/// Whole UTC days from `now_unix_ms` to the date at the start of `resets_at`
/// ("YYYY-MM-DD…", each part a signed decimal). nullopt when the text is
/// shorter than 10 bytes, its byte 10 is inside a character, a part is
/// missing or not a number, or the clock reads 0 or less (before 1970: the
/// program clock reports that as 0).
[[nodiscard]] std::optional<std::int64_t> renewal_days_ahead(std::string_view resets_at, std::int64_t now_unix_ms);

/// The full quota message: the paid tier's monthly fair-use wording when the
/// reason says so, else the free weekly one; the renewal day is named only
/// when it is 1 to 7 days ahead.
[[nodiscard]] std::string quota_message(const QuotaExceeded& error, bool english, std::int64_t now_unix_ms);

}  // namespace orvek::coach
