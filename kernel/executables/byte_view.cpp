/*
 * Serves reads from a file of which perhaps only the two ends are in memory. Numbers and
 * fixed-size names go through AtHand, which gives a span only when one piece holds the whole
 * range; TerminatedName picks its piece itself, since the length is not known beforehand. Only
 * Load records a miss, so a name that is not at hand does not turn Missed() on.
 */
#include "kernel/executables/byte_view.h"

#include <algorithm>

namespace tarvenor::executables {

namespace {

// The part of piece (at file offset piece_at) that lies in [offset, offset + length), moved to
// the part's offsets.
std::span<const std::uint8_t> Clip(std::span<const std::uint8_t> piece, std::uint64_t piece_at,
                                   std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t& at) {
  // With offset 100 and length 50, a 60-byte piece at 140 gives from 140 and to 150: ten bytes, at
  // 40 in the part.
  const std::uint64_t from = std::max(piece_at, offset);
  const std::uint64_t to = std::min(piece_at + piece.size(), offset + length);
  at = from - offset;
  if (from >= to) return {};
  return piece.subspan(from - piece_at, to - from);
}

}  // namespace

FileImage FileImage::Part(std::uint64_t offset, std::uint64_t length) const {
  FileImage part;
  part.size = length;
  std::uint64_t head_at = 0;
  part.head = Clip(head, 0, offset, length, head_at);
  if (head_at != 0) part.head = {};  // the part starts past the head
  part.tail = Clip(tail, tail_at, offset, length, part.tail_at);
  // Clip sets a position even when nothing overlaps; an empty tail goes to the end, as in Whole().
  if (part.tail.empty()) part.tail_at = length;
  return part;
}

std::span<const std::uint8_t> ByteView::AtHand(std::uint64_t offset, std::uint64_t length) const {
  if (!Has(offset, length)) return {};
  // Comparing length first keeps the subtraction from wrapping. A range that straddles head and
  // tail is not joined, even where the two touch.
  if (length <= image_.head.size() && offset <= image_.head.size() - length) {
    return image_.head.subspan(offset, length);
  }
  if (offset >= image_.tail_at && offset - image_.tail_at <= image_.tail.size() &&
      length <= image_.tail.size() - (offset - image_.tail_at)) {
    return image_.tail.subspan(offset - image_.tail_at, length);
  }
  return {};
}

std::uint64_t ByteView::Load(std::uint64_t offset, std::size_t count) const {
  if (!Has(offset, count)) return 0;
  const auto bytes = AtHand(offset, count);
  if (bytes.size() != count) {
    missed_ = true;
    return 0;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Little-endian bytes 34 12 are taken last to first: 0x12, then 0x1234.
    const std::uint8_t byte = bytes[big_endian_ ? i : count - 1 - i];
    value = (value << 8) | byte;
  }
  return value;
}

std::string ByteView::FixedName(std::uint64_t offset, std::size_t field_size) const {
  const auto field = AtHand(offset, field_size);
  if (field.size() != field_size) return {};
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::optional<std::string> ByteView::TerminatedName(std::uint64_t offset,
                                                    std::size_t max_length) const {
  if (offset >= image_.size) return std::nullopt;
  // One byte more than max_length, so a name of exactly that length still has its NUL in reach.
  const std::uint64_t wanted =
      std::min<std::uint64_t>(image_.size - offset, std::uint64_t{max_length} + 1);
  // Names are read where their bytes are at hand; one that runs out of them is no name.
  std::span<const std::uint8_t> rest;
  if (offset < image_.head.size()) {
    rest = image_.head.subspan(offset, std::min<std::uint64_t>(wanted, image_.head.size() - offset));
  } else if (offset >= image_.tail_at && offset - image_.tail_at < image_.tail.size()) {
    const std::uint64_t at = offset - image_.tail_at;
    rest = image_.tail.subspan(at, std::min<std::uint64_t>(wanted, image_.tail.size() - at));
  }
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (end == rest.end()) return std::nullopt;
  return std::string(rest.begin(), end);
}

}  // namespace tarvenor::executables
