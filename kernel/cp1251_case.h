#pragma once
// Upper-case and lower-case forms of single code page 1251 characters, as fixed data (no
// locale), for the either-case text search.

#include <cstdint>

namespace tarvenor {

// The upper-case form of c; c itself when it has none.
std::uint8_t Cp1251Upper(std::uint8_t c);
// The lower-case form of c; c itself when it has none.
std::uint8_t Cp1251Lower(std::uint8_t c);

}  // namespace tarvenor
