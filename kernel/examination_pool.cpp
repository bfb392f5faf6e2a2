#include "kernel/examination_pool.h"

#include <algorithm>

namespace tarvenor {

ExaminationPool::ExaminationPool(Examine examine, std::function<bool()> stopped, unsigned workers,
                                 std::size_t window, ThreadStarter& starter)
    : examine_(std::move(examine)), stopped_(std::move(stopped)), window_(window) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.push_back(starter.Start([this] { Work(); }));
    } catch (...) {
      // No more threads to be had: TakeOldest examines what the started workers do not.
      break;
    }
  }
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
  return !slots_.empty() && slots_.front().state == State::Done;
}

void ExaminationPool::Submit(WalkEntry entry) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry that needs no examination keeps its place in the order only.
    const State state = entry.count == 0 ? State::Done : State::Waiting;
    slots_.push_back({std::move(entry), state});
    while (next_ < slots_.size() && slots_[next_].state == State::Done) ++next_;
    wake = sleeping_ > 0 && slots_.size() - next_ >= kBatch;
  }
  if (wake) work_.notify_one();
}

ExaminationPool::Slot& ExaminationPool::TakeNext() {
  Slot& slot = slots_[next_];
  slot.state = State::Taken;
  ++next_;
  while (next_ < slots_.size() && slots_[next_].state == State::Done) ++next_;
  return slot;
}

void ExaminationPool::ExamineSlot(Slot& slot) {
  WalkEntry& entry = slot.entry;
  for (int i = 0; i < entry.count; ++i) {
    if (stopped_()) break;
    entry.results.emplace_back();
    try {
      examine_(entry, entry.results.back());
    } catch (...) {
      entry.results.back().failure = std::current_exception();
      break;
    }
  }
}

WalkEntry ExaminationPool::TakeOldest() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Slot& front = slots_.front();
    if (front.state == State::Done) break;
    if (front.state == State::Waiting) {
      // No worker has it: examine it here rather than wait.
      TakeNext();
      lock.unlock();
      ExamineSlot(front);
      lock.lock();
      front.state = State::Done;
      break;
    }
    // A worker has it. Rather than wait, examine the next entry no one has taken: the walk
    // is ahead of the workers, so this thread helps them.
    if (next_ < slots_.size()) {
      if (sleeping_ > 0) work_.notify_all();
      Slot& next = TakeNext();
      lock.unlock();
      ExamineSlot(next);
      lock.lock();
      next.state = State::Done;
      continue;
    }
    taker_waiting_ = true;
    done_.wait(lock, [&] { return front.state == State::Done; });
    taker_waiting_ = false;
  }
  WalkEntry entry = std::move(slots_.front().entry);
  slots_.pop_front();
  if (next_ > 0) --next_;
  return entry;
}

void ExaminationPool::Work() {
  std::vector<Slot*> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!closing_ && next_ >= slots_.size()) {
      ++sleeping_;
      work_.wait(lock);
      --sleeping_;
    }
    if (closing_) return;
    // Share the backlog with the other workers: up to kBatch entries, fewer when it is short.
    const std::size_t backlog = slots_.size() - next_;
    const std::size_t take = std::clamp<std::size_t>(backlog / 2, 1, kBatch);
    batch.clear();
    while (batch.size() < take && next_ < slots_.size()) batch.push_back(&TakeNext());
    // Slots are taken out only once Done, so the pointers stay valid while unlocked.
    for (Slot* slot : batch) {
      lock.unlock();
      ExamineSlot(*slot);
      lock.lock();
      slot->state = State::Done;
      if (taker_waiting_) done_.notify_one();
    }
  }
}

}  // namespace tarvenor
