#pragma once
// The texts of signatures as the index takes them: a ".av" record's hexadecimal pattern and
// a fingerprint's "digest:size". Pure parsing; what a text cannot match is refused here, so
// the index never holds it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/match/fingerprint.h"

namespace tarvenor {

// The bytes that FindInFile mode 1 searches for when given text: cut at the first NUL,
// hexadecimal digits only, an odd last digit dropped. nullopt when that search can never find
// anything (no whole byte left, or more than kMaxPatternBytes bytes).
std::optional<std::string> PrepareHexPattern(std::string_view text);

// A fingerprint text as it can equal a file's fingerprint: 32 hexadecimal digits in either
// case, ":", and a size in decimal without sign or leading zeros. nullopt for any other text,
// which no file's fingerprint equals.
struct ParsedFingerprint {
  Md5Digest digest;
  std::uint64_t size;
};
std::optional<ParsedFingerprint> ParseFingerprint(std::string_view text);

}  // namespace tarvenor
