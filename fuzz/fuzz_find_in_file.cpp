// FindInFile on an arbitrary pattern text, mode and start offset over arbitrary file content,
// placed after a run of filler bytes so that matches fall across the 8192-byte windows;
// optionally the file's reading stops short part-way.
// Properties: the result is the first occurrence at or after start (checked against a plain
// search), -1 when there is none or the pattern is refused; a short read can only turn a result
// into -1; two searches in a row on one stream give the same answer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kernel/cp1251_case.h"
#include "kernel/scan_stream.h"
#include "tests/support/faulty_file_system.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The bytes searched for, or empty when the pattern is refused.
std::string PatternBytes(const std::string& text, int mode) {
  if (mode == tarvenor::kSearchHex) {
    std::string digits;
    for (char c : text.substr(0, text.find('\0'))) {
      if (IsHex(c)) digits.push_back(c);
    }
    std::string bytes;
    for (std::size_t k = 0; k + 1 < digits.size(); k += 2) {
      bytes.push_back(static_cast<char>(HexValue(digits[k]) * 16 + HexValue(digits[k + 1])));
    }
    return bytes.size() > tarvenor::kMaxPatternBytes ? std::string() : bytes;
  }
  return text.size() > tarvenor::kMaxPatternBytes ? std::string() : text;
}

bool SameEitherCase(std::uint8_t file_byte, std::uint8_t pattern_byte) {
  return file_byte == tarvenor::Cp1251Upper(pattern_byte) ||
         file_byte == tarvenor::Cp1251Lower(pattern_byte);
}

std::int64_t PlainSearch(const std::string& file, const std::string& pattern, std::int64_t start,
                         int mode) {
  if (mode < tarvenor::kSearchHex || mode > tarvenor::kSearchTextEitherCase || pattern.empty() ||
      start < 0)
    return -1;
  if (mode != tarvenor::kSearchTextEitherCase) {
    const std::size_t at = file.find(pattern, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<std::int64_t>(at);
  }
  for (std::size_t i = static_cast<std::size_t>(start); i + pattern.size() <= file.size(); ++i) {
    std::size_t j = 0;
    while (j < pattern.size() && SameEitherCase(static_cast<std::uint8_t>(file[i + j]),
                                                static_cast<std::uint8_t>(pattern[j]))) {
      ++j;
    }
    if (j == pattern.size()) return static_cast<std::int64_t>(i);
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  fuzz::InputReader in(data, size);
  const std::uint8_t control = in.Byte();
  const int mode = control % 5;  // 0 and 4 are refused
  const bool short_read = (control & 0x08) != 0;
  const bool negative_start = (control & 0x10) != 0;
  const std::uint8_t filler = in.Byte();
  const std::size_t padding = in.U16() % 20000;
  std::int64_t start = in.U16() * 3;
  if (negative_start) start = -start - 1;
  const std::int64_t short_read_at = in.U16();
  const std::string pattern = in.Bytes(in.U16() % 1100);
  const std::string file = std::string(padding, static_cast<char>(filler)) + in.Rest();

  const std::string path = fuzz::ScratchFolder() + "searched";
  fuzz::WriteFixture(path, file);
  testing::FaultyFileSystem fs;
  if (short_read) fs.ShortReadAfter(path, short_read_at);
  ScanStream stream(fs);
  stream.OpenScanStream(path);
  fuzz::Check(stream.IsOpen(), "the stream did not open on a plain file");

  const std::int64_t found = stream.FindInFile(pattern, start, mode);
  const std::int64_t expected = PlainSearch(file, PatternBytes(pattern, mode), start, mode);
  if (short_read && short_read_at < static_cast<std::int64_t>(file.size())) {
    fuzz::Check(found == expected || found == -1, "a short read changed a result");
  } else {
    fuzz::Check(found == expected, "FindInFile differs from a plain search");
    fuzz::Check(stream.FindInFile(pattern, start, mode) == found, "a second search differs");
  }
  if (mode == tarvenor::kSearchTextEitherCase && found != -1) {
    // An exact occurrence is also an either-case one, so the either-case answer is no later.
    const std::int64_t exact = PlainSearch(file, PatternBytes(pattern, 2), start, 2);
    fuzz::Check(exact == -1 || found <= exact, "either-case search passed an exact match");
  }
  stream.CloseScanStream();
  fuzz::Check(stream.FindInFile(pattern, start, mode) == -1, "search after CloseScanStream");
  return 0;
}
