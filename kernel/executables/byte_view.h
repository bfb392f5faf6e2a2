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

class ByteView {
 public:
  ByteView(std::span<const std::uint8_t> bytes, bool big_endian)
      : bytes_(bytes), big_endian_(big_endian) {}

  std::uint64_t size() const { return bytes_.size(); }
  // Returns true iff [offset, offset + length) lies inside the bytes.
  bool Has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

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

  std::span<const std::uint8_t> bytes_;
  bool big_endian_;
};

// Returns true iff a + b does not wrap, storing the sum in sum.
inline bool AddChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  return !__builtin_add_overflow(a, b, &sum);
}

}  // namespace tarvenor::executables
