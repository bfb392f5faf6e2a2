#pragma once
// Compressed streams whose decoder takes as much memory as their own header asks for. xz and
// lzma streams are decoded here with liblzma under a memory limit (libarchive's readers of them
// take a dictionary of any size a header names, up to gigabytes, from a file of a few
// kilobytes); the window a zstd frame asks for is read from its header before it is opened.

#include <lzma.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarvenor::containers {

enum class StreamKind { None, Xz, Lzma, Zstd };

// The compressed stream head starts, as libarchive's own recognition would take it.
StreamKind RecogniseStream(std::string_view head);

// The window the zstd frame at the start of head asks for (its frame header); 0 when head
// holds no whole frame header.
std::uint64_t ZstdWindowBytes(std::string_view head);

// The largest window any zstd frame of the stream in input asks for, found by stepping from
// frame header to frame header over the blocks' sizes (nothing is decoded).
std::uint64_t ZstdStreamWindowBytes(platform::ReadableFile& input);

// Decodes an xz (concatenated streams) or lzma stream read from input (from where it stands),
// never letting liblzma take more than memory_limit bytes. in_use counts the memory the live
// decoders of a walk hold: this one adds what it holds and takes it off at its end.
class LimitedDecoder {
 public:
  LimitedDecoder(StreamKind kind, platform::ReadableFile& input, std::uint64_t memory_limit,
                 std::uint64_t& in_use);
  ~LimitedDecoder();
  LimitedDecoder(const LimitedDecoder&) = delete;
  LimitedDecoder& operator=(const LimitedDecoder&) = delete;

  // Points block at the next decoded bytes and returns their count: 0 at the end, -1 on an
  // error (the input cannot be read or decoded, or the memory limit is reached).
  std::int64_t Read(const void** block);

  bool MemoryLimitReached() const { return memory_limit_reached_; }
  // True once any byte was decoded.
  bool Produced() const { return produced_; }

 private:
  void Account();

  lzma_stream stream_ = LZMA_STREAM_INIT;
  platform::ReadableFile& input_;
  std::uint64_t& in_use_;
  std::uint64_t held_ = 0;  // this decoder's share of in_use_
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
  bool input_done_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool memory_limit_reached_ = false;
  bool produced_ = false;
};

}  // namespace tarvenor::containers
