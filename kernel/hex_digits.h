#pragma once
// Reading hexadecimal digits, as every signature text and source line writes them.

namespace tarvenor {

// The value (0..15) of one hexadecimal digit, either case ('0'-'9', 'A'-'F', 'a'-'f'), or
// -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace tarvenor
