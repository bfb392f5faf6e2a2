/*
 * Turns signature record text into binary form: loosely written hex into pattern bytes, and
 * "digest:size" text into a digest and a number. Neither function keeps state, and each answers
 * nullopt for text it cannot use.
 */
#include "kernel/match/signature_text.h"

#include <climits>
#include <cstring>

#include "codec/hex.h"
#include "kernel/match/search_window.h"

namespace tarvenor {

std::optional<std::string> PrepareHexPattern(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string bytes;
  int high = -1;
  for (char c : text) {
    const int value = HexDigitValue(c);
    // Skipping leaves a pending high digit in place, so a pair may straddle separators: "4 D5A"
    // gives 4D 5A.
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>((high << 4) | value));
      high = -1;
    }
  }
  // A digit left in `high` is the odd last one, which the search drops.
  if (bytes.empty() || bytes.size() > kMaxPatternBytes) return std::nullopt;
  return bytes;
}

std::optional<ParsedFingerprint> ParseFingerprint(std::string_view text) {
  constexpr std::size_t kHexDigits = 32;
  // The + 2 demands at least one character after the colon, so an empty size never reaches the
  // loop and becomes 0.
  if (text.size() < kHexDigits + 2 || text[kHexDigits] != ':') return std::nullopt;
  ParsedFingerprint parsed{};
  const std::optional<std::string> digest = FromHex(text.substr(0, kHexDigits));
  if (!digest) return std::nullopt;
  std::memcpy(parsed.digest.data(), digest->data(), parsed.digest.size());
  const std::string_view digits = text.substr(kHexDigits + 1);
  // A file's size is written without leading zeros, and fits a signed 64-bit number.
  if (digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  // Nineteen digits stay below 10^19, which fits 64 unsigned bits, so the sum cannot wrap before
  // the INT64_MAX check.
  std::uint64_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  parsed.size = size;
  return parsed;
}

}  // namespace tarvenor
