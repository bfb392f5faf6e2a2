#include <algorithm>

#include "kernel/kernel.h"

namespace tarvenor {

bool Kernel::AnyJobRunning() {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return std::any_of(jobs_.begin(), jobs_.end(), [](const std::unique_ptr<TAvScanner>& job) {
    return job->Started() && !job->Finished();
  });
}

}  // namespace tarvenor
