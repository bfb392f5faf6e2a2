// The Kernel members that follow its jobs and the work beside them: whether a job runs, waiting
// for jobs to end, and admitting a plug-in's own-thread work or the host's own changes.

#include <algorithm>

#include "kernel/kernel.h"

namespace tarvenor {

namespace {

bool AnyRunning(const std::vector<std::shared_ptr<TAvScanner>>& jobs) {
  return std::any_of(jobs.begin(), jobs.end(), [](const std::shared_ptr<TAvScanner>& job) {
    return job->Started() && !job->Finished();
  });
}

}  // namespace

bool Kernel::AnyJobRunning() {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  return AnyRunning(jobs_);
}

void Kernel::WaitUntilNoJobRuns() {
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  job_ended_.wait(lock, [this] { return !AnyRunning(jobs_); });
}

bool Kernel::WaitUntilNoJobRuns(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(jobs_mutex_);
  return job_ended_.wait_for(lock, bound, [this] { return !AnyRunning(jobs_); });
}

// The finished flag changes under jobs_mutex_, so a waiter cannot test the jobs between the
// change and the notice; the notice is given under the lock too, so the kernel (and with it
// the condition variable) cannot be destroyed by a woken waiter before it is given.
void Kernel::JobThreadEnded(TAvScanner& job) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  job.run_state_.store(TAvScanner::RunState::Ended);
  job_ended_.notify_all();
}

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
