#pragma once
// Memory for a large table that is filled once and then only read (a deserialised pattern
// database): page-aligned, and, when large, backed by huge pages where the kernel offers them,
// so filling tens of megabytes takes a few dozen page faults instead of thousands.

#include <cstddef>
#include <memory>

namespace tarvenor::platform {

class LargeBlock {
 public:
  // The size of a huge page. Blocks of at least this size start on a huge-page boundary and
  // are backed by huge pages where the kernel offers them; smaller ones cannot hold one.
  static constexpr std::size_t kHugePageThreshold = std::size_t{2} << 20;

  // Zero-filled memory of size bytes, or nullptr when none can be had.
  static std::unique_ptr<LargeBlock> Allocate(std::size_t size);
  ~LargeBlock();
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  void* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  LargeBlock(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

}  // namespace tarvenor::platform
