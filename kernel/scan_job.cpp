#include "kernel/scan_job.h"

#include <exception>

#include "kernel/kernel.h"

namespace tarvenor {
namespace {

// The job whose thread this is: set while the job runs on its own thread, nullptr on every
// other thread. The stop test of walks and examinations finds its job through it.
thread_local TAvScanner* t_thread_job = nullptr;

std::string WhatOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

TAvScanner::~TAvScanner() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool TAvScanner::Start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (run_state_.load() != RunState::Prepared) return false;
  std::lock_guard<std::mutex> launch(launch_mutex_);
  try {
    thread_ = kernel_.Threads().Start([this] { Run(); });
  } catch (...) {
    failure_ = JobFailure{JobFailure::Step::ThreadStart, WhatOf(std::current_exception())};
    run_state_.store(RunState::Ended);
    return false;
  }
  run_state_.store(RunState::Running);
  return true;
}

bool TAvScanner::RequestStop() {
  EndState expected = EndState::Active;
  return end_state_.compare_exchange_strong(expected, EndState::Stopped);
}

std::optional<JobFailure> TAvScanner::Failure() const {
  if (run_state_.load() != RunState::Ended) return std::nullopt;
  return failure_;
}

void TAvScanner::Wait() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TAvScanner::Run() {
  { const std::lock_guard<std::mutex> launched(launch_mutex_); }
  kernel_.WaitForForeignWork();
  try {
    Execute();
  } catch (...) {
    // A failure (for instance inside a host routine) ends the job here: no OnScanEnd, and
    // EndState stays Active so a later RequestStop still succeeds.
    failure_ = JobFailure{step_, WhatOf(std::current_exception())};
  }
  t_thread_job = nullptr;
  kernel_.JobThreadEnded(*this);
}

void TAvScanner::Execute() {
  t_thread_job = this;
  if (NotifyPlugins && kernel_.Hooks() != nullptr) {
    step_ = JobFailure::Step::StartNotice;
    kernel_.Hooks()->NotifyScanStart();
  }
  step_ = JobFailure::Step::Target;
  if (FileMode == kFileModeFile) {
    if (!kernel_.ScanExcluded(TargetFile)) kernel_.ExamineFile(TargetFile);
  } else if (FileMode == kFileModeFolder) {
    kernel_.WalkJobTarget(*this);
  }
  EndState expected = EndState::Active;
  if (end_state_.compare_exchange_strong(expected, EndState::Ending)) {
    const auto& on_scan_end = kernel_.Callbacks().OnScanEnd;
    if (on_scan_end) on_scan_end();
  }
}

TAvScanner* JobOfThisThread() { return t_thread_job; }

}  // namespace tarvenor
