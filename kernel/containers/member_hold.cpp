#include "kernel/containers/member_hold.h"

#include <algorithm>

namespace tarvenor {
namespace {

constexpr std::size_t kPeekBytes = 64 * 1024;

}  // namespace

void MemberHold::Append(const char* data, std::size_t length) {
  if (released_) {
    const std::size_t take = std::min(length, kTailBytes);
    tail_.insert(tail_.end(), data + length - take, data + length);
    if (tail_.size() > 2 * kTailBytes) tail_.erase(tail_.begin(), tail_.end() - kTailBytes);
    return;
  }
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
  if (!released_) {
    const std::size_t keep = std::min(memory_.size(), kTailBytes);
    tail_.assign(memory_.end() - static_cast<std::ptrdiff_t>(keep), memory_.end());
  }
  released_ = true;
  whole_ = false;
  std::vector<char>().swap(memory_);
  spill_.reset();
}

std::string_view MemberHold::Tail() const {
  const std::size_t keep = std::min(tail_.size(), kTailBytes);
  return {tail_.data() + tail_.size() - keep, keep};
}

}  // namespace tarvenor
