#pragma once
// A memory limit on the LZMA, LZMA2 and xz decoders that libarchive sets up inside its 7z, zip
// and xar readers. libarchive asks liblzma for decoders with no memory limit, and a member's
// properties (or any block of an xz stream) can name a dictionary of gigabytes. This program
// defines liblzma's decoder set-up functions itself, so that the dynamic linker binds
// libarchive's calls to them (an executable's definitions come first in symbol lookup); they
// pass each call on to liblzma's own function, with the limit of the calling thread:
//   - a raw decoder (7z coders) whose filters need more than the limit is refused;
//   - an xz or lzma ("alone") decoder gets the limit as its memory limit, which liblzma applies
//     to every block of the stream as it comes.
// A refusal is remembered for the thread until asked, so the caller can say why a member
// could not be read.

#include <cstdint>

namespace tarvenor::platform {

// Sets the calling thread's decoder memory limit for its life; the previous limit comes back
// when it ends. Threads outside any LzmaDecoderLimit have none.
class LzmaDecoderLimit {
 public:
  explicit LzmaDecoderLimit(std::uint64_t bytes);
  ~LzmaDecoderLimit();
  LzmaDecoderLimit(const LzmaDecoderLimit&) = delete;
  LzmaDecoderLimit& operator=(const LzmaDecoderLimit&) = delete;

 private:
  std::uint64_t previous_;
};

// True when a decoder of the calling thread was refused (or stopped) for want of memory since
// the last call; clears the note.
bool TakeLzmaMemoryRefusal();

}  // namespace tarvenor::platform
