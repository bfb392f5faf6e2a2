#pragma once
// Hexadecimal text: the digests in signature sources and cache names, the pattern records'
// bytes, the trailers noted beside databases.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvenor {

// The value (0..15) of one hexadecimal digit, either case ('0'-'9', 'A'-'F', 'a'-'f'), or
// -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

enum class HexCase { kLower, kUpper };

// Appends two digits per byte to out.
void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t length,
               HexCase letters = HexCase::kLower);

// Two digits per byte.
std::string ToHex(std::string_view bytes, HexCase letters = HexCase::kLower);
std::string ToHex(const std::uint8_t* bytes, std::size_t length, HexCase letters = HexCase::kLower);

// True when every character is a hexadecimal digit (either case); true for the empty text.
bool IsHexText(std::string_view text);

// The bytes that hex spells, two digits a byte, either case; nullopt for an odd length or a
// character that is no digit.
std::optional<std::string> FromHex(std::string_view hex);

}  // namespace tarvenor
