#include "platform/large_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tarvenor::platform {

std::unique_ptr<LargeBlock> LargeBlock::Allocate(std::size_t size) {
  if (size == 0) size = 1;
  if (size < kHugePageThreshold) {
    // Too small to hold a whole huge page: ordinary memory, with no advice to give.
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
    return std::unique_ptr<LargeBlock>(new LargeBlock(data, size));
  }
  // Placed on a huge-page boundary, so every whole 2 MiB of the block can be one huge page
  // (an unaligned mapping of 3 MiB would hold none): map a huge page more than needed and
  // give back what lies before the boundary and after the block.
  const std::size_t mapped = size + kHugePageThreshold;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageThreshold - 1) & ~(kHugePageThreshold - 1);
  const std::size_t head = aligned - start;
  if (head > 0) munmap(raw, head);
  // The block's last page is kept whole (munmap works in pages, and the destructor's rounds up
  // to it too); the rest after it is given back.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t kept_end = (aligned + size + page - 1) / page * page;
  const std::uintptr_t mapped_end = start + mapped;
  if (mapped_end > kept_end) munmap(reinterpret_cast<void*>(kept_end), mapped_end - kept_end);
  void* data = reinterpret_cast<void*>(aligned);
  // Only advice: without transparent huge pages the block is ordinary memory.
  madvise(data, size, MADV_HUGEPAGE);
  return std::unique_ptr<LargeBlock>(new LargeBlock(data, size));
}

LargeBlock::~LargeBlock() { munmap(data_, size_); }

}  // namespace tarvenor::platform
