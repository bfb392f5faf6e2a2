#include "kernel/parallel_walk.h"

namespace tarvenor {

ExaminationPool::ExaminationPool(Examine examine, std::function<bool()> stopped, unsigned workers,
                                 std::size_t window)
    : examine_(std::move(examine)), stopped_(std::move(stopped)), window_(window) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

ExaminationPool::~ExaminationPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool ExaminationPool::Full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.size() >= window_;
}

bool ExaminationPool::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.empty();
}

bool ExaminationPool::OldestReady() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !slots_.empty() && slots_.front().done;
}

void ExaminationPool::Submit(WalkEntry entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool nothing_to_do = entry.count == 0;
    slots_.push_back({std::move(entry), nothing_to_do});
    if (nothing_to_do) {
      // Kept in line only so that its place in the order is known; no worker needs it.
      if (next_ == slots_.size() - 1) ++next_;
      return;
    }
  }
  work_.notify_one();
}

WalkEntry ExaminationPool::TakeOldest() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return slots_.front().done; });
  WalkEntry entry = std::move(slots_.front().entry);
  slots_.pop_front();
  if (next_ > 0) --next_;
  return entry;
}

void ExaminationPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return closing_ || next_ < slots_.size(); });
    if (closing_) return;
    Slot& slot = slots_[next_];
    ++next_;
    // Skip past entries that need no examination, so the next worker finds real work.
    while (next_ < slots_.size() && slots_[next_].done) ++next_;
    WalkEntry& entry = slot.entry;
    lock.unlock();
    // The slot is not taken out while it is not done, so the reference stays valid.
    for (int i = 0; i < entry.count; ++i) {
      if (stopped_()) break;
      entry.results.emplace_back();
      try {
        examine_(entry.path, entry.results.back());
      } catch (...) {
        entry.results.back().failure = std::current_exception();
        break;
      }
    }
    lock.lock();
    slot.done = true;
    done_.notify_all();
  }
}

}  // namespace tarvenor
