#pragma once
// TAvScanner: one scan job on a thread of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvenor {

class Kernel;

enum class EndState : std::uint8_t { Active, Stopped, Ending };

// A job's number: given by the kernel when the job is created, counting up from 1, never
// reused. Holders keep ids rather than addresses, since the kernel releases ended jobs.
using JobId = std::uint64_t;

// The TAvScanner::FileMode values with a target step (the numbers are a contract).
inline constexpr std::uint8_t kFileModeFile = 0;    // examine TargetFile
inline constexpr std::uint8_t kFileModeFolder = 1;  // walk TargetDir

// Why a job ended without OnScanEnd although no stop was asked for.
struct JobFailure {
  enum class Step : std::uint8_t {
    ThreadStart,  // the job's thread could not be created
    StartNotice,  // the plug-ins' job-start notice failed
    Target,       // the examination or walk failed (for instance inside a host routine)
  };
  Step step = Step::Target;
  std::string detail;  // the failure's own text; empty when it gave none
};

// Threads: the target fields are written before Start, on the thread that prepares the job;
// Start, RequestStop, the state queries and Wait may be called from any thread, at the same
// time as the job's own thread runs.
class TAvScanner {
 public:
  ~TAvScanner();
  TAvScanner(const TAvScanner&) = delete;
  TAvScanner& operator=(const TAvScanner&) = delete;

  JobId Id() const { return id_; }

  // Written only before Start.
  std::string TargetFile;
  std::string TargetDir;  // ends with "/"; the walk adds none
  bool NotifyPlugins = false;
  std::uint8_t FileMode = kFileModeFile;  // any other value than the two: no target step
  // A scan a person started (the window, the command line, a schedule), not a plug-in: its walk
  // follows the kernel's content rule (Kernel::SetContentTypes).
  bool UserStarted = false;

  // Launches the job's thread, which runs Execute once. A second call does nothing and
  // answers false. When the thread cannot be created the job has ended at once, without
  // OnScanEnd and with EndState Active, Failure() says so, and the answer is false.
  bool Start();
  // Active -> Stopped by compare-and-set; true when the stop was taken (the job then never
  // calls OnScanEnd and the caller runs its own end routine).
  bool RequestStop();
  EndState GetEndState() const { return end_state_.load(); }
  // True once Start has been called (also when the thread could not be created).
  bool Started() const { return run_state_.load() != RunState::Prepared; }
  // True unless the job's thread is running: never started, ended, or never created.
  bool Finished() const { return run_state_.load() != RunState::Running; }
  // Once the job has ended: what ended it early, when a failure did (see JobFailure).
  // nullopt while it runs, and for a job that ended at its end step or by a stop.
  std::optional<JobFailure> Failure() const;
  // Waits for the job's thread to end (no-op when never started).
  void Wait();

 private:
  friend class Kernel;
  friend class JobRegistry;  // makes jobs and marks their threads ended
  enum class RunState : std::uint8_t { Prepared, Running, Ended };
  TAvScanner(Kernel& kernel, JobId id) : kernel_(kernel), id_(id) {}
  // The thread body: Execute, with any failure that leaves it stopped here (the job then ends
  // without OnScanEnd and EndState stays Active).
  void Run();
  void Execute();

  Kernel& kernel_;
  const JobId id_;
  std::atomic<EndState> end_state_{EndState::Active};
  std::atomic<RunState> run_state_{RunState::Prepared};
  // Written before run_state_ becomes Ended, read only after.
  std::optional<JobFailure> failure_;
  JobFailure::Step step_ = JobFailure::Step::Target;  // the job thread's current step
  std::mutex thread_mutex_;  // guards thread_ against concurrent Start/Wait
  // Held by Start until the job counts as running: the thread begins its work only then, so
  // whoever sees the job not running (the foreign-work admission) sees it before its work.
  std::mutex launch_mutex_;
  std::thread thread_;
};

// The job whose thread this is, or nullptr.
TAvScanner* JobOfThisThread();

}  // namespace tarvenor
