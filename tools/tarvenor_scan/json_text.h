#pragma once
// The pieces of tarvenor-scan's --json lines: JSON strings made from byte strings that may not
// be valid UTF-8, and the Base64 form of raw path bytes.

#include <string>
#include <string_view>

namespace tarvenor::tools {

// True iff text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool IsValidUtf8(std::string_view text);

// text as a quoted JSON string: '"' and '\' escaped, control characters as \uXXXX (or \n, \t,
// ...), and every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so the result
// is always valid JSON whatever the input.
std::string JsonString(std::string_view text);

// The standard Base64 form (RFC 4648, with "=" padding) of bytes.
std::string Base64(std::string_view bytes);

}  // namespace tarvenor::tools
