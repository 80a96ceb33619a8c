/*
 * Reads the player's own name off the agent-select card and keeps it, with the time picking words
 * were last seen, in one process-wide object behind free functions. A capture goes from region
 * text through the overlay, noise and vocabulary filters to a single extracted name, which is then
 * written under the slot's lock. The picking time is a separate atomic, so neither record waits
 * for the other.
 */
#include "ocr/agent_marks.h"

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/agent_names.h"
#include "ocr/agent_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"

namespace orvek::ocr {

namespace {

// The player's own card under the agent grid.
constexpr double kOwnCardX = 0.43;
constexpr double kOwnCardY = 0.85;
constexpr double kOwnCardW = 0.12;
constexpr double kOwnCardH = 0.10;

bool is_card_vocabulary(std::string_view word) {
  return std::find(AGENT_NAMES.begin(), AGENT_NAMES.end(), word) != AGENT_NAMES.end() ||
         std::find(NON_NAME_WORDS.begin(), NON_NAME_WORDS.end(), word) != NON_NAME_WORDS.end();
}

// Only a card that shows screen vocabulary is the own card; a bare word
// could be any name on screen.
bool shows_card_vocabulary(const std::string& text) {
  // The repair has to run before the split: "kay/o" would otherwise break into "kay" and "o", and
  // neither is in the word lists.
  const std::string t = repair_kay_o(fold_lower(text));
  const std::vector<std::string_view> words = alphanumeric_tokens(t);
  return std::any_of(words.begin(), words.end(), is_card_vocabulary);
}

std::optional<std::string> own_card_name(const std::string& text) {
  if (is_overlay_text(text) || is_dev_noise_text(text)) return std::nullopt;
  if (!shows_card_vocabulary(text)) return std::nullopt;
  return extract_player_name(text);
}

}  // namespace

AgentScreenMarks& AgentScreenMarks::instance() {
  static AgentScreenMarks marks;
  return marks;
}

void AgentScreenMarks::reset_for_test() {
  self_user_name.reset_for_test();
  picking_words_seen_at.store(0);
  own_card_calls.store(0);
}

std::optional<std::string> self_user_name() { return AgentScreenMarks::instance().self_user_name.read(); }

bool store_self_user_name(const std::string& name) {
  auto& slot = AgentScreenMarks::instance().self_user_name;
  // A damaged slot is left alone: the writer gives up for this call.
  if (slot.is_damaged()) return false;
  // Comparing and replacing inside one write call makes them a single step, so of two readers
  // bringing the same new name just one gets true.
  return slot.write([&](std::optional<std::string>& held) {
    if (held == name) return false;
    held = name;
    return true;
  });
}

std::int64_t picking_words_seen_at() {
  return AgentScreenMarks::instance().picking_words_seen_at.load(std::memory_order_acquire);
}

void stamp_picking_words_seen() {
  // 0 stands for never, so a clock reading of 0 is stored as 1.
  const std::int64_t now = std::max<std::int64_t>(core::monotonic_ms(), 1);
  AgentScreenMarks::instance().picking_words_seen_at.store(now, std::memory_order_release);
}

void clear_picking_words_seen() {
  AgentScreenMarks::instance().picking_words_seen_at.store(0, std::memory_order_release);
}

void capture_self_user_name(const capture::CaptureFrame& frame) {
  const std::uint32_t call = AgentScreenMarks::instance().own_card_calls.fetch_add(1, std::memory_order_seq_cst);
  // Calls 0, 3, 6 and so on do the read, counted over all callers together, so the first call
  // after start or reset reads at once.
  if (call % 3 != 0) return;
  const std::optional<std::string> text = ocr_region_text(frame, kOwnCardX, kOwnCardY, kOwnCardW, kOwnCardH, 1);
  if (!text) return;
  const std::optional<std::string> name = own_card_name(*text);
  if (!name) {
    log::debug("ocr-agent", "own-card okundu, ad çıkarılamadı text='{}'", clean_excerpt(*text, 40));
    return;
  }
  // A card read again with the same name stores nothing and so logs nothing.
  if (store_self_user_name(*name)) {
    log::info("ocr-agent", "self-username captured: '{}' (own-card, agent-select)", clean_ocr_text(*name));
  }
}

}  // namespace orvek::ocr
