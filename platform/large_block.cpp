#include "platform/large_block.h"

#include <sys/mman.h>

namespace tarvenor::platform {

std::unique_ptr<LargeBlock> LargeBlock::Allocate(std::size_t size) {
  if (size == 0) size = 1;
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  // Only advice: without transparent huge pages the block is ordinary memory.
  madvise(data, size, MADV_HUGEPAGE);
  return std::unique_ptr<LargeBlock>(new LargeBlock(data, size));
}

LargeBlock::~LargeBlock() { munmap(data_, size_); }

}  // namespace tarvenor::platform
