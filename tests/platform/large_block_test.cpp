// Blocks for deserialised pattern databases: zero-filled and writable over their whole size;
// a block that can hold a huge page starts on a huge-page boundary (an unaligned one would
// get no huge page at all, however large), and a smaller one is ordinary memory.

#include "platform/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tarvenor::platform {
namespace {

TEST(LargeBlock, ZeroFilledWritableAndAlignedWhenLarge) {
  constexpr std::size_t kHuge = LargeBlock::kHugePageThreshold;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096} + 3,
                                 kHuge - 1, kHuge, kHuge + 12345, 3 * kHuge + 1}) {
    SCOPED_TRACE(size);
    const auto block = LargeBlock::Allocate(size);
    ASSERT_NE(block, nullptr);
    ASSERT_GE(block->Size(), size);
    auto* bytes = static_cast<std::uint8_t*>(block->Data());
    if (size >= kHuge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % kHuge, 0u);
    }
    // Zero at both ends and in between, and every byte of the size can be written.
    for (const std::size_t at : {std::size_t{0}, block->Size() / 2, block->Size() - 1}) {
      EXPECT_EQ(bytes[at], 0);
    }
    std::memset(bytes, 0xA5, block->Size());
    EXPECT_EQ(bytes[block->Size() - 1], 0xA5);
  }
}

}  // namespace
}  // namespace tarvenor::platform
