/*
 * Turns clock stamps into ages and values into short log text. Ages go through elapsed_between, so
 * a stamp ahead of the clock gives 0 and not a wrapped unsigned number. Excerpts are cut before
 * they are cleaned, so the limit applies to the raw text.
 */
#include "detection/record_helpers.h"

#include <algorithm>

#include "core/clock.h"
#include "core/text.h"
#include "ocr/log_safe_text.h"

namespace orvek::detection {
namespace {

// Counted in bytes by match_text_prefix and in characters by ocr_excerpt: of 80 two-byte letters
// the first keeps 40, the second all 80.
constexpr std::size_t kExcerptLimit = 80;

std::uint64_t monotonic_now() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

/// The first `count` characters; a byte that starts no well-formed sequence counts as one.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    const std::size_t length = core::utf8_sequence_length(text.substr(at));
    // Without the step of one, a malformed byte would hold the position until the count ran out.
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}

}  // namespace

std::optional<std::uint64_t> age_since_ms(std::uint64_t stamp_ms) {
  if (stamp_ms == 0) return std::nullopt;
  return elapsed_between(monotonic_now(), stamp_ms);
}

// Returns an age and not an instant: at now = 1000, the instants 400 and 900 give 600.
std::optional<std::uint64_t> latest_instant_ms(std::span<const std::uint64_t> instants_ms) {
  if (instants_ms.empty()) return std::nullopt;
  const std::uint64_t now = monotonic_now();
  std::uint64_t oldest_age = 0;
  for (const std::uint64_t instant : instants_ms) oldest_age = std::max(oldest_age, elapsed_between(now, instant));
  return oldest_age;
}

std::string int_to_text(std::uint32_t value) { return value == 0 ? std::string("?") : std::to_string(value); }

std::string describe_text_or_none(std::optional<std::string_view> text) {
  if (!text) return "<metin yok>";
  if (text->empty()) return "-";
  std::string out;
  out.reserve(text->size() + 2);
  out += '\'';
  out += *text;
  out += '\'';
  return out;
}

std::string_view text_none_eliminated() noexcept { return "<yok/elendi>"; }

std::string text_or_placeholder(std::optional<std::string_view> text) {
  if (!text) return "?";
  if (text->empty()) return "-";
  return std::string(*text);
}

std::string match_text_prefix(std::string_view text) {
  return ocr::clean_ocr_text(core::cut_utf8(text, kExcerptLimit));
}

std::string ocr_excerpt(std::string_view text) { return ocr::clean_ocr_text(first_characters(text, kExcerptLimit)); }

void push_recent_text(std::vector<std::string>& list, std::string text) {
  // Only the last entry is compared, so A, B, A keeps all three.
  if (!list.empty() && list.back() == text) return;
  list.push_back(std::move(text));
  if (list.size() > kRecentTextCap) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kRecentTextCap));
  }
}

}  // namespace orvek::detection
