#include "kernel/scan_job.h"

#include "kernel/kernel.h"
#include "platform/current_job.h"

namespace tarvenor {

TAvScanner::~TAvScanner() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TAvScanner::Start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (started_.exchange(true)) return;
  thread_ = std::thread([this] { Run(); });
}

bool TAvScanner::RequestStop() {
  EndState expected = EndState::Active;
  return end_state_.compare_exchange_strong(expected, EndState::Stopped);
}

bool TAvScanner::Finished() const { return !started_.load() || finished_.load(); }

void TAvScanner::Wait() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TAvScanner::Run() {
  kernel_.WaitForForeignWork();
  try {
    Execute();
  } catch (...) {
    // A failure (for instance inside a host routine) ends the job here: no OnScanEnd, and
    // EndState stays Active so a later RequestStop still succeeds.
  }
  platform::SetCurrentThreadJob(nullptr);
  kernel_.JobThreadEnded(*this);
}

void TAvScanner::Execute() {
  platform::SetCurrentThreadJob(this);
  if (NotifyPlugins && kernel_.Hooks() != nullptr) kernel_.Hooks()->NotifyScanStart();
  if (FileMode == 0) {
    kernel_.ExamineFile(TargetFile);
  } else if (FileMode == 1) {
    kernel_.ScanDir(TargetDir);
  }
  EndState expected = EndState::Active;
  if (end_state_.compare_exchange_strong(expected, EndState::Ending)) {
    const auto& on_scan_end = kernel_.Callbacks().OnScanEnd;
    if (on_scan_end) on_scan_end();
  }
}

TAvScanner* JobOfThisThread() { return static_cast<TAvScanner*>(platform::CurrentThreadJob()); }

}  // namespace tarvenor
