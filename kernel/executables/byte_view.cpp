#include "kernel/executables/byte_view.h"

#include <algorithm>

namespace tarvenor::executables {

std::uint64_t ByteView::Load(std::uint64_t offset, std::size_t count) const {
  if (!Has(offset, count)) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes_[offset + (big_endian_ ? i : count - 1 - i)];
    value = (value << 8) | byte;
  }
  return value;
}

std::string ByteView::FixedName(std::uint64_t offset, std::size_t field_size) const {
  if (!Has(offset, field_size)) return {};
  const auto field = bytes_.subspan(offset, field_size);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::optional<std::string> ByteView::TerminatedName(std::uint64_t offset,
                                                    std::size_t max_length) const {
  if (offset >= bytes_.size()) return std::nullopt;
  const auto rest = bytes_.subspan(
      offset, std::min<std::uint64_t>(bytes_.size() - offset, std::uint64_t{max_length} + 1));
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (end == rest.end()) return std::nullopt;
  return std::string(rest.begin(), end);
}

}  // namespace tarvenor::executables
