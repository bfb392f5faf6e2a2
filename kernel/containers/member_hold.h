#pragma once
// Keeps the decoded bytes of a member so that it can be opened as a container in turn (formats
// such as zip and 7z seek in their bytes). Bytes stay in memory up to a budget; beyond it they
// move to a nameless temporary file (platform::OpenSpillFile), so a large nested container is
// still looked into without holding it all in memory and without a named file on disk.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/spill_file.h"

namespace tarvenor {

class MemberHold {
 public:
  // memory_budget: the most bytes kept in memory; more go to a temporary file.
  explicit MemberHold(std::size_t memory_budget) : budget_(memory_budget) {}

  // Keeps length more bytes. Once the bytes cannot all be kept (no temporary file could be
  // made or written), the hold stops growing and Whole() is false from then on.
  void Append(const char* data, std::size_t length);

  // True when length more bytes would still be kept in memory.
  bool FitsInMemory(std::size_t length) const {
    return spill_ == nullptr && memory_.size() + length <= budget_;
  }
  // Gives back what is kept and keeps nothing more: Empty() and not Whole() from then on. Only
  // the last kTailBytes appended are still kept (Tail()), for what a container keeps at its end.
  void Release();
  static constexpr std::size_t kTailBytes = 22 + 65535;  // a zip's end record with its comment
  std::string_view Tail() const;

  // True while every byte appended is kept.
  bool Whole() const { return whole_; }
  bool Empty() const { return memory_.empty() && (spill_ == nullptr || spill_->Size() == 0); }
  // The bytes kept in memory (0 once they moved to the temporary file).
  std::size_t MemoryBytes() const { return memory_.size(); }

  // The kept bytes (all of them while Whole(), else the first ones): in the temporary file
  // when there is one (Spilled() not null), else in Memory().
  platform::ReadableFile* Spilled() const { return spill_.get(); }
  const std::vector<char>& Memory() const { return memory_; }

 private:
  std::size_t budget_;
  std::vector<char> memory_;
  std::unique_ptr<platform::SpillFile> spill_;
  bool whole_ = true;
  bool released_ = false;
  std::vector<char> tail_;  // after Release(): the last bytes, up to twice kTailBytes
};

}  // namespace tarvenor
