/*
 * Hashes a whole byte string in one pass through OpenSSL's EVP interface and spells the digest as
 * lower-case hexadecimal text.
 */
#include "quarantine/sha256.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tarvenor {

std::string Sha256Hex(std::string_view bytes) {
  // The unique_ptr frees the context on the throw below too.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256 could not be computed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first, so 0x0A becomes "0a" with its leading zero kept.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace tarvenor
