#include "kernel/match/cache_mask.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarvenor {

namespace {

// The key stream repeats every kKeyLength bytes: long enough that no pattern is the same
// under two shifts of it, short enough to stay in the first-level cache, so masking runs at
// the speed of a copy.
constexpr std::size_t kKeyLength = 4096;

std::array<std::uint8_t, kKeyLength> MakeKey() {
  std::array<std::uint8_t, kKeyLength> key{};
  std::uint64_t state = 0x5441525643414348ULL;
  for (std::size_t i = 0; i < kKeyLength; i += 8) {
    // splitmix64: a fixed, well-mixed sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (std::size_t b = 0; b < 8; ++b) key[i + b] = static_cast<std::uint8_t>(z >> (8 * b));
  }
  return key;
}

const std::array<std::uint8_t, kKeyLength>& Key() {
  static const std::array<std::uint8_t, kKeyLength> key = MakeKey();
  return key;
}

}  // namespace

void CopyMasked(void* target, const void* source, std::size_t length, std::uint64_t offset) {
  auto* out = static_cast<std::uint8_t*>(target);
  const auto* in = static_cast<const std::uint8_t*>(source);
  const std::uint8_t* key = Key().data();
  std::size_t at = static_cast<std::size_t>(offset % kKeyLength);
  while (length > 0) {
    const std::size_t run = std::min(length, kKeyLength - at);
    // Eight bytes at a time (copied through words, so any alignment and target == source
    // both work): a byte loop would run at a tenth of the speed of the copy.
    std::size_t i = 0;
    for (; i + 8 <= run; i += 8) {
      std::uint64_t word;
      std::uint64_t mask;
      std::memcpy(&word, in + i, 8);
      std::memcpy(&mask, key + at + i, 8);
      word ^= mask;
      std::memcpy(out + i, &word, 8);
    }
    for (; i < run; ++i) out[i] = in[i] ^ key[at + i];
    in += run;
    out += run;
    length -= run;
    at = 0;
  }
}

void MaskCacheBytes(void* data, std::size_t length, std::uint64_t offset) {
  CopyMasked(data, data, length, offset);
}

}  // namespace tarvenor
