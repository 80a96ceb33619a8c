// The per-process word code of clean_ocr_text: SipHash-2-4 under keys drawn
// at random once per process, so a code links log lines of one run but says
// nothing across runs.

#include <array>
#include <cstring>
#include <random>

#include "ocr/log_safe_text.h"

namespace orvek::ocr {
namespace {

// `b` must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }

  // Mixes in one 8-byte block: into v3 before the two rounds and into v0 after them.
  void absorb(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Assembles the value from the highest byte down, so the result does not depend on the host's byte
// order or on alignment.
std::uint64_t load_le64(const unsigned char* p) noexcept {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

struct Keys {
  std::uint64_t k0;
  std::uint64_t k1;
};

Keys draw_keys() {
  std::random_device device;
  // `random_device` yields 32 bits a call, so two calls fill one 64-bit key.
  const auto draw = [&device] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
  return {draw(), draw()};
}

}  // namespace

std::uint64_t keyed_hash64(std::uint64_t key0, std::uint64_t key1, std::string_view data) noexcept {
  SipState s{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
             key1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t at = 0; at < full; at += 8) s.absorb(load_le64(bytes + at));
  std::array<unsigned char, 8> tail{};
  if (data.size() > full) std::memcpy(tail.data(), bytes + full, data.size() - full);
  // At most seven bytes are left over, so the length byte never overwrites data. Eleven bytes make
  // one full block, three tail bytes and 11 here.
  tail[7] = static_cast<unsigned char>(data.size());
  s.absorb(load_le64(tail.data()));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t word_code(std::string_view text) {
  // Initialised once, even when several threads arrive together; equal texts therefore get equal
  // codes for the life of the process.
  static const Keys keys = draw_keys();
  return keyed_hash64(keys.k0, keys.k1, text);
}

}  // namespace orvek::ocr
