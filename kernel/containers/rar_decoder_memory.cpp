#include "kernel/containers/rar_decoder_memory.h"

#include <algorithm>
#include <string>

#include "codec/little_endian.h"
#include "kernel/containers/read_at.h"

namespace tarvenor::containers {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kRar4Signature = "Rar!\x1A\x07\x00"sv;
constexpr std::string_view kRar5Signature = "Rar!\x1A\x07\x01\x00"sv;
// How far into a self-extracting program libarchive looks for an archive.
constexpr std::size_t kMostSfxOffset = 128 * 1024;
// Blocks read before giving up on an archive that never ends: far more than real archives
// hold in their headers' reach, and few enough to read quickly.
constexpr int kMostBlocks = 1 << 20;

std::uint64_t Le(std::string_view bytes, std::size_t at, std::size_t count) {
  return LoadLe(bytes.data() + at, count);
}

// RAR 4 blocks: a 7-byte base (check sum, type, flags, size), for members and other blocks
// with data a 4-byte data size after it, members' data right after their header.
std::uint64_t Rar4Bytes(platform::ReadableFile& input, std::uint64_t at, std::uint64_t limit) {
  constexpr std::uint8_t kFileHead = 0x74, kSubHead = 0x7A, kEndHead = 0x7B;
  constexpr std::uint16_t kLongBlock = 0x8000, kEncrypted = 0x04, kLarge = 0x100;
  constexpr std::uint8_t kStored = 0x30;
  std::uint64_t most = 0;
  for (int block = 0; block < kMostBlocks && most <= limit; ++block) {
    const std::string base = ReadAt(input, at, 7 + 25 + 8);
    if (base.size() < 7) break;
    const auto type = static_cast<std::uint8_t>(base[2]);
    const std::uint64_t flags = Le(base, 3, 2);
    const std::uint64_t size = Le(base, 5, 2);
    if (type == kEndHead || size < 7) break;
    std::uint64_t data = 0;
    if (type == kFileHead || type == kSubHead) {
      if (base.size() < 7 + 25) break;
      data = Le(base, 7, 4);
      if ((flags & kLarge) != 0 && base.size() >= 7 + 25 + 8) data |= Le(base, 7 + 25, 4) << 32;
      const auto method = static_cast<std::uint8_t>(base[7 + 18]);
      if ((flags & kEncrypted) == 0 && method != kStored && data >= 2) {
        // The member's first block: a set top bit is a PPMd block, whose flag 0x20 says the
        // next byte names the model's size in MiB, less one.
        const std::string first = ReadAt(input, at + size, 2);
        if (first.size() == 2 && (first[0] & 0x80) != 0 && (first[0] & 0x20) != 0) {
          most = std::max(most, (Le(first, 1, 1) + 1) << 20);
        }
      }
    } else if ((flags & kLongBlock) != 0 && base.size() >= 11) {
      data = Le(base, 7, 4);
    }
    at += size + data;
  }
  return most;
}

// A RAR 5 number: seven bits a byte, low first, the top bit saying another byte follows.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool Failed() const { return failed_; }
  std::size_t At() const { return at_; }
  std::uint64_t Number() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= bytes_.size()) break;
      const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    failed_ = true;
    return 0;
  }
  void Skip(std::size_t count) {
    if (count > bytes_.size() - at_) failed_ = true;
    at_ = std::min(bytes_.size(), at_ + count);
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// RAR 5 blocks: check sum, header size, then the header (type, flags, optional extra and data
// sizes, and for members and service blocks the member's fields), then the block's data.
std::uint64_t Rar5Bytes(platform::ReadableFile& input, std::uint64_t at, std::uint64_t limit) {
  constexpr std::uint64_t kFile = 2, kService = 3, kEncryption = 4, kEnd = 5;
  constexpr std::uint64_t kHasExtra = 0x01, kHasData = 0x02;
  constexpr std::uint64_t kDirectory = 0x01, kHasTime = 0x02, kHasCrc = 0x04;
  constexpr std::uint64_t kWindowUnit = 0x20000, kMostWindow = 64u << 20;
  std::uint64_t most = 0;
  for (int block = 0; block < kMostBlocks && most <= limit; ++block) {
    const std::string bytes = ReadAt(input, at, 4 + 10 + 64);
    Cursor c(std::string_view(bytes).substr(std::min<std::size_t>(4, bytes.size())));
    const std::uint64_t header_size = c.Number();
    const std::size_t header_at = c.At();
    const std::uint64_t type = c.Number();
    const std::uint64_t flags = c.Number();
    if ((flags & kHasExtra) != 0) c.Number();
    const std::uint64_t data = (flags & kHasData) != 0 ? c.Number() : 0;
    if (c.Failed() || header_size == 0 || type == kEncryption || type == kEnd) break;
    if (type == kFile || type == kService) {
      const std::uint64_t file_flags = c.Number();
      c.Number();  // unpacked size
      c.Number();  // attributes
      if ((file_flags & kHasTime) != 0) c.Skip(4);
      if ((file_flags & kHasCrc) != 0) c.Skip(4);
      const std::uint64_t compression = c.Number();
      if (c.Failed()) break;
      const std::uint64_t window = kWindowUnit << ((compression >> 10) & 15);
      // libarchive refuses a larger window, and a folder takes none.
      if ((file_flags & kDirectory) == 0 && window <= kMostWindow) most = std::max(most, 2 * window);
    }
    if (header_size > kMostBlocks || data > ~std::uint64_t{0} / 2) break;
    at += 4 + header_at + header_size + data;
  }
  return most;
}

}  // namespace

std::uint64_t RarDecoderBytes(platform::ReadableFile& input, std::string_view head,
                              std::uint64_t limit) {
  const bool program = head.starts_with("MZ"sv) || head.starts_with("\x7F" "ELF"sv);
  if (!program && !head.starts_with("Rar!"sv)) return 0;
  const std::string start = ReadAt(input, 0, program ? kMostSfxOffset + 8 : 8);
  std::uint64_t most = 0;
  for (std::size_t at = start.find("Rar!\x1A\x07"sv); at != std::string::npos && most <= limit;
       at = start.find("Rar!\x1A\x07"sv, at + 1)) {
    const std::string_view here = std::string_view(start).substr(at);
    if (here.starts_with(kRar5Signature)) {
      most = std::max(most, Rar5Bytes(input, at + kRar5Signature.size(), limit));
    } else if (here.starts_with(kRar4Signature)) {
      most = std::max(most, Rar4Bytes(input, at + kRar4Signature.size(), limit));
    }
  }
  return most;
}

}  // namespace tarvenor::containers
