#include "kernel/scan_stream.h"

#include <algorithm>
#include <cstring>

#include "codec/hex.h"
#include "kernel/cp1251_case.h"

namespace tarvenor {

namespace {

// The pattern of one search: in modes 1 and 2 `first` holds the bytes; in mode 3 `first`
// holds the upper-case and `second` the lower-case form of each character.
struct PreparedPattern {
  std::uint8_t first[kMaxPatternBytes];
  std::uint8_t second[kMaxPatternBytes];
  std::size_t length = 0;
  bool either_case = false;
};

// False when the pattern cannot be searched for (empty, no whole hex byte, too long).
bool Prepare(std::string_view text, int mode, PreparedPattern& pattern) {
  if (mode == kSearchHex) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::size_t digits = 0;
    for (char c : text) digits += HexDigitValue(c) >= 0 ? 1 : 0;
    digits -= digits % 2;  // an odd last digit is dropped
    if (digits == 0 || digits / 2 > kMaxPatternBytes) return false;
    pattern.length = digits / 2;
    std::size_t taken = 0;
    std::uint8_t high = 0;
    for (char c : text) {
      if (HexDigitValue(c) < 0) continue;
      if (taken == digits) break;
      if (taken % 2 == 0) {
        high = static_cast<std::uint8_t>(HexDigitValue(c));
      } else {
        pattern.first[taken / 2] = static_cast<std::uint8_t>((high << 4) | HexDigitValue(c));
      }
      ++taken;
    }
    return true;
  }
  if (text.empty() || text.size() > kMaxPatternBytes) return false;
  pattern.length = text.size();
  pattern.either_case = mode == kSearchTextEitherCase;
  for (std::size_t j = 0; j < text.size(); ++j) {
    const auto c = static_cast<std::uint8_t>(text[j]);
    if (pattern.either_case) {
      pattern.first[j] = Cp1251Upper(c);
      pattern.second[j] = Cp1251Lower(c);
    } else {
      pattern.first[j] = c;
    }
  }
  return true;
}

// The first index i with i + length <= count at which the pattern lies in window, or -1.
std::int64_t FindInWindow(const std::uint8_t* window, std::size_t count,
                          const PreparedPattern& pattern) {
  const std::size_t length = pattern.length;
  if (count < length) return -1;
  const std::size_t last = count - length;
  if (!pattern.either_case) {
    // Same result as trying every offset in turn: the first candidate in order wins.
    const std::uint8_t head = pattern.first[0];
    std::size_t i = 0;
    while (i <= last) {
      const void* hit = std::memchr(window + i, head, last - i + 1);
      if (hit == nullptr) return -1;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - window);
      if (std::memcmp(window + i, pattern.first, length) == 0) return static_cast<std::int64_t>(i);
      ++i;
    }
    return -1;
  }
  for (std::size_t i = 0; i <= last; ++i) {
    std::size_t j = 0;
    while (j < length &&
           (window[i + j] == pattern.first[j] || window[i + j] == pattern.second[j])) {
      ++j;
    }
    if (j == length) return static_cast<std::int64_t>(i);
  }
  return -1;
}

}  // namespace

std::string HexDigitsOnly(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (HexDigitValue(c) >= 0) digits.push_back(c);
  }
  return digits;
}

void ScanStream::OpenScanStream(const std::string& path) {
  std::error_code ignored;
  file_ = fs_.OpenForExamination(path, ignored);
}

void ScanStream::CloseScanStream() { file_.reset(); }

std::int64_t ScanStream::FindInFile(std::string_view pattern_text, std::int64_t start, int mode) {
  if (mode < kSearchHex || mode > kSearchTextEitherCase) return -1;
  try {
    PreparedPattern pattern;
    if (!Prepare(pattern_text, mode, pattern)) return -1;
    if (!file_ || start < 0) return -1;
    const std::int64_t size = file_->Size();
    if (size == 0) return -1;
    const auto length = static_cast<std::int64_t>(pattern.length);
    std::uint8_t window[kSearchWindow];

    if (!file_->Seek(start)) return -1;
    std::int64_t position = start;
    std::int64_t last_start = start;
    while (position < size) {
      // Every window after the first begins PatLen bytes before the end of the one before
      // it, so a pattern cut by the end of a window lies whole in the next.
      if (last_start < position - length) {
        position -= length;
        if (!file_->Seek(position)) return -1;
      }
      const std::int64_t read_length =
          std::min<std::int64_t>(static_cast<std::int64_t>(kSearchWindow), size - position);
      last_start = position;
      // A short read (the file shrank, a device error) ends the search rather than reading
      // the same window again.
      if (file_->Read(window, static_cast<std::size_t>(read_length)) != read_length) return -1;
      position += read_length;
      const std::int64_t found =
          FindInWindow(window, static_cast<std::size_t>(read_length), pattern);
      if (found >= 0) return last_start + found;
    }
    return -1;
  } catch (...) {
    // Any failure inside the search is the outcome "not found".
    return -1;
  }
}

}  // namespace tarvenor
