#pragma once
// Two process-wide records that several screen readers share: the player's
// own user name (read on the agent-select card or the presentation row) and
// the time agent-picking words were last seen.
//
// The name is a player name and so never reaches a log unredacted: whoever
// logs it passes it through clean_ocr_text.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/capture_frame.h"
#include "core/guarded.h"

namespace orvek::ocr {

class AgentScreenMarks {
 public:
  static AgentScreenMarks& instance();

  /// SELF_USER_NAME: one folded, lower-case word of 3 to 16 bytes. Kept
  /// from match to match; only replaced, never emptied.
  core::Guarded<std::optional<std::string>> self_user_name;
  /// PICKING_WORDS_SEEN_AT: process-clock milliseconds, 0 for never.
  std::atomic<std::int64_t> picking_words_seen_at{0};
  /// Calls of capture_self_user_name; the own card is read on every third.
  std::atomic<std::uint32_t> own_card_calls{0};

  void reset_for_test();

 private:
  AgentScreenMarks() = default;
};

/// A copy of SELF_USER_NAME; nothing when none is known or the slot is damaged.
[[nodiscard]] std::optional<std::string> self_user_name();

/// Stores `name` unless the slot already holds it or is damaged. True when
/// it was stored, so the caller writes its own log line (after the lock).
bool store_self_user_name(const std::string& name);

/// PICKING_WORDS_SEEN_AT (acquire); 0 for never.
[[nodiscard]] std::int64_t picking_words_seen_at();
/// Stamps PICKING_WORDS_SEEN_AT with the process clock (release).
void stamp_picking_words_seen();
/// Back to never (the full match reset).
void clear_picking_words_seen();

/// Reads the player's own card on the agent-select screen (every third call)
/// and stores the name it shows in SELF_USER_NAME.
void capture_self_user_name(const capture::CaptureFrame& frame);

}  // namespace orvek::ocr
