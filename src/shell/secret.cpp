/*
 * Makes random secrets as hex text and compares them without revealing where they differ.
 */
#include "shell/secret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <vector>

namespace orvek::shell {

Result<std::string> random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // Zero bytes is an error, so a caller cannot end up with an empty secret that looks like a
  // success.
  if (bytes == 0 || RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    return fail("random_unavailable", "the random generator gave no bytes");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High half first: the byte 0x3f becomes "3f", and 16 bytes make 32 characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  // An ordinary clearing of a buffer about to be freed may be optimised away; this call is not.
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

bool tokens_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvek::shell
