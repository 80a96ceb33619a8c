#pragma once
// The lock-in and picking words of the agent-select screen. Both matchers
// are pure text tests except that a picking-word hit stamps
// PICKING_WORDS_SEEN_AT (agent_marks.h).

#include <string_view>

namespace orvek::ocr {

/// The lock-in button or its notice ("lock in", "locked in", "kilitle"; run
/// together as "lockedin", or "lockin" beside a digit of the countdown, since
/// "blocking" holds "lockin" too). Pass lower-case text.
[[nodiscard]] bool match_lock_in_words(std::string_view text);

/// Another player picking or locking in ("seçiyor", "picking", …), in any
/// case; a hit stamps PICKING_WORDS_SEEN_AT.
bool match_picking_words(std::string_view text);

/// The pure part of match_picking_words, for lower-case, folded text.
[[nodiscard]] bool holds_picking_word(std::string_view folded);

}  // namespace orvek::ocr
