#include "tools/tarvenor_scan/scan_session.h"

#include <thread>

#include "kernel/display_text.h"
#include "platform/cp1251.h"
#include "platform/program_path.h"
#include "plugins/host_services.h"
#include "settings/options_ini.h"

namespace tarvenor::tools {
namespace {

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The size of the file being reported: the one the kernel's examination opened, or, for a
// report that did not come from the kernel's own examination (a plug-in's), read afresh.
std::uint64_t FileSize(platform::FileSystem& fs, const std::string& path) {
  const std::int64_t examined = Kernel::ReportedFileSize();
  if (examined >= 0) return static_cast<std::uint64_t>(examined);
  std::error_code error;
  const auto file = fs.OpenForExamination(path, error);
  return file ? static_cast<std::uint64_t>(file->Size()) : 0;
}

}  // namespace

void JobEndSignal::JobEnded(const TAvScanner* job) {
  {
    std::lock_guard lock(mutex_);
    ended_jobs_.insert(job);
  }
  ended_.notify_all();
}

bool JobEndSignal::WaitFor(const TAvScanner* job, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [&] { return ended_jobs_.count(job) != 0; });
}

bool PluginScanGate::StartPluginJob(Kernel& kernel, TAvScanner& job) {
  std::lock_guard lock(mutex_);
  if (scanning_ || kernel.AnyJobRunning()) return false;
  job.Start();
  return true;
}

void PluginScanGate::BeginOwnScan() {
  std::lock_guard lock(mutex_);
  scanning_ = true;
}

KernelCallbacks MakeScanCallbacks(Kernel& kernel, ScanReport& report, JobEndSignal& signal,
                                  PluginScanGate& gate) {
  platform::FileSystem& fs = kernel.FileSystem();
  KernelCallbacks callbacks;
  callbacks.OnScanFile = [&report, &fs](const std::string& path, int) {
    report.Clean(path, FileSize(fs, path));
  };
  callbacks.OnVirFound = [&report, &fs](const std::string& path, const std::string& name) {
    report.Infected(path, name, FileSize(fs, path));
  };
  callbacks.OnReadError = [&report](const std::string& path, int) { report.Unreadable(path); };
  callbacks.OnScanEnd = [&signal] { signal.JobEnded(JobOfThisThread()); };
  callbacks.OnAddToLogString = [&report](const std::string& text, int) { report.Log(text); };
  callbacks.OnScanStart = [&kernel, &report, &gate] {
    TAvScanner* job = kernel.CurrentJob();
    if (job == nullptr || job->Started()) return;
    if (!gate.StartPluginJob(kernel, *job)) {
      report.Message("a plug-in's scan request was refused: another scan is running");
    }
  };
  return callbacks;
}

std::string SignatureFolder(const ScanOptions& options) {
  if (!options.database_dir.empty()) return WithTrailingSlash(options.database_dir);
  return platform::ProgramFolder() + "DataBases/";
}

std::string PluginFolder(const ScanOptions& options) {
  if (!options.plugins_dir.empty()) return WithTrailingSlash(options.plugins_dir);
  return platform::ProgramFolder() + "ModulesAPI/";
}

bool LoadPlugins(Kernel& kernel, PluginHost& plugins, const ScanOptions& options,
                 std::string& error) {
  SetHostKernel(&kernel, &plugins);
  plugins.InitPlugins();
  if (options.no_plugins) return true;
  const std::string folder = PluginFolder(options);
  if (!options.plugins_dir.empty() && !kernel.FileSystem().DirectoryExists(folder)) {
    error = options.plugins_dir + ": no such folder";
    return false;
  }
  plugins.LoadPlugins(folder);
  return true;
}

std::string FormatPluginList(const PluginHost& plugins) {
  std::string text;
  for (std::int32_t i = 0; i <= plugins.GetPluginHigh(); ++i) {
    text += EscapeForLine(platform::Cp1251ToUtf8(plugins.GetPluginName(i))) + "\t" +
            EscapeForLine(platform::Cp1251ToUtf8(plugins.GetPluginAutor(i))) + "\t" +
            std::to_string(plugins.Plugins()[static_cast<std::size_t>(i)]->PluginType) + "\t" +
            EscapeForLine(plugins.GetPluginPath(i)) + "\n";
  }
  return text;
}

bool LoadSignatures(Kernel& kernel, const ScanOptions& options, std::string& error) {
  const std::string folder = SignatureFolder(options);
  if (!options.database_dir.empty() && !kernel.FileSystem().DirectoryExists(folder)) {
    error = options.database_dir + ": no such folder";
    return false;
  }
  // The compiled patterns are kept in the user's cache folder, so later runs skip compiling.
  kernel.SetIndexCacheFolder(DefaultIndexCacheFolder());
  try {
    kernel.LoadDataBase(folder);
  } catch (const DatabaseLoadError& e) {
    error = std::string("cannot load signature database ") + e.what();
    return false;
  }
  return true;
}

bool ApplyFilter(Kernel& kernel, const ScanOptions& options, std::string& error) {
  std::vector<std::string> entries;
  if (options.ext_entries) {
    entries = *options.ext_entries;
  } else {
    const std::string ini = platform::ProgramFolder() + kOptionsFileName;
    platform::FileSystem& fs = kernel.FileSystem();
    // Without the file, the filter a first start of the window would write.
    OptionsIni settings;
    if (fs.FileExists(ini) || fs.DirectoryExists(ini)) {
      std::string content;
      std::error_code read_error;
      if (!fs.ReadWholeFile(ini, content, read_error)) {
        error = "cannot read " + ini + ": " + read_error.message();
        return false;
      }
      ApplyOptionsIni(content, settings);
    }
    entries = settings.ext_list;
  }
  kernel.ClearUserExts();
  for (const auto& entry : entries) kernel.AddUserExt(FilterEntryExtension(entry));
  kernel.SetExamineAllFiles(options.all_files);
  return true;
}

ScanPathsResult ScanPaths(Kernel& kernel, ScanReport& report, JobEndSignal& signal,
                          PluginScanGate& gate, const std::vector<std::string>& paths,
                          const std::function<bool()>& interrupted) {
  ScanPathsResult result;
  platform::FileSystem& fs = kernel.FileSystem();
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
    TAvScanner& job = kernel.CreateJob();
    job.NotifyPlugins = true;
    if (is_folder) {
      job.FileMode = 1;
      job.TargetDir = WithTrailingSlash(path);
    } else {
      job.FileMode = 0;
      job.TargetFile = path;
    }
    job.Start();
    // OnScanEnd wakes the wait at once; a job that ends without it (a failure inside a host
    // routine) is noticed through Finished at the next tick.
    while (!signal.WaitFor(&job, std::chrono::milliseconds(100)) && !job.Finished()) {
      if (interrupted()) {
        // Whether the stop was taken or the job had already committed to its end, nothing
        // it still reports is shown: the summary covers what was reached.
        job.RequestStop();
        report.InterruptNotice();
        result.interrupted = true;
        break;
      }
      report.RefreshProgress();
    }
    if (result.interrupted) break;
    job.Wait();
  }
  report.Close();
  return result;
}

}  // namespace tarvenor::tools
