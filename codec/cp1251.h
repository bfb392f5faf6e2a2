#pragma once
// Text in code page 1251, the encoding of the stored settings, lists and signature names.
#include <string>

namespace tarvenor {

// Code page 1251 <-> UTF-8, through glibc iconv.
// Cp1251ToUtf8 never fails (every byte has a meaning, the one unassigned byte 0x98 becomes U+FFFD).
std::string Cp1251ToUtf8(const std::string& text);

// Characters that code page 1251 cannot hold (and bytes that are not UTF-8) become '?'.
std::string Utf8ToCp1251(const std::string& text);

// True when every character of the UTF-8 text has a code page 1251 form.
bool FitsCp1251(const std::string& utf8);

}  // namespace tarvenor
