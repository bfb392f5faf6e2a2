#pragma once
// Helpers shared by the kernel tests: ".av" images and a recorder of kernel callbacks.

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/kernel_callbacks.h"
#include "kernel/match/signature_db.h"

namespace tarvenor::testing {

inline std::string RecordBytes(const TSignatureRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
}

// The image of a ".av" file holding these records.
inline std::string AvFile(std::initializer_list<TSignatureRecord> records) {
  std::string bytes;
  for (const auto& record : records) bytes += RecordBytes(record);
  return bytes;
}

// Records every callback as one text, in call order: "clean PATH", "found PATH NAME",
// "unreadable PATH", "end", and whatever `extra` adds. Safe to call from job threads.
// A new folder job of kernel over dir (ending with "/"), not started.
inline TAvScanner& FolderJob(Kernel& kernel, const std::string& dir) {
  TAvScanner& job = kernel.CreateJob();
  job.FileMode = kFileModeFolder;
  job.TargetDir = dir;
  return job;
}

class CallbackRecorder {
 public:
  KernelCallbacks Callbacks() {
    KernelCallbacks callbacks;
    callbacks.OnScanFile = [this](const std::string& path, int code) {
      Add((code == 0 ? "clean " : "clean(bad code) ") + path);
    };
    callbacks.OnVirFound = [this](const std::string& path, const std::string& name) {
      Add("found " + path + " " + name);
    };
    callbacks.OnReadError = [this](const std::string& path, int code) {
      Add((code == 1 ? "unreadable " : "unreadable(bad code) ") + path);
    };
    callbacks.OnScanEnd = [this] { Add("end"); };
    callbacks.OnAddToLogString = [this](const std::string& text, int icon) {
      Add("log " + std::to_string(icon) + " " + text);
    };
    callbacks.OnScanStart = [this] { Add("start"); };
    return callbacks;
  }

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  std::size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const auto& e : events_) count += e == event ? 1 : 0;
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace tarvenor::testing
