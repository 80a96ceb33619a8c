/*
 * Walks UTF-8 text one character at a time and builds the counting, trimming, splitting and case
 * tools on that step. Decoding goes through `decode_one`, which consumes at least one byte even on
 * bad input, so every loop that advances by `bytes` ends. Encoding goes through `append_utf8`. ICU
 * answers for characters past ASCII, while ASCII takes short cuts with the same result. Functions
 * that return a `string_view` point into the caller's buffer, which must outlive the result.
 */
#include "ocr/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvek::ocr {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Strict RFC 3629 decoding: no overlong forms, no surrogates, nothing past
// U+10FFFF. Anything else is one stray byte.
DecodedChar decode_one(std::string_view text, std::size_t at) noexcept {
  // `at` must be below `text.size()`; the loop conditions of the callers guarantee it.
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. A smaller result is an overlong form: C0 80
  // gives 0, below 0x80, and is refused.
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  // A sequence cut off by the end of the text gives up only its lead byte; the bytes after it are
  // then decoded on their own.
  if (at + length > text.size()) return {kReplacement, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(b)) return {kReplacement, 1, false};
    // Each continuation byte adds six bits. For C4 B1 the lead leaves 4, and (4 << 6) | 0x31 gives
    // 0x131, "ı".
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
  return {cp, static_cast<std::uint8_t>(length), true};
}

// Stray bytes enter the ICU string as U+FFFD, so text that passes through here comes back as valid
// UTF-8 but not byte for byte.
icu::UnicodeString to_icu(std::string_view text) {
  icu::UnicodeString out;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar c = decode_one(text, at);
    out.append(static_cast<UChar32>(c.cp));
    at += c.bytes;
  }
  return out;
}

bool is_ascii(std::string_view text) noexcept {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::vector<DecodedChar> decode_utf8(std::string_view text) {
  std::vector<DecodedChar> out;
  // No character takes less than one byte, so the byte count is an upper bound and the vector
  // never regrows.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    out.push_back(decode_one(text, at));
    at += out.back().bytes;
  }
  return out;
}

std::u32string to_chars(std::string_view text) {
  std::u32string out;
  for (const DecodedChar& c : decode_utf8(text)) out.push_back(c.cp);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them first keeps the
  // appended bytes valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t c : chars) append_utf8(out, c);
  return out;
}

std::size_t utf8_length(char32_t cp) noexcept {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += decode_one(text, at).bytes;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < max_chars && at < text.size(); ++count) at += decode_one(text, at).bytes;
  // `at` has moved by whole characters only, so the cut never falls inside a sequence.
  return text.substr(0, at);
}

bool is_letter(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_letter(c);
  // U+00AA is the first alphabetic character past ASCII, so the comparison only saves a lookup.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_letter_or_digit(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
  if (is_letter(c)) return true;
  constexpr std::uint32_t kNumberMask = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  // Superscripts and fractions count too: U+00B2, "²", is the first numeric character past ASCII.
  return c >= 0xB2 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & kNumberMask) != 0;
}

bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string lower_case_full(std::string_view text) {
  if (is_ascii(text)) return lower_case_ascii(text);
  icu::UnicodeString wide = to_icu(text);
  // The whole string is lowered at once because a final "Σ" depends on its neighbours;
  // `lower_char` sees no neighbours.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::u32string lower_char(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= U'A' && c <= U'Z') ? static_cast<char32_t>(c + 32) : c);
  icu::UnicodeString wide(static_cast<UChar32>(c));
  wide.toLower(icu::Locale::getRoot());
  std::u32string out;
  // ICU stores UTF-16, so the index moves by code point; a step of one unit would visit a
  // character past U+FFFF twice.
  for (int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1))
    out.push_back(static_cast<char32_t>(wide.char32At(i)));
  return out;
}

std::string lower_case_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

std::string strip_combining_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar c = decode_one(text, at);
    // The original bytes are copied instead of re-encoded, so stray bytes survive unchanged.
    if (!(c.valid && c.cp >= 0x300 && c.cp <= 0x36F)) out.append(text.substr(at, c.bytes));
    at += c.bytes;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // `text.size()` means that no visible character has been found yet. For "  ab " the scan ends
  // with begin 2 and end 4; blank or empty text leaves `begin >= end` and gives an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar c = decode_one(text, at);
    if (!is_white_space(c.cp)) {
      if (begin == text.size()) begin = at;
      end = at + c.bytes;
    }
    at += c.bytes;
  }
  return begin >= end ? std::string_view{} : text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  return char_runs(text, [](char32_t c) { return !is_white_space(c); });
}

}  // namespace orvek::ocr
