/*
 * Carries out the steps of one command-line scan: loads plug-ins and signatures, copies options
 * and settings into the kernel, then scans the given paths one job at a time. The callbacks hand
 * each outcome to the ScanReport, moving an infected file through ScanQuarantine when one is
 * given. ScanPaths starts a job and waits on JobEndSignal, which OnScanEnd sets from the job's
 * thread. PluginScanGate is shared by ScanPaths and the callbacks, so both see whether the tool's
 * own scan has begun. ApplyFilter and ApplyContainerOptions both set the kernel's
 * examine-all-files switch and the later call wins, so ApplyContainerOptions must come second for
 * settings.all_files to count.
 */
#include "tools/tarvenor_scan/scan_session.h"

#include <cstdio>
#include <memory>

#include "codec/cp1251.h"
#include "codec/display_text.h"
#include "platform/absolute_path.h"
#include "platform/program_path.h"
#include "plugins/host_services.h"
#include "settings/exclusions.h"
#include "settings/options_ini.h"
#include "settings/program_files.h"

namespace tarvenor::tools {
namespace {

// "sigs" becomes "sigs/" and "sigs/" stays as it is. An empty path would become "/", the root
// folder, so the callers that pass a folder option test it for empty first.
std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The size of the file being reported: the one the kernel's examination opened, or, for a
// report that did not come from the kernel's own examination (a plug-in's), read afresh.
std::uint64_t FileSize(platform::FileSystem& fs, const std::string& path) {
  const std::int64_t examined = Kernel::ReportedFileSize();
  // A negative size means that no examination stands behind this report; 0 is a real answer, an
  // empty file.
  if (examined >= 0) return static_cast<std::uint64_t>(examined);
  std::error_code error;
  const auto file = fs.OpenForExamination(path, error);
  // A file that cannot be opened counts as 0 bytes and the error is dropped, so the outcome is
  // still reported.
  return file ? static_cast<std::uint64_t>(file->Size()) : 0;
}

}  // namespace

std::optional<std::int64_t> ScanQuarantine::Move(const std::string& path,
                                                 const std::string& detection, std::string& error,
                                                 std::string& moved_file) {
  // Held through the link lookup and the move, so reports from several threads are stored one
  // after another and failed_ is written under the lock.
  std::lock_guard lock(mutex_);
  std::string file = platform::AbsolutePath(path);
  // The store refuses a link, never following one; a link given to scan was examined through
  // it, so what was found is the file it leads to, and that file is the one to move.
  platform::FileStatus status;
  std::error_code look_error;
  // A failed look is not an error yet: the path goes to the store unchanged, and whatever the
  // store throws becomes the reason. For a file that is no link, moved_file keeps the caller's
  // value.
  if (fs_.StatFile(file, status, look_error) && status.is_symbolic_link) {
    std::string target;
    if (!fs_.ResolvePath(file, target, look_error)) {
      error = "the file the link points to cannot be found: " + look_error.message();
      failed_ = true;
      return std::nullopt;
    }
    file = std::move(target);
    moved_file = file;
  }
  // The store signals failure by throwing. It is turned into nullopt here because OnVirFound must
  // still get to its report line; an exception would leave that callback before the infection is
  // reported.
  try {
    return store_.Quarantine(file, detection);
  } catch (const std::exception& e) {
    error = e.what();
    failed_ = true;
    return std::nullopt;
  }
}

bool ScanQuarantine::AnyFailed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

// Ids are collected and not removed, so an end that comes before anyone waits is not lost, and
// WaitFor can be asked about the same job again.
void JobEndSignal::JobEnded(JobId job) {
  {
    std::lock_guard lock(mutex_);
    ended_jobs_.insert(job);
  }
  ended_.notify_all();
}

bool JobEndSignal::WaitFor(JobId job, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after every wake, so the end of another job or a
  // spurious wake does not count. With a timeout of 0 this is a plain look at the set.
  return ended_.wait_for(lock, timeout, [&] { return ended_jobs_.count(job) != 0; });
}

bool PluginScanGate::StartPluginJob(Kernel& kernel, JobId job) {
  // The test for running jobs and the start happen under one hold of the lock, so two plug-in
  // requests cannot both pass the test before either has started its job.
  std::lock_guard lock(mutex_);
  // A plug-in's request can find the tool's own job current. It is refused without RequestStop,
  // which would end the scan the user asked for.
  if (job == own_job_) return false;
  if (scanning_ || kernel.AnyJobRunning()) {
    kernel.RequestStop(job);
    return false;
  }
  kernel.StartJob(job);
  return true;
}

TAvScanner& PluginScanGate::CreateOwnJob(Kernel& kernel) {
  // Created and noted under the lock, so a request that finds it current knows it as ours.
  std::lock_guard lock(mutex_);
  TAvScanner& job = kernel.CreateJob();
  own_job_ = job.Id();
  return job;
}

// Nothing sets scanning_ back, so the refusal lasts as long as the gate. A plug-in job that is
// already running is not stopped here; ScanPaths waits for it.
void PluginScanGate::BeginOwnScan() {
  std::lock_guard lock(mutex_);
  scanning_ = true;
}

// The lambdas hold kernel, report, signal and gate by reference and quarantine as a plain pointer,
// so all of them must outlive the callbacks and any job thread that may still call them.
KernelCallbacks MakeScanCallbacks(Kernel& kernel, ScanReport& report, JobEndSignal& signal,
                                  PluginScanGate& gate, ScanQuarantine* quarantine,
                                  bool show_members) {
  platform::FileSystem& fs = kernel.FileSystem();
  KernelCallbacks callbacks;
  callbacks.OnScanFile = [&report, &fs](const std::string& path, int) {
    report.Clean(path, FileSize(fs, path));
  };
  callbacks.OnVirFound = [&report, &fs, quarantine, show_members](const std::string& path,
                                                                  const std::string& name) {
    // Read before the move: afterwards path may no longer lead to a file, and a fresh read would
    // give 0.
    const std::uint64_t size = FileSize(fs, path);
    const std::string member = Kernel::ReportedMember();
    if (quarantine == nullptr) {
      report.Infected(path, name, size, std::nullopt, member, show_members);
      return;
    }
    std::string error;
    std::string moved_file;
    // The store gets the detection name as UTF-8, while the report is handed the code page 1251
    // bytes as they came.
    const auto id = quarantine->Move(path, Cp1251ToUtf8(name), error, moved_file);
    report.Infected(path, name, size, id, member, show_members, moved_file);
    // A failed move gives the report line the same empty id as a run without quarantine, so the
    // failure needs a message of its own.
    if (!id) report.Message(path + ": not quarantined: " + error);
  };
  callbacks.OnReadError = [&report](const std::string& path, int) { report.Unreadable(path); };
  callbacks.OnPartlyScanned = [&report, &fs](const std::string& path, const std::string& reason) {
    report.PartlyScanned(path, reason, FileSize(fs, path));
  };
  callbacks.OnScanEnd = [&signal] {
    // On a thread that belongs to no job there is no id to signal, and the call is ignored.
    if (const TAvScanner* job = JobOfThisThread()) signal.JobEnded(job->Id());
  };
  callbacks.OnAddToLogString = [&report](const std::string& text, int) { report.Log(text); };
  callbacks.OnScanStart = [&kernel, &report, &gate] {
    const JobId job = kernel.CurrentJobId();
    // The current job may be one that was not prepared for starting; then there is nothing to
    // start or refuse, and no message is due.
    if (kernel.PreparedJob(job) == nullptr) return;
    if (!gate.StartPluginJob(kernel, job)) {
      report.Message("a plug-in's scan request was refused: another scan is running");
    }
  };
  return callbacks;
}

std::vector<std::string> SignatureFolders(const ScanOptions& options) {
  if (!options.database_dir.empty()) return {WithTrailingSlash(options.database_dir)};
  return LocateProgramFiles(platform::FileSystem::Default(), platform::ProgramFolder())
      .database_folders;
}

std::string PluginFolder(const ScanOptions& options) {
  if (!options.plugins_dir.empty()) return WithTrailingSlash(options.plugins_dir);
  return platform::ProgramFolder() + "ModulesAPI/";
}

bool LoadPlugins(Kernel& kernel, PluginHost& plugins, const ScanOptions& options,
                 std::string& error) {
  // The kernel and the list are set up before any plug-in is loaded, because a plug-in may call
  // the services, even start a scan, while it loads. With no_plugins the list still exists and
  // stays empty.
  SetHostKernel(&kernel, &plugins);
  plugins.InitPlugins();
  if (options.no_plugins) return true;
  const std::string folder = PluginFolder(options);
  // Only a folder the user named must exist. The test looks at the option because folder itself is
  // never empty; a missing default folder is no error here.
  if (!options.plugins_dir.empty() && !kernel.FileSystem().DirectoryExists(folder)) {
    error = options.plugins_dir + ": no such folder";
    return false;
  }
  plugins.LoadPlugins(folder);
  return true;
}

std::string FormatPluginList(const PluginHost& plugins) {
  std::string text;
  // GetPluginHigh is the last index and not a count, hence the <=. With -1 the loop is not entered
  // and the text stays empty.
  for (std::int32_t i = 0; i <= plugins.GetPluginHigh(); ++i) {
    text += EscapeForLine(Cp1251ToUtf8(plugins.GetPluginName(i))) + "\t" +
            EscapeForLine(Cp1251ToUtf8(plugins.GetPluginAutor(i))) + "\t" +
            std::to_string(plugins.Plugins()[static_cast<std::size_t>(i)]->PluginType) + "\t" +
            EscapeForLine(plugins.GetPluginPath(i)) + "\n";
  }
  return text;
}

// True means that no load failed, not that any signature is present: refused compiled databases
// only cause a warning. The empty case has its own text in NoSignaturesMessage.
bool LoadSignatures(Kernel& kernel, const ScanOptions& options, std::string& error) {
  const std::vector<std::string> folders = SignatureFolders(options);
  // With database_dir set, SignatureFolders returns that folder alone, so front() is the one the
  // user named. The default folders are not checked.
  if (!options.database_dir.empty() && !kernel.FileSystem().DirectoryExists(folders.front())) {
    error = options.database_dir + ": no such folder";
    return false;
  }
  // The compiled patterns are kept in the user's cache folder, so later runs skip compiling.
  kernel.SetIndexCacheFolder(DefaultIndexCacheFolder());
  try {
    for (const std::string& folder : folders) kernel.LoadDataBase(folder);
  } catch (const DatabaseLoadError& e) {
    error = std::string("cannot load signature database ") + e.what();
    return false;
  }
  // A refused compiled database is passed over with a message; the scan goes on without it.
  for (const std::string& refused : kernel.Signatures().RefusedDatabases()) {
    std::fprintf(stderr, "tarvenor-scan: compiled database passed over: %s\n",
                 EscapeForLine(refused).c_str());
  }
  return true;
}

std::string NoSignaturesMessage(const std::vector<std::string>& folders) {
  std::string names;
  // The separator goes before every name but the first: "a/" and "b/" give "a/, b/".
  for (const std::string& folder : folders) names += (names.empty() ? "" : ", ") + folder;
  return "no signatures loaded from " + names +
         "; nothing was scanned, since every file would be reported clean. Signatures load "
         "from .av and .avc databases: sources such as .hdb, .hsb or .ndb files are "
         "read only after 'trav-sigtool compile OUT.avc SOURCE...' has made a compiled "
         "database of them in one of these folders";
}

bool ApplyFilter(Kernel& kernel, const ScanOptions& options, std::string& error) {
  std::vector<std::string> entries;
  // Presence is tested, not content: a list that was given but is empty still replaces the
  // settings, and the settings file is then not read at all.
  if (options.ext_entries) {
    entries = *options.ext_entries;
  } else {
    platform::FileSystem& fs = kernel.FileSystem();
    // Without the file, the filter a first start of the window would write.
    OptionsIni settings;
    if (!ReadProgramOptions(fs, LocateProgramFiles(fs, platform::ProgramFolder()), settings,
                            error)) {
      return false;
    }
    entries = settings.ext_list;
  }
  // Cleared first, so the entries replace the kernel's list and a repeated call does not add to
  // it.
  kernel.ClearUserExts();
  for (const auto& entry : entries) kernel.AddUserExt(FilterEntryExtension(entry));
  kernel.SetExamineAllFiles(options.all_files);
  return true;
}

bool ApplyContainerOptions(Kernel& kernel, const ScanOptions& options, std::string& error) {
  platform::FileSystem& fs = kernel.FileSystem();
  OptionsIni settings;
  if (!ReadProgramOptions(fs, LocateProgramFiles(fs, platform::ProgramFolder()), settings, error)) {
    return false;
  }
  ContainerLimits limits;
  // Both must agree, so the option can switch the look inside containers off but cannot switch it
  // on against the settings.
  limits.enabled = settings.archives && !options.no_archives;
  limits.max_depth = settings.container_depth;
  // MiB to bytes: 100 becomes 104857600. The value is widened before the shift because 4096 MiB is
  // 4294967296 bytes, one more than 32 bits can hold.
  limits.max_bytes = static_cast<std::uint64_t>(settings.container_size_mib) << 20;
  limits.max_members = static_cast<std::uint64_t>(settings.container_files);
  limits.max_time = std::chrono::seconds(settings.container_seconds);
  // Each limit is replaced when its option was given, even as 0. max_size is taken as it stands,
  // without the shift, so it is already in bytes.
  if (options.max_depth) limits.max_depth = *options.max_depth;
  if (options.max_size) limits.max_bytes = *options.max_size;
  if (options.max_files) limits.max_members = *options.max_files;
  if (options.max_time) limits.max_time = std::chrono::seconds(*options.max_time);
  kernel.SetContainerLimits(limits);
  // The next two switches can only be turned on by an option, since either source suffices;
  // content types can only be turned off by one.
  kernel.SetExamineAllFiles(options.all_files || settings.all_files);
  kernel.SetDetectUnwanted(options.detect_pua || settings.detect_unwanted);
  kernel.SetContentTypes(settings.content_types && !options.no_content_types);
  return true;
}

bool ApplyExclusions(Kernel& kernel, const ScanOptions& options, std::string& error) {
  platform::FileSystem& fs = kernel.FileSystem();
  OptionsIni settings;
  if (!ReadProgramOptions(fs, LocateProgramFiles(fs, platform::ProgramFolder()), settings, error)) {
    return false;
  }
  std::vector<std::string> entries = settings.exclude_list;
  entries.insert(entries.end(), options.exclude_entries.begin(), options.exclude_entries.end());
  if (entries.empty()) {
    // An empty function replaces any exclusion set earlier and leaves the kernel no list to
    // consult.
    kernel.SetScanExclusion({});
    return true;
  }
  // Shared and const: the list must live on after this function returns, and copies of the
  // callable then use one list that nobody changes.
  auto list = std::make_shared<const ExclusionList>(std::move(entries));
  kernel.SetScanExclusion([list](const std::string& path) {
    // The test for empty comes first because front() on an empty string is undefined. Absolute
    // paths are matched as they stand; others are completed from the current folder.
    if (!path.empty() && path.front() == '/') return list->Excludes(path);
    return list->Excludes(platform::AbsolutePath(path));
  });
  return true;
}

// For "a.bin", step ThreadStart and detail "no memory", the text ends "the scan thread could not
// be started (no memory)". Without a failure record the cause stays "cause unknown".
std::string JobFailureMessage(const std::string& path, const std::optional<JobFailure>& failure) {
  std::string cause = "cause unknown";
  if (failure) {
    switch (failure->step) {
      case JobFailure::Step::ThreadStart:
        cause = "the scan thread could not be started";
        break;
      case JobFailure::Step::StartNotice:
        cause = "a plug-in's job-start notice failed";
        break;
      case JobFailure::Step::Target:
        cause = "the scan failed";
        break;
    }
    if (!failure->detail.empty()) cause += " (" + failure->detail + ")";
  }
  return path + ": the scan ended without finishing: " + cause;
}

ScanPathsResult ScanPaths(Kernel& kernel, ScanReport& report, JobEndSignal& signal,
                          PluginScanGate& gate, const std::vector<std::string>& paths,
                          const std::function<bool()>& interrupted) {
  ScanPathsResult result;
  platform::FileSystem& fs = kernel.FileSystem();
  // The gate closes before the wait below; the other way round, a plug-in could start a new job
  // between the end of the wait and the closing.
  gate.BeginOwnScan();
  // A scan that a plug-in started while it was loaded runs to its end first.
  while (!kernel.WaitUntilNoJobRuns(std::chrono::milliseconds(100))) {
    result.interrupted = interrupted();
    if (result.interrupted) break;
  }
  for (const auto& path : paths) {
    if (result.interrupted) break;
    if (interrupted()) {
      result.interrupted = true;
      break;
    }
    const bool is_folder = fs.DirectoryExists(path);
    if (!is_folder && !fs.FileExists(path)) {
      report.Message(path + ": no such file or folder");
      result.missing_path = true;
      continue;
    }
    if (kernel.ScanExcluded(path)) {
      report.Message(path + ": excluded, not scanned");
      continue;
    }
    TAvScanner& job = gate.CreateOwnJob(kernel);
    // The job is filled in completely before StartJob, since its thread works from these fields.
    job.NotifyPlugins = true;
    job.UserStarted = true;
    if (is_folder) {
      job.FileMode = kFileModeFolder;
      job.TargetDir = WithTrailingSlash(path);
    } else {
      job.FileMode = kFileModeFile;
      job.TargetFile = path;
    }
    // From here on the job is reached through its id: once ended, the kernel may release it.
    const JobId id = job.Id();
    kernel.StartJob(id);
    // OnScanEnd wakes the wait at once; a job that ends without it (its thread could not be
    // started, or a failure ended it) is noticed at the next tick.
    while (!signal.WaitFor(id, std::chrono::milliseconds(100)) && kernel.JobRunning(id)) {
      if (interrupted()) {
        // Whether the stop was taken or the job had already committed to its end, nothing
        // it still reports is shown: the summary covers what was reached.
        kernel.RequestStop(id);
        report.InterruptNotice();
        result.interrupted = true;
        break;
      }
      report.RefreshProgress();
    }
    // An interrupted job is not waited for, so its thread may still be running when this function
    // returns; what the callbacks refer to must stay alive until it ends.
    if (result.interrupted) break;
    kernel.WaitForJob(id);
    // OnScanEnd runs on the job's thread before it ends, so its absence now is final.
    if (!signal.WaitFor(id, std::chrono::milliseconds(0))) {
      report.Message(JobFailureMessage(path, kernel.FailureOfJob(id)));
      kernel.RequestStop(id);  // settles the job, so the kernel keeps nothing of it
      result.job_failed = true;
    }
  }
  // Reached on every way out of the loop, so the report is closed after an interruption too.
  report.Close();
  return result;
}

}  // namespace tarvenor::tools
