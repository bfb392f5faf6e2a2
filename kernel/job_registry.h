#pragma once
// The scan jobs a kernel holds: made one after another with rising ids, the newest being the
// current one, and released once a newer job replaces them and they are settled (ended, or
// stopped before they started). Operations by id treat a released job as the job would have
// answered once it ended.
//
// Threads: every call is safe from any thread. WaitUntilNoneRuns must not be called on a job's
// own thread (it would wait for itself); ThreadEnded is called by a job's thread as its last
// step.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kernel/scan_job.h"

namespace tarvenor {

class Kernel;

class JobRegistry {
 public:
  // A new job of kernel, thread not started, defaults set, with the next id; it becomes the
  // current job. The jobs it replaces are released when settled (see Kernel::CreateJob).
  TAvScanner& Create(Kernel& kernel);
  TAvScanner* Current();
  // The id of Current, 0 before the first job.
  JobId CurrentId();

  bool Start(JobId id);
  bool RequestStop(JobId id);
  bool Running(JobId id);
  void WaitFor(JobId id);
  std::optional<JobFailure> FailureOf(JobId id);
  TAvScanner* Prepared(JobId id);
  std::size_t Held();

  // True while some job has been started and its thread has not yet ended.
  bool AnyRunning();
  void WaitUntilNoneRuns();
  bool WaitUntilNoneRuns(std::chrono::milliseconds bound);

  // Asks every job to stop and waits for its thread, releasing them all; the holder's
  // destructor calls it.
  void StopAll();

  // Called on a job's thread as its last step: marks it ended and wakes WaitUntilNoneRuns.
  void ThreadEnded(TAvScanner& job);

 private:
  // The job of id, or nullptr when it was released; mutex_ held.
  std::shared_ptr<TAvScanner> Find(JobId id);
  bool AnyRunningLocked() const;

  std::mutex mutex_;
  // Shared only so that a wait for one job can hold it outside the lock.
  std::vector<std::shared_ptr<TAvScanner>> jobs_;  // the current job is the last
  JobId last_id_ = 0;
  // Released jobs that ended on a failure and whose stop has not been taken: a later
  // RequestStop still answers true for them, once, as the job itself would have.
  std::unordered_map<JobId, JobFailure> ended_unstopped_;
  std::condition_variable ended_;  // with mutex_
};

}  // namespace tarvenor
