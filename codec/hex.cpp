/*
 * Converts between raw bytes and hexadecimal text, two digits per byte with the high half first.
 * Both ToHex forms end in AppendHex, while decoding and checking rely on HexDigitValue, which is
 * negative for a non-digit.
 */
#include "codec/hex.h"

#include <algorithm>

namespace tarvenor {

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t length, HexCase letters) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Existing text in out is kept; the digits go after it.
  out.reserve(out.size() + length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
}

std::string ToHex(const std::uint8_t* bytes, std::size_t length, HexCase letters) {
  std::string text;
  AppendHex(text, bytes, length, letters);
  return text;
}

std::string ToHex(std::string_view bytes, HexCase letters) {
  return ToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), letters);
}

// Empty text passes, and so does an odd number of digits, which FromHex rejects.
bool IsHexText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    // One bad digit discards the whole result, so no partly decoded bytes are returned.
    if (high < 0 || low < 0) return std::nullopt;
    // For "4f", high is 4 and low is 15, giving 0x4F.
    bytes[i] = static_cast<char>((high << 4) | low);
  }
  return bytes;
}

}  // namespace tarvenor
