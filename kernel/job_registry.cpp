#include "kernel/job_registry.h"

#include <algorithm>

namespace tarvenor {

TAvScanner& JobRegistry::Create(Kernel& kernel) {
  std::vector<std::shared_ptr<TAvScanner>> released;
  TAvScanner* job = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every job here is replaced by the new one. A job never started and not stopped is
    // kept: its holder may still start it.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      TAvScanner& old = **it;
      const bool ended = old.Started() && old.Finished();
      const bool dropped = !old.Started() && old.GetEndState() == EndState::Stopped;
      if (!ended && !dropped) {
        ++it;
        continue;
      }
      if (ended && old.GetEndState() == EndState::Active) {
        ended_unstopped_[old.Id()] = old.Failure().value_or(JobFailure{});
      }
      released.push_back(std::move(*it));
      it = jobs_.erase(it);
    }
    jobs_.push_back(std::shared_ptr<TAvScanner>(new TAvScanner(kernel, ++last_id_)));
    job = jobs_.back().get();
  }
  // `released` is destroyed here, outside the lock; joining an ended thread does not wait.
  return *job;
}

TAvScanner* JobRegistry::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.empty() ? nullptr : jobs_.back().get();
}

JobId JobRegistry::CurrentId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.empty() ? 0 : jobs_.back()->Id();
}

std::shared_ptr<TAvScanner> JobRegistry::Find(JobId id) {
  for (const auto& job : jobs_) {
    if (job->Id() == id) return job;
  }
  return nullptr;
}

bool JobRegistry::Start(JobId id) {
  std::shared_ptr<TAvScanner> job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job = Find(id);
  }
  return job != nullptr && job->Start();
}

bool JobRegistry::RequestStop(JobId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto job = Find(id)) return job->RequestStop();
  return ended_unstopped_.erase(id) != 0;
}

bool JobRegistry::Running(JobId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto job = Find(id);
  return job != nullptr && job->Started() && !job->Finished();
}

void JobRegistry::WaitFor(JobId id) {
  std::shared_ptr<TAvScanner> job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job = Find(id);
  }
  if (job != nullptr) job->Wait();
}

std::optional<JobFailure> JobRegistry::FailureOf(JobId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto job = Find(id)) return job->Failure();
  const auto it = ended_unstopped_.find(id);
  if (it == ended_unstopped_.end()) return std::nullopt;
  return it->second;
}

std::size_t JobRegistry::Held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size();
}

TAvScanner* JobRegistry::Prepared(JobId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto job = Find(id);
  if (job == nullptr || job->Started() || job->GetEndState() != EndState::Active) return nullptr;
  return job.get();
}

bool JobRegistry::AnyRunningLocked() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<TAvScanner>& job) {
    return job->Started() && !job->Finished();
  });
}

bool JobRegistry::AnyRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return AnyRunningLocked();
}

void JobRegistry::WaitUntilNoneRuns() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [this] { return !AnyRunningLocked(); });
}

bool JobRegistry::WaitUntilNoneRuns(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, bound, [this] { return !AnyRunningLocked(); });
}

void JobRegistry::StopAll() {
  // A job's thread may create further jobs while it ends (a plug-in starting a scan), so
  // take the list in rounds until no job is left; the lock is never held while joining.
  for (;;) {
    std::vector<std::shared_ptr<TAvScanner>> jobs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.empty()) break;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job->RequestStop();
    for (auto& job : jobs) job->Wait();
  }
}

// The ended state changes under mutex_, so a waiter cannot test the jobs between the change
// and the notice; the notice is given under the lock too, so the registry (and with it the
// condition variable) cannot be destroyed by a woken waiter before it is given.
void JobRegistry::ThreadEnded(TAvScanner& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  job.run_state_.store(TAvScanner::RunState::Ended);
  ended_.notify_all();
}

}  // namespace tarvenor
