#pragma once
// Recognised text in the callout log lines: cut to a fixed number of
// characters and passed through the character-by-character log-safe form,
// so a player name the engine mixed into the location line never reaches a
// log file. That form keeps the callout vocabulary readable, which the
// word-by-word form would turn into codes.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek::screens {

inline constexpr std::size_t kCalloutLogChars = 40;

/// At most `max_chars` characters of `text`, in the log-safe form.
[[nodiscard]] std::string callout_for_log(std::string_view text, std::size_t max_chars = kCalloutLogChars);

}  // namespace orvek::screens
