#include <algorithm>

#include "kernel/kernel.h"

namespace tarvenor {

bool Kernel::AnyJobRunning() {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return std::any_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<TAvScanner>& job) {
    return job->Started() && !job->Finished();
  });
}

// A job counts as running before its thread gets past its launch gate, and the thread then
// takes foreign_mutex_ before its work: whichever of the two takes the mutex second sees the
// other.
bool Kernel::BeginForeignWork() {
  std::lock_guard<std::mutex> lock(foreign_mutex_);
  if (AnyJobRunning()) return false;
  ++foreign_work_;
  return true;
}

void Kernel::EndForeignWork() {
  {
    std::lock_guard<std::mutex> lock(foreign_mutex_);
    --foreign_work_;
  }
  foreign_done_.notify_all();
}

void Kernel::WaitForForeignWork() {
  std::unique_lock<std::mutex> lock(foreign_mutex_);
  foreign_done_.wait(lock, [this] { return foreign_work_ == 0; });
}

}  // namespace tarvenor
