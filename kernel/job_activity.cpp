#include <algorithm>

#include "kernel/kernel.h"

namespace tarvenor {

bool Kernel::AnyJobRunning() {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return std::any_of(jobs_.begin(), jobs_.end(), [](const std::unique_ptr<TAvScanner>& job) {
    return job->Started() && !job->Finished();
  });
}

// A job's started flag is set before its thread is launched, and the thread takes
// foreign_mutex_ before its work: whichever of the two takes the mutex second sees the other.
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

// A job's thread and BeginForeignWork both take foreign_mutex_ first, so neither gets past it
// while change runs.
bool Kernel::ChangeWhileIdle(const std::function<void()>& change) {
  std::lock_guard<std::mutex> lock(foreign_mutex_);
  if (foreign_work_ > 0 || AnyJobRunning()) return false;
  change();
  return true;
}

void Kernel::WaitForForeignWork() {
  std::unique_lock<std::mutex> lock(foreign_mutex_);
  foreign_done_.wait(lock, [this] { return foreign_work_ == 0; });
}

}  // namespace tarvenor
