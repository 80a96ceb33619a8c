/*
 * Decodes the payload of an access token and answers two questions from it: whether it has
 * expired, and which account hash belongs to it. Both token_expired and user_hash_from_token start
 * with decode_jwt_payload, which cuts out the payload, rewrites it as padded standard base64,
 * decodes it and parses the JSON. Its errors are folded into false by the one and the anonymous
 * hash by the other. Apart from constants nothing is kept between calls, so they can come in any
 * order.
 */
#include "services/token_claims.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "services/siphash.h"

namespace orvek::services {

namespace {

constexpr std::int8_t kNotBase64 = -1;

constexpr std::array<std::int8_t, 256> make_alphabet() {
  std::array<std::int8_t, 256> table{};
  // A value-initialised table holds zeros, and zero is the value of 'A', so without this fill each
  // foreign byte would decode as 'A'.
  table.fill(kNotBase64);
  constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kChars.size(); ++i) table[static_cast<unsigned char>(kChars[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kAlphabet = make_alphabet();

// The second part, or everything after the only ".".
std::optional<std::string_view> payload_part(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = token.substr(first + 1);
  // "a.b.c" gives "b". For "a.b" the find returns npos, and substr then takes the whole rest.
  return rest.substr(0, rest.find('.'));
}

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Checking the digits here also stops "+-5": the "+" is stripped, and from_chars alone would
  // accept the "-5" that remains.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number outside the signed 64-bit range, such as "9223372036854775808", ends here with an
  // error code.
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Empty text passes this test, skips the loop and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t pos = 0; pos < text.size(); pos += 4) {
    const bool is_last = pos + 4 == text.size();
    // Only the last quad may be padded. A "=" anywhere else, as in "TQ=A", counts as no padding
    // and fails the alphabet lookup below.
    const std::size_t padding = is_last ? (text[pos + 3] == '=') + (text[pos + 2] == '=' && text[pos + 3] == '=') : 0;
    std::uint32_t quad = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[pos + i];
      if (i >= 4 - padding) continue;
      // The cast keeps bytes from 0x80 up from becoming a negative index where char is signed.
      const std::int8_t value = kAlphabet[static_cast<unsigned char>(c)];
      if (value == kNotBase64) return std::nullopt;
      quad |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
    }
    // "TQ==" gives quad 0x4D0000, whose low 16 bits are zero, so it decodes to "M". "TR==" gives
    // 0x4D1000 and is refused, although its first byte is the same.
    if ((padding == 1 && (quad & 0xFFu) != 0) || (padding == 2 && (quad & 0xFFFFu) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(quad >> 16));
    if (padding < 2) out.push_back(static_cast<char>((quad >> 8) & 0xFFu));
    if (padding < 1) out.push_back(static_cast<char>(quad & 0xFFu));
  }
  return out;
}

Result<core::Json> decode_jwt_payload(std::string_view token) {
  if (token.size() > kMaxTokenBytes) {
    return fail("token_too_large", fmt::format("token of {} bytes, at most {} accepted", token.size(), kMaxTokenBytes));
  }
  const auto part = payload_part(token);
  if (!part) return fail("token_malformed", fmt::format("token of {} bytes has no '.'", token.size()));
  std::string standard(*part);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  // A length of 6 gets two "=", and a multiple of 4 gets none. A length of 5, which no base64 text
  // can have, gets three; decode_base64 counts at most two as padding and refuses the third.
  standard.append((4 - standard.size() % 4) % 4, '=');
  const auto bytes = decode_base64(standard);
  if (!bytes) return fail("token_bad_base64", fmt::format("payload of {} characters is not base64url", part->size()));
  auto payload = core::parse_json(*bytes);
  if (!payload) return fail("token_bad_json", fmt::format("payload of {} bytes is not JSON", bytes->size()));
  return payload;
}

std::optional<std::int64_t> integer_claim(const core::Json& payload, std::string_view name) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(std::string(name));
  if (it == payload.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // The cast below would turn a larger value negative, so this branch comes before the general
    // integer one, which has no range check.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) return parse_decimal(it->get_ref<const std::string&>());
  return std::nullopt;
}

bool token_expired(std::string_view token, std::int64_t now_ms) {
  const auto payload = decode_jwt_payload(token);
  if (!payload) return false;
  const auto exp = integer_claim(*payload, "exp");
  if (!exp || *exp < kMinPlausibleExpS || *exp > kMaxPlausibleExpS) return false;
  if (now_ms <= 0) return false;
  // The division rounds down: with exp 1700000000 the answer turns true at 1699999995000 ms and is
  // still false one millisecond earlier. Dividing now_ms, not multiplying exp, also leaves ample
  // room for adding the margin.
  return now_ms / 1000 + kExpiryMarginS >= *exp;
}

std::string user_hash_from_token(std::string_view token) {
  const auto payload = decode_jwt_payload(token);
  if (!payload || !payload->is_object()) return std::string(kAnonUserHash);
  const auto sub = payload->find("sub");
  if (sub == payload->end() || !sub->is_string() || sub->get_ref<const std::string&>().empty()) {
    return std::string(kAnonUserHash);
  }
  // The input is the subject's bytes and a closing 0xFF: queued report rows and
  // pending telemetry files from earlier runs carry hashes made this way.
  std::string input = sub->get<std::string>();
  input.push_back(static_cast<char>(0xFF));
  // The zero padding keeps the width fixed: 0xabc becomes "0000000000000abc".
  return fmt::format("{:016x}", siphash_1_3(input));
}

}  // namespace orvek::services
