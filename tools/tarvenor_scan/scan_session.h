#pragma once
// The steps of one tarvenor-scan run against a kernel: callbacks, signatures, filter, and the
// scan of the PATH arguments one job at a time.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "plugins/plugin_host.h"
#include "quarantine/quarantine_store.h"
#include "tools/tarvenor_scan/scan_options.h"
#include "tools/tarvenor_scan/scan_report.h"

namespace tarvenor::tools {

// Lets the main thread wait for OnScanEnd of one job.
// Threads: JobEnded on the ending job's thread, WaitFor on the main thread (one mutex).
class JobEndSignal {
 public:
  // Called by OnScanEnd on the ending job's thread.
  void JobEnded(JobId job);
  // Waits up to timeout for job's OnScanEnd; true once it has come.
  bool WaitFor(JobId job, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<JobId> ended_jobs_;
};

// Decides whether a job that a plug-in prepared (ApiScanFile, ApiScanDir, ApiOnScanStart)
// may start: never while the tool's own scan is under way or any job runs, so a plug-in's
// scan never runs beside another on the kernel's unlocked state.
// Threads: any thread; plug-ins ask from whatever thread they call the services on (one mutex).
class PluginScanGate {
 public:
  // Starts the prepared job unless the tool is scanning or some job runs; false when
  // refused. A refused job is stopped, so the kernel releases it, unless it is the tool's own.
  bool StartPluginJob(Kernel& kernel, JobId job);
  // From now on (to the end of the run) no plug-in job starts.
  void BeginOwnScan();
  // A new job of the tool's own (CreateJob), which a plug-in's request never stops.
  TAvScanner& CreateOwnJob(Kernel& kernel);

 private:
  std::mutex mutex_;
  bool scanning_ = false;
  JobId own_job_ = 0;  // the latest job of the tool's own
};

// --quarantine: each infected file is moved into the store as it is reported.
// Threads: reports arrive on job threads and plug-in threads; the moves are made one at a time
// (one mutex).
class ScanQuarantine {
 public:
  explicit ScanQuarantine(QuarantineStore& store,
                          platform::FileSystem& fs = platform::FileSystem::Default())
      : store_(store), fs_(fs) {}
  // Moves the file at path (relative paths are taken from the current folder) into the store
  // with detection (UTF-8); its id, or nullopt with the reason in error. When path is itself a
  // symbolic link (a link given to scan is examined through it), the file it leads to is the
  // one moved, and moved_file is set to that file's resolved path; the link stays.
  std::optional<std::int64_t> Move(const std::string& path, const std::string& detection,
                                   std::string& error, std::string& moved_file);
  // True once some move failed.
  bool AnyFailed();

 private:
  std::mutex mutex_;
  QuarantineStore& store_;
  platform::FileSystem& fs_;
  bool failed_ = false;
};

// The host callbacks of the command line: outcomes go to report (with the file's size read
// through the kernel's file system), plug-in log lines to report's plug-in lines, OnScanEnd
// to signal. With quarantine, an infected file is moved into it first and its line says so
// (", quarantined as ID"); a move that fails is said on standard error. OnScanStart is reached only
// through the plug-in services (the tool starts its own jobs itself): it starts the current job
// when gate allows, else says it was refused and drops the job.
// With show_members, a detection inside a container names its member (FormatMemberNote); a
// container not looked into fully is reported through ScanReport::PartlyScanned.
KernelCallbacks MakeScanCallbacks(Kernel& kernel, ScanReport& report, JobEndSignal& signal,
                                  PluginScanGate& gate, ScanQuarantine* quarantine = nullptr,
                                  bool show_members = false);

// The look inside containers: ARCHIVES, ALLFILES and the MAX* limits of Options.ini, then
// --no-archives, --all-files and the --max-* options, which override the keys; and whether
// potentially unwanted programs are reported (DETECTPUA or --detect-pua). False with a
// message when Options.ini cannot be read.
bool ApplyContainerOptions(Kernel& kernel, const ScanOptions& options, std::string& error);

// The plug-in folder of this run: --plugins DIR or the program folder's "ModulesAPI/", with
// a trailing "/".
std::string PluginFolder(const ScanOptions& options);

// Creates the plug-in list, makes plugins the host of the plug-in services, and loads the
// plug-in folder unless --no-plugins. False with a message when --plugins names a missing
// folder.
bool LoadPlugins(Kernel& kernel, PluginHost& plugins, const ScanOptions& options,
                 std::string& error);

// One line per listed plug-in: name, author, kind and path separated by tabs. Name and
// author are converted from code page 1251 to UTF-8; every field is escaped for one line.
std::string FormatPluginList(const PluginHost& plugins);

// The signature folders of this run, in load order, each with a trailing "/": --database DIR
// alone, else the program folder's "DataBases/" and then the system signature folder.
std::vector<std::string> SignatureFolders(const ScanOptions& options);

// Loads the signature folders (a missing system folder adds nothing). On failure returns false
// with a message for standard error (the file and the system's reason, or the missing folder
// given with --database).
bool LoadSignatures(Kernel& kernel, const ScanOptions& options, std::string& error);

// Fills the user extension list: the --ext entries, else the "EXT" lines of the settings file
// (the program folder's "Options.ini", or the user's own when the program folder is installed)
// when there is one, else the five default entries. --all-files makes walks examine every file.
// False with a message when the settings file cannot be read.
bool ApplyFilter(Kernel& kernel, const ScanOptions& options, std::string& error);

// The exclusions of this run: the EXCLUDE lines of the settings file (as ApplyFilter finds it)
// and then every --exclude, installed as the kernel's scan exclusion; relative paths are taken
// from the current folder. False with a message when the settings file cannot be read.
bool ApplyExclusions(Kernel& kernel, const ScanOptions& options, std::string& error);

// Why a run that loaded no signature from folders scans nothing: every file would be called
// clean. Names the folders, the database files the scanner loads, and that signature sources
// (such as .hdb or .ndb lines) must first become a compiled database with trav-sigtool compile.
std::string NoSignaturesMessage(const std::vector<std::string>& folders);

struct ScanPathsResult {
  bool missing_path = false;  // some PATH did not exist
  bool interrupted = false;   // the scan was stopped by interrupted()
  bool job_failed = false;    // the job of some PATH ended without finishing its scan
};

// The message for a PATH whose job ended without finishing: the path and the cause.
std::string JobFailureMessage(const std::string& path, const std::optional<JobFailure>& failure);

// Scans each PATH with a job of its own, in order: a folder is walked ("/" added when
// missing), anything else is examined alone. An excluded PATH is passed over with a message on
// standard error (it is no error). A missing PATH is reported through report and
// the others are still scanned; so is a PATH whose job ended without finishing (its thread
// could not be started, the plug-ins' job-start notice failed, ...), with the cause.
// interrupted() is polled while a job runs (and the progress
// line refreshed) ten times a second; once it answers true the current job is asked to stop,
// the report is closed and no further PATH is scanned. From its start gate refuses plug-in
// jobs; a plug-in job that was already running then is waited for first.
ScanPathsResult ScanPaths(Kernel& kernel, ScanReport& report, JobEndSignal& signal,
                          PluginScanGate& gate, const std::vector<std::string>& paths,
                          const std::function<bool()>& interrupted);

}  // namespace tarvenor::tools
