/*
 * Reads environment variables through one replaceable reader held in an atomic pointer, and trims
 * Unicode white space from text. read_env_text fetches the raw bytes and rejects those that are
 * not UTF-8; trim_white_space relies on such validity, since it steps over whole code points from
 * both ends.
 */
#include "services/env_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace orvek::services {

namespace {

const ProcessEnvReader g_process_reader;
std::atomic<const EnvReader*> g_reader{&g_process_reader};

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0u) == 0x80u; }

// Decodes the code point at `pos` of valid UTF-8 and returns its length.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  char32_t cp = lead;
  // The lead byte gives the length and the top bits. NBSP is the bytes C2 A0: 0xC2 & 0x1F is 2,
  // then (2 << 6) | 0x20 is 0xA0, with length 2.
  if (lead >= 0xF0u) {
    length = 4;
    cp = lead & 0x07u;
  } else if (lead >= 0xE0u) {
    length = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xC0u) {
    length = 2;
    cp = lead & 0x1Fu;
  }
  for (std::size_t i = 1; i < length && pos + i < text.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3Fu);
  }
  out = cp;
  return length;
}

bool is_white_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::optional<std::string> ProcessEnvReader::get(std::string_view name) const {
  // Concurrent getenv calls are safe; the program sets its own variables only
  // early in start-up, before other threads run.
  const char* value = std::getenv(std::string(name).c_str());
  // A variable set to an empty value still counts as set and gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void install_env_reader(const EnvReader* reader) noexcept {
  // The release store pairs with the acquire load in read_env_text, so a thread that sees the new
  // reader also sees it fully built.
  g_reader.store(reader != nullptr ? reader : &g_process_reader, std::memory_order_release);
}

std::optional<std::string> read_env_text(std::string_view name) {
  auto value = g_reader.load(std::memory_order_acquire)->get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t length = decode_at(text, 0, cp);
    if (!is_white_space(cp)) break;
    text.remove_prefix(std::min(length, text.size()));
  }
  while (!text.empty()) {
    // Walks back over continuation bytes to the lead byte, since the last byte alone does not
    // identify the character.
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    char32_t cp = 0;
    decode_at(text, start, cp);
    if (!is_white_space(cp)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace orvek::services
