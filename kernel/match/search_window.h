#pragma once
// The bounds of a byte-pattern search, shared by the scan stream's search over a file and the
// signature index, which must find exactly what that search finds.

#include <cstddef>

namespace tarvenor {

// The longest pattern a search takes, in bytes.
inline constexpr std::size_t kMaxPatternBytes = 1000;
// The search reads a file in windows of this many bytes, each next window starting a pattern's
// length before the end of the one before.
inline constexpr std::size_t kSearchWindow = 8192;

}  // namespace tarvenor
