// The Kernel members that follow its jobs (kept by its JobRegistry) and the work beside them:
// admitting a plug-in's own-thread work or the host's own changes only while no job runs.

#include "kernel/kernel.h"

namespace tarvenor {

bool Kernel::AnyJobRunning() { return jobs_.AnyRunning(); }

void Kernel::WaitUntilNoJobRuns() { jobs_.WaitUntilNoneRuns(); }

bool Kernel::WaitUntilNoJobRuns(std::chrono::milliseconds bound) {
  return jobs_.WaitUntilNoneRuns(bound);
}

void Kernel::JobThreadEnded(TAvScanner& job) { jobs_.ThreadEnded(job); }

// A job counts as running before its thread gets past its launch gate, and the thread then
// takes foreign_mutex_ before its work: whichever of the two takes the mutex second sees the
// other.
bool Kernel::BeginForeignWork() {
  std::lock_guard<std::mutex> lock(foreign_mutex_);
  if (foreign_closed_ || AnyJobRunning()) return false;
  ++foreign_work_;
  return true;
}

void Kernel::EndForeignWork() {
  std::lock_guard<std::mutex> lock(foreign_mutex_);
  --foreign_work_;
  // Under the lock, for the same reason as in JobThreadEnded: CloseForeignWork's caller
  // destroys the kernel once it sees no work left.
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

bool Kernel::CloseForeignWork(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(foreign_mutex_);
  foreign_closed_ = true;
  outside_jobs_stopped_.store(true);
  return foreign_done_.wait_for(lock, bound, [this] { return foreign_work_ == 0; });
}

}  // namespace tarvenor
