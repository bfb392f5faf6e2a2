#include "kernel/member_hold.h"

#include <algorithm>

namespace tarvenor {
namespace {

constexpr std::size_t kPeekBytes = 64 * 1024;

}  // namespace

void MemberHold::Append(const char* data, std::size_t length) {
  if (!whole_ || length == 0) return;
  std::error_code error;
  if (spill_ == nullptr) {
    if (memory_.size() + length <= budget_) {
      memory_.insert(memory_.end(), data, data + length);
      return;
    }
    spill_ = platform::OpenSpillFile(error);
    if (spill_ == nullptr) {
      // The first bytes stay (some even when the budget is spent), so the caller can still
      // tell whether they begin a container.
      const std::size_t keep = std::max(budget_, kPeekBytes);
      memory_.insert(memory_.end(), data,
                     data + std::min(length, keep - std::min(keep, memory_.size())));
      whole_ = false;
      return;
    }
    // Once the bytes are in the file their memory is given back.
    if (!spill_->Append(memory_.data(), memory_.size(), error)) {
      spill_.reset();
      whole_ = false;
      return;
    }
    std::vector<char>().swap(memory_);
  }
  if (!spill_->Append(data, length, error)) whole_ = false;
}

void MemberHold::Release() {
  whole_ = false;
  std::vector<char>().swap(memory_);
  spill_.reset();
}

}  // namespace tarvenor
