#pragma once
// Byte patterns in the body-signature syntax, translated into Vectorscan expressions:
//   aa        the byte 0xaa            ??      any byte
//   a?        high nibble a            ?a      low nibble a
//   *         any number of bytes      {n}     exactly n bytes
//   {-n}      0 to n bytes             {n-}    n or more bytes
//   {n-m}     n to m bytes             (aa|bb|ccdd)  one of the alternatives (hex bytes and
//                                                   nibble wildcards)
// A pattern is found anywhere in a file (no anchor). Hex digits in either case.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvenor {

// Longest gap a bounded wildcard may span, and longest pattern text: larger ones make
// Vectorscan's compile blow up, so such patterns are skipped when compiling.
inline constexpr unsigned kMaxBodyGap = 65536;
inline constexpr std::size_t kMaxBodyText = 16384;

// One byte position of a pattern: matches a byte b when (b & mask) == value. Mask 0xFF is an
// exact byte, 0xF0 or 0x0F a nibble wildcard, 0 any byte.
struct BodyByte {
  std::uint8_t value = 0;
  std::uint8_t mask = 0;
};

// The parsed pattern, item by item, for matchers other than Vectorscan.
struct BodyToken {
  enum Kind { kByte, kGap, kAlternatives } kind = kByte;
  BodyByte byte;                                    // kByte
  unsigned low = 0, high = 0;                       // kGap: low to high bytes
  bool open_high = false;                           // kGap: no upper bound ("*", "{n-}")
  std::vector<std::vector<BodyByte>> alternatives;  // kAlternatives
};

struct BodyTranslation {
  enum Status { kOk, kUnsupported, kMalformed } status = kOk;
  std::string expression;     // for kOk: the Vectorscan expression (compile with HS_FLAG_DOTALL)
  std::string reason;         // for the others: why
  std::size_t min_width = 0;  // for kOk: the fewest bytes a match spans
  std::vector<BodyToken> tokens;  // for kOk: the same pattern, parsed
};

// Checks body and translates it. kUnsupported: well formed in the wider syntax, but not
// carried (negated alternatives "!(", ranges "[n-m]", anchors, a pattern without a fixed
// byte, a gap over kMaxBodyGap); kMalformed: broken text.
BodyTranslation TranslateBodySignature(std::string_view body);

// The body-signature text of exact bytes: lower-case hex, two digits a byte.
std::string BodyOfBytes(std::string_view bytes);

}  // namespace tarvenor
