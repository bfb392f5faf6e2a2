#pragma once
// The steps of one tarvenor-scan run against a kernel: callbacks, signatures, filter, and the
// scan of the PATH arguments one job at a time.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tools/tarvenor_scan/scan_options.h"
#include "tools/tarvenor_scan/scan_report.h"

namespace tarvenor::tools {

// Lets the main thread wait for OnScanEnd of one job (callbacks arrive on job threads).
class JobEndSignal {
 public:
  // Called by OnScanEnd on the ending job's thread.
  void JobEnded(const TAvScanner* job);
  // Waits up to timeout for job's end; true once it has ended.
  bool WaitFor(const TAvScanner* job, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<const TAvScanner*> ended_jobs_;
};

// The host callbacks of the command line: outcomes go to report (with the file's size read
// through the kernel's file system), plug-in log lines to report's messages, OnScanEnd to
// signal, OnScanStart starts the current job.
KernelCallbacks MakeScanCallbacks(Kernel& kernel, ScanReport& report, JobEndSignal& signal);

// The signature folder of this run: --database DIR or the program folder's "DataBases/",
// with a trailing "/".
std::string SignatureFolder(const ScanOptions& options);

// Loads the signature folder. On failure returns false with a message for standard error
// (the file and the system's reason, or the missing folder given with --database).
bool LoadSignatures(Kernel& kernel, const ScanOptions& options, std::string& error);

// Fills the user extension list: the --ext entries, else the "EXT" lines of the program
// folder's "Options.ini" when that file exists, else the five default entries. --all-files
// makes walks examine every file. False with a message when "Options.ini" cannot be read.
bool ApplyFilter(Kernel& kernel, const ScanOptions& options, std::string& error);

struct ScanPathsResult {
  bool missing_path = false;  // some PATH did not exist
  bool interrupted = false;   // the scan was stopped by interrupted()
};

// Scans each PATH with a job of its own, in order: a folder is walked ("/" added when
// missing), anything else is examined alone. A missing PATH is reported through report and
// the others are still scanned. interrupted() is polled while a job runs (and the progress
// line refreshed) ten times a second; once it answers true the current job is asked to stop,
// the report is closed and no further PATH is scanned.
ScanPathsResult ScanPaths(Kernel& kernel, ScanReport& report, JobEndSignal& signal,
                          const std::vector<std::string>& paths,
                          const std::function<bool()>& interrupted);

}  // namespace tarvenor::tools
