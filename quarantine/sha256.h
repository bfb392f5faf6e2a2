#pragma once
// SHA-256 of a byte string, through OpenSSL.

#include <string>
#include <string_view>

namespace tarvenor {

// The SHA-256 digest of bytes as 64 lower-case hexadecimal digits. Throws std::runtime_error
// when the library cannot compute it.
std::string Sha256Hex(std::string_view bytes);

}  // namespace tarvenor
