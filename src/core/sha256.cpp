/*
 * Hashes the bytes in one OpenSSL call and spells the digest out high nibble first, so byte 0x3F
 * becomes "3f"; a failed call yields empty text.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

namespace orvek::core {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace orvek::core
