#pragma once
// Bounded reads of numbers and names from an executable's bytes. Every read checks its range
// with arithmetic that cannot wrap, so a header field used as an offset can never reach outside
// the bytes; an out-of-range load gives 0, and callers check ranges with Has() first to tell a
// damaged header from a real zero.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvenor::executables {

// A file of which only some bytes are at hand: its first bytes and its last ones, as a scan
// keeps them while the file passes once. Offsets are the file's.
struct FileImage {
  std::span<const std::uint8_t> head;  // the file's first bytes
  std::span<const std::uint8_t> tail;  // bytes from tail_at on
  std::uint64_t tail_at = 0;
  std::uint64_t size = 0;  // the whole file's

  static FileImage Whole(std::span<const std::uint8_t> bytes) {
    return FileImage{bytes, {}, bytes.size(), bytes.size()};
  }
  // The part [offset, offset + length) as a file of its own; the range must lie inside size.
  FileImage Part(std::uint64_t offset, std::uint64_t length) const;
};

class ByteView {
 public:
  ByteView(std::span<const std::uint8_t> bytes, bool big_endian)
      : image_(FileImage::Whole(bytes)), big_endian_(big_endian) {}
  ByteView(const FileImage& image, bool big_endian) : image_(image), big_endian_(big_endian) {}

  std::uint64_t size() const { return image_.size; }
  // Returns true iff [offset, offset + length) lies inside the file.
  bool Has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= image_.size && length <= image_.size - offset;
  }
  // True once a load inside the file needed bytes that are not at hand (only a FileImage with a
  // gap between head and tail has such): what was read from the header cannot be trusted.
  bool Missed() const { return missed_; }
  void ClearMissed() { missed_ = false; }

  std::uint16_t U16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(Load(offset, 2));
  }
  std::uint32_t U32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(Load(offset, 4));
  }
  std::uint64_t U64(std::uint64_t offset) const { return Load(offset, 8); }

  // The bytes of a fixed-size name field (PE and Mach-O section names) up to its first NUL.
  std::string FixedName(std::uint64_t offset, std::size_t field_size) const;
  // The NUL-terminated text at offset, when its NUL comes within max_length bytes and inside
  // the bytes; empty otherwise.
  std::optional<std::string> TerminatedName(std::uint64_t offset, std::size_t max_length) const;

 private:
  std::uint64_t Load(std::uint64_t offset, std::size_t count) const;
  // The bytes [offset, offset + length) when they are all at hand, else an empty span.
  std::span<const std::uint8_t> AtHand(std::uint64_t offset, std::uint64_t length) const;

  FileImage image_;
  bool big_endian_;
  mutable bool missed_ = false;
};

// Returns true iff a + b does not wrap, storing the sum in sum.
inline bool AddChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  return !__builtin_add_overflow(a, b, &sum);
}

}  // namespace tarvenor::executables
