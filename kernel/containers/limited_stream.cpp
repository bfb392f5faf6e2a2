/*
 * Weighs the head of a stream to tell its kind, works out zstd windows from frame headers alone,
 * and decodes xz and lzma through liblzma under a memory limit. LimitedDecoder pulls input in 64
 * KiB blocks, fills one output block per Read and, after each step of liblzma, brings its share of
 * the caller's shared in_use counter up to date. End, failure and the reached limit are kept as
 * flags, so a result met in the middle of a block can be reported by a later call.
 */
#include "kernel/containers/limited_stream.h"

#include <algorithm>

#include "codec/little_endian.h"
#include "kernel/containers/read_at.h"

namespace tarvenor::containers {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// An lzma ("LZMA_Alone") header has no magic: the same weighing of its fields as libarchive's
// recognition, so that every stream it would have decoded is decoded here instead.
bool LooksLikeLzma(std::string_view head) {
  // The fields take 13 bytes: properties in byte 0, dictionary size in bytes 1 to 4, uncompressed
  // size in bytes 5 to 12. One byte of data must follow.
  if (head.size() < 14) return false;
  const auto properties = static_cast<std::uint8_t>(head[0]);
  // The properties byte packs (pb * 5 + lp) * 9 + lc with pb and lp at most 4 and lc at most 8, so
  // 224 is the largest valid value.
  if (properties > (4 * 5 + 4) * 9 + 8) return false;
  int weight = properties == 0x5D ? 8 : 0;
  // All bits set means that the size is unknown and the stream ends with a marker.
  if (LoadLe(head.data() + 5, 8) == ~std::uint64_t{0}) weight += 64;
  const std::uint32_t dictionary = LoadLe32(head.data() + 1);
  const bool power_of_two = (dictionary & (dictionary - 1)) == 0;
  if (power_of_two && dictionary >= (1u << 12) && dictionary <= (1u << 27)) {
    weight += 32;
  } else if (dictionary >= (3u << 20) && dictionary <= (63u << 20) &&
             (dictionary & ((1u << 20) - 1)) == 0 && weight == 8 + 64) {
    weight += 32;
  }
  // The usual properties byte weighs 8 and is not enough alone; an unknown size (64) or a
  // power-of-two dictionary from 4 KiB to 128 MiB (32) is. For example, 0x5D with an 8 MiB
  // dictionary and a known size weighs 40.
  return weight >= 32;
}

}  // namespace

StreamKind RecogniseStream(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("\xFD" "7zXZ\0"sv)) return StreamKind::Xz;
  if (head.starts_with("\x28\xB5\x2F\xFD"sv)) return StreamKind::Zstd;
  if (LooksLikeLzma(head)) return StreamKind::Lzma;
  return StreamKind::None;
}

std::uint64_t ZstdWindowBytes(std::string_view head) {
  if (head.size() < 5) return 0;
  const auto descriptor = static_cast<std::uint8_t>(head[4]);
  const bool single_segment = (descriptor & 0x20) != 0;
  if (!single_segment) {
    if (head.size() < 6) return 0;
    const auto window = static_cast<std::uint8_t>(head[5]);
    // The high five bits are an exponent and the low three add eighths of the base: 0x59 gives
    // 2^(10 + 11) = 2 MiB plus one eighth, 2.25 MiB. Even 0xFF stays below 2^42.
    const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
    return base + (base / 8) * (window & 7);
  }
  // A single segment: the window is the frame's content size.
  static constexpr std::size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
  // Code 0 stands for one byte here because only single-segment frames reach this table; in other
  // frames it means that the field is absent.
  static constexpr std::size_t kContentSizeBytes[] = {1, 2, 4, 8};
  const std::size_t at = 5 + kDictionaryIdBytes[descriptor & 3];
  const std::size_t count = kContentSizeBytes[descriptor >> 6];
  if (head.size() < at + count) return 0;
  const std::uint64_t size = LoadLe(head.data() + at, count);
  // A two-byte size is stored less 256, so a stored 0 means 256 bytes.
  return count == 2 ? size + 256 : size;
}

std::uint64_t ZstdStreamWindowBytes(platform::ReadableFile& input) {
  constexpr std::uint32_t kFrameMagic = 0xFD2FB528, kSkippableMagic = 0x184D2A50;
  constexpr std::uint64_t kMostBlocks = std::uint64_t{1} << 24;
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(input.Size(), 0));
  std::uint64_t most = 0;
  std::uint64_t at = 0;
  for (std::uint64_t blocks = 0; blocks < kMostBlocks && at + 8 <= size;) {
    const std::string header = ReadAt(input, at, 18);  // the longest frame header
    if (header.size() < 8) break;
    const std::uint32_t magic = LoadLe32(header.data());
    if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
      at += 8 + LoadLe32(header.data() + 4);
      continue;
    }
    if (magic != kFrameMagic) break;  // the decoder stops there too
    // A header cut short by the end of the input yields 0 here and leaves the maximum as it was.
    most = std::max(most, ZstdWindowBytes(header));
    const auto descriptor = static_cast<std::uint8_t>(header[4]);
    static constexpr std::size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
    static constexpr std::size_t kContentSizeBytes[] = {0, 2, 4, 8};
    const bool single_segment = (descriptor & 0x20) != 0;
    // The header's exact length is needed, as the first block starts right behind it. Without a
    // single segment, code 0 adds no content size but the window byte is there.
    const std::size_t content_size =
        (descriptor >> 6) == 0 && single_segment ? 1 : kContentSizeBytes[descriptor >> 6];
    at += 5 + (single_segment ? 0 : 1) + kDictionaryIdBytes[descriptor & 3] + content_size;
    // The blocks: a 3-byte header each (last, type, size); an RLE block carries one byte.
    for (bool last = false; !last && blocks < kMostBlocks; ++blocks) {
      const std::string block = ReadAt(input, at, 3);
      if (block.size() < 3) return most;
      const std::uint64_t value = LoadLe(block.data(), 3);
      last = (value & 1) != 0;
      const std::uint64_t type = (value >> 1) & 3;
      if (type == 3) return most;  // reserved: the decoder refuses it
      // The three bytes 45 00 00 give the value 69: last is set, type is 2 and size is 8, so at
      // moves on by 11. For type 1 the size counts the repeated output, not stored bytes.
      at += 3 + (type == 1 ? 1 : value >> 3);
    }
    if ((descriptor & 0x04) != 0) at += 4;  // the content check sum
  }
  return most;
}

LimitedDecoder::LimitedDecoder(StreamKind kind, platform::ReadableFile& input,
                               std::uint64_t memory_limit, std::uint64_t& in_use)
    : input_(input), in_use_(in_use), in_(kBlock), out_(kBlock) {
  // liblzma takes 0 as "no room at all" only from 1 on.
  const std::uint64_t limit = std::max<std::uint64_t>(memory_limit, 1);
  // The lzma format holds one stream and ends with it; LZMA_CONCATENATED makes liblzma go on to
  // the next xz stream instead of stopping after the first.
  const lzma_ret status = kind == StreamKind::Lzma
                              ? lzma_alone_decoder(&stream_, limit)
                              : lzma_stream_decoder(&stream_, limit, LZMA_CONCATENATED);
  // A constructor has no result to return, so the failure waits for the first Read, which gives
  // -1.
  if (status != LZMA_OK) failed_ = true;
}

LimitedDecoder::~LimitedDecoder() {
  lzma_end(&stream_);
  // in_use_ refers to the caller's counter, which must outlive this decoder.
  in_use_ -= held_;
}

void LimitedDecoder::Account() {
  const std::uint64_t now = lzma_memusage(&stream_);
  // The old share is replaced, not added to: with in_use_ at 100, held_ at 10 and a new usage of
  // 40, the total becomes 130.
  in_use_ = in_use_ - held_ + now;
  held_ = now;
}

// The block points into out_, so its bytes last only until the next Read or the end of this
// decoder.
std::int64_t LimitedDecoder::Read(const void** block) {
  *block = out_.data();
  if (ended_) return 0;
  if (failed_) return -1;
  stream_.next_out = out_.data();
  stream_.avail_out = out_.size();
  while (stream_.avail_out > 0) {
    if (stream_.avail_in == 0 && !input_done_) {
      const std::int64_t got = input_.Read(in_.data(), in_.size());
      if (got < 0) {
        failed_ = true;
        break;
      }
      // A read of 0 bytes marks the end of the input; from then on it is not asked again.
      input_done_ = got == 0;
      stream_.next_in = in_.data();
      stream_.avail_in = static_cast<std::size_t>(got);
    }
    // With LZMA_CONCATENATED, liblzma reports LZMA_STREAM_END only once it is told LZMA_FINISH,
    // since another stream might still follow. Input that stops in mid-stream ends in an error
    // status instead.
    const lzma_ret status = lzma_code(&stream_, input_done_ ? LZMA_FINISH : LZMA_RUN);
    Account();
    if (status == LZMA_STREAM_END) {
      ended_ = true;
      break;
    }
    if (status == LZMA_MEMLIMIT_ERROR) memory_limit_reached_ = true;
    if (status != LZMA_OK) {
      failed_ = true;
      break;
    }
  }
  const std::size_t count = out_.size() - stream_.avail_out;
  produced_ = produced_ || count > 0;
  // Bytes decoded before an error are given first; the error comes with the next call.
  if (count == 0 && failed_) return -1;
  return static_cast<std::int64_t>(count);
}

}  // namespace tarvenor::containers
