#pragma once
// The byte-pattern search over a file opened for examination.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kernel/match/search_window.h"
#include "platform/file_system.h"

namespace tarvenor {

// The modes of FindInFile, as numbered where callers pass them; any other mode finds nothing.
inline constexpr int kSearchHex = 1;
inline constexpr int kSearchText = 2;
inline constexpr int kSearchTextEitherCase = 3;

// The characters 0-9, A-F and a-f of text, in order.
std::string HexDigitsOnly(const std::string& text);

// A search stream: empty, or open on one file for reading with no sharing.
class ScanStream {
 public:
  explicit ScanStream(platform::FileSystem& fs) : fs_(fs) {}

  // Opens path on the stream; a failure leaves it empty and is not reported.
  void OpenScanStream(const std::string& path);
  // Closes the stream; closing an empty stream does nothing.
  void CloseScanStream();
  bool IsOpen() const { return file_ != nullptr; }
  // Takes over a file already opened for examination, closing any file held before.
  void AdoptFile(std::unique_ptr<platform::ReadableFile> file) { file_ = std::move(file); }
  // Hands the open file (or nullptr) to the caller; the stream is left empty.
  std::unique_ptr<platform::ReadableFile> ReleaseFile() { return std::move(file_); }

  // Offset of the first occurrence at or after start of the pattern in the open file, or -1.
  // kSearchHex: hexadecimal pattern (cut at NUL, non-digits dropped, odd digit dropped);
  // kSearchText: text, exact case; kSearchTextEitherCase: text in either case (code page 1251
  // letters).
  // Refuses a pattern of more than 1000 bytes; a short read ends the search with -1.
  std::int64_t FindInFile(std::string_view pattern, std::int64_t start, int mode);

 private:
  platform::FileSystem& fs_;
  std::unique_ptr<platform::ReadableFile> file_;
};

}  // namespace tarvenor
