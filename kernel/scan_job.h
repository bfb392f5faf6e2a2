#pragma once
// TAvScanner: one scan job on a thread of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tarvenor {

class Kernel;

enum class EndState : std::uint8_t { Active, Stopped, Ending };

class TAvScanner {
 public:
  ~TAvScanner();
  TAvScanner(const TAvScanner&) = delete;
  TAvScanner& operator=(const TAvScanner&) = delete;

  // Written only before Start.
  std::string TargetFile;
  std::string TargetDir;  // ends with "/"; the walk adds none
  bool NotifyPlugins = false;
  std::uint8_t FileMode = 0;  // 0 file, 1 folder, other: no target step

  // Launches the job's thread, which runs Execute once. A second call does nothing.
  void Start();
  // Active -> Stopped by compare-and-set; true when the stop was taken (the job then never
  // calls OnScanEnd and the caller runs its own end routine).
  bool RequestStop();
  EndState GetEndState() const { return end_state_.load(); }
  bool Started() const { return started_.load(); }
  // True once the thread has run to its end (or the job was never started).
  bool Finished() const;
  // Waits for the job's thread to end (no-op when never started).
  void Wait();

 private:
  friend class Kernel;
  explicit TAvScanner(Kernel& kernel) : kernel_(kernel) {}
  // The thread body: Execute, with any failure that leaves it stopped here (the job then ends
  // without OnScanEnd and EndState stays Active).
  void Run();
  void Execute();

  Kernel& kernel_;
  std::atomic<EndState> end_state_{EndState::Active};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::mutex thread_mutex_;  // guards thread_ against concurrent Start/Wait
  std::thread thread_;
};

// The job whose thread this is, or nullptr.
TAvScanner* JobOfThisThread();

}  // namespace tarvenor
