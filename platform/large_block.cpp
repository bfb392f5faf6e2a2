#include "platform/large_block.h"

#include <sys/mman.h>

namespace tarvenor::platform {

std::unique_ptr<LargeBlock> LargeBlock::Allocate(std::size_t size) {
  if (size == 0) size = 1;
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  // Only advice: without transparent huge pages the block is ordinary memory. A small block
  // gains nothing from it (at most one whole huge page fits, and a fault on it may wait for
  // the kernel to gather 2 MiB of free memory), so only large blocks ask for huge pages.
  if (size >= kHugePageThreshold) madvise(data, size, MADV_HUGEPAGE);
  return std::unique_ptr<LargeBlock>(new LargeBlock(data, size));
}

LargeBlock::~LargeBlock() { munmap(data_, size_); }

}  // namespace tarvenor::platform
