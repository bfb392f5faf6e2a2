#pragma once
// A digest in lower-case hexadecimal, as signature sources write them, for building fixtures.

#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/digest.h"

namespace tarvenor::testing {

inline std::string HexDigestOf(DigestKind kind, std::string_view bytes) {
  const auto hex = HexDigest(kind, bytes);
  if (!hex) throw std::runtime_error("digest unavailable");
  return *hex;
}

}  // namespace tarvenor::testing
