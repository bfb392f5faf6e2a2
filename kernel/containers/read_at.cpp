/*
 * Clamps the wanted range to the input's size, seeks to it and reads until the range is full or
 * the input gives no more.
 */
#include "kernel/containers/read_at.h"

#include <algorithm>

namespace tarvenor::containers {

std::string ReadAt(platform::ReadableFile& input, std::uint64_t offset, std::size_t count) {
  std::string bytes;
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(input.Size(), 0));
  if (offset > size) return bytes;
  // Comparing count with the bytes left, instead of adding it to offset, cannot overflow: size
  // 100, offset 90 and count 20 give 10.
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
  if (!input.Seek(static_cast<std::int64_t>(offset))) return bytes;
  bytes.resize(count);
  std::size_t have = 0;
  while (have < count) {
    const std::int64_t got = input.Read(bytes.data() + have, count - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace tarvenor::containers
