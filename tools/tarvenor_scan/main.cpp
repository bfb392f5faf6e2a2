// tarvenor-scan: the command-line host of the scanning kernel.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "kernel/kernel.h"
#include "platform/append_file.h"
#include "platform/program_path.h"
#include "platform/terminal.h"
#include "plugins/host_services.h"
#include "plugins/plugin_host.h"
#include "tools/tarvenor_scan/history_listing.h"
#include "tools/tarvenor_scan/scan_history.h"
#include "tools/tarvenor_scan/scan_options.h"
#include "tools/tarvenor_scan/scan_report.h"
#include "tools/tarvenor_scan/scan_session.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvenor;
  using namespace tarvenor::tools;

  ScanOptions options;
  try {
    options = ParseScanOptions(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tarvenor-scan: %s\nTry 'tarvenor-scan --help'.\n", e.what());
    return kExitError;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitClean;
  }
  if (options.version) {
    std::puts(VersionText().c_str());
    return kExitClean;
  }
  if (options.list_history || options.show_history) {
    // Read only: neither signatures nor plug-ins are loaded, and a missing history is empty.
    platform::FileSystem& fs = platform::FileSystem::Default();
    std::string error;
    std::string text;
    if (options.list_history) {
      const auto entries = ReadHistoryList(fs, DefaultHistoryFile(), error);
      if (entries) text = FormatHistoryList(*entries, options.json);
    } else {
      bool found = false;
      const auto entry =
          ReadHistoryEntry(fs, DefaultHistoryFile(), *options.show_history, found, error);
      if (entry) {
        text = FormatHistoryEntry(*entry, options.json);
      } else if (!found) {
        error = "the scan history holds no scan " + std::to_string(*options.show_history) +
                " (see tarvenor-scan --list-history)";
      }
    }
    if (!error.empty()) {
      std::fprintf(stderr, "tarvenor-scan: %s\n", error.c_str());
      return kExitError;
    }
    std::fputs(text.c_str(), stdout);
    return kExitClean;
  }
  if (options.scheduled) {
    std::string error;
    if (!ApplyScheduledSettings(platform::FileSystem::Default(), options, error)) {
      std::fprintf(stderr, "tarvenor-scan: %s\n", error.c_str());
      return kExitError;
    }
  }
  if (options.paths.empty() && !options.list_plugins) {
    std::fputs(UsageText().c_str(), stderr);
    return kExitError;
  }
  // The first Ctrl-C asks for an orderly stop; a second one ends the program at once.
  platform::CatchFirstInterrupt();

  // Appended to, never truncated: one log file may collect the runs of many days.
  std::FILE* log = nullptr;
  if (!options.log_file.empty()) {
    std::error_code error;
    log = platform::OpenForAppending(options.log_file, error);
    if (log == nullptr) {
      std::fprintf(stderr, "tarvenor-scan: %s: %s\n", options.log_file.c_str(),
                   error.message().c_str());
      return kExitError;
    }
  }

  // Declared before the kernel: job threads report into them until the kernel has ended.
  const bool show_progress = platform::IsTerminal(stderr);
  ScanReport report(stdout, stderr, show_progress ? stderr : nullptr,
                    show_progress ? platform::TerminalColumns(stderr) : 0, options.infected_only,
                    options.json, log);
  JobEndSignal job_end;
  PluginScanGate plugin_scans;

  // The quarantine, opened before the kernel so the scan's reports can reach it to the end.
  std::optional<QuarantineStore> store;
  std::optional<ScanQuarantine> quarantine;
  if (options.quarantine) {
    try {
      store.emplace(platform::FileSystem::Default(), DefaultQuarantineFolder());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvenor-scan: %s\n", e.what());
      return kExitError;
    }
    quarantine.emplace(*store);
  }

  Kernel kernel;
  // Destroyed before the kernel, once end_host has seen every job and every plug-in call end.
  PluginHost plugins(kernel);
  // Every way out once plug-ins may be loaded ends the host side first: a job stopped by an
  // interrupt still finishes the file in hand, and a plug-in's own thread may be inside a
  // service; both use the host and the kernel, which are destroyed on return. False (said on
  // standard error) when work still ran after the bound: the process must then end at once.
  const auto end_host = [&] {
    if (CloseHostServices(kernel, kExitWaitBound)) return true;
    report.Message("a scan or a plug-in's work was still running after " +
                   std::to_string(kExitWaitBound.count()) + " s; ending without waiting for it");
    return false;
  };
  const auto finish = [&](int code, bool host_ended) {
    std::fflush(stdout);
    if (log != nullptr) std::fflush(log);
    if (!host_ended) {
      std::fflush(stderr);
      std::_Exit(code);
    }
    return code;
  };
  kernel.InitExtLists();
  kernel.SetKernelCallbacks(MakeScanCallbacks(kernel, report, job_end, plugin_scans,
                                              quarantine ? &*quarantine : nullptr,
                                              options.show_members));
  std::string error;
  if (options.list_plugins) {
    if (!LoadPlugins(kernel, plugins, options, error)) {
      report.Message(error);
      return finish(kExitError, end_host());
    }
    std::fputs(FormatPluginList(plugins).c_str(), stdout);
    return finish(kExitClean, end_host());
  }
  // Signatures before plug-ins, so that a plug-in may test files from its InitApiPlug.
  if (!LoadSignatures(kernel, options, error) || !ApplyFilter(kernel, options, error) ||
      !ApplyContainerOptions(kernel, options, error) || !ApplyExclusions(kernel, options, error) ||
      !LoadPlugins(kernel, plugins, options, error)) {
    report.Message(error);
    return finish(kExitError, end_host());
  }
  // Without a signature every file would pass as clean: that is no scan, so nothing is
  // examined and the run fails (the window, by contrast, shows its empty database and goes on).
  if (kernel.GetDataBaseSize() == 0) {
    report.Message(NoSignaturesMessage(SignatureFolders(options)));
    return finish(kExitError, end_host());
  }

  const auto started = std::chrono::steady_clock::now();
  const std::int64_t started_at = SecondsSinceEpoch();
  const ScanPathsResult result = ScanPaths(kernel, report, job_end, plugin_scans, options.paths,
                                           [] { return platform::InterruptRequested(); });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // The totals wait for a job stopped by an interrupt, which finishes the file in hand.
  const bool host_ended = end_host();

  const ScanTotals totals = report.Totals();
  int status = totals.infected > 0 ? kExitFound : kExitClean;
  if (result.interrupted || platform::InterruptRequested()) {
    status = kExitInterrupted;
  } else if (result.missing_path || result.job_failed || (quarantine && quarantine->AnyFailed())) {
    status = kExitError;
  }
  const std::string summary = FormatSummary(kernel.GetDataBaseSize(), totals, elapsed.count());
  std::optional<std::int64_t> notice_id;
  if (options.history) {
    const ScanEnding ending = status == kExitInterrupted ? ScanEnding::Interrupted
                              : status == kExitError     ? ScanEnding::Failed
                                                         : ScanEnding::Finished;
    platform::FileSystem& fs = platform::FileSystem::Default();
    std::string error;
    const auto id =
        RecordInHistory(fs, DefaultHistoryFile(),
                        MakeHistoryEntry(fs, options, report, started_at, ending, summary), error);
    if (!id) {
      report.Message("the scan could not be recorded in the history: " + error);
      status = kExitError;
    }
    notice_id = id;
  }
  if (options.summary) {
    std::fputs(
        options.json
            ? FormatJsonSummary(kernel.GetDataBaseSize(), totals, elapsed.count(), status).c_str()
            : summary.c_str(),
        stdout);
    if (log != nullptr) std::fputs(summary.c_str(), log);
  }
  if (options.scheduled && notice_id && totals.infected > 0) {
    // Our output first: the notifier writes to the same journal.
    std::fflush(stdout);
    NotifyDesktop(platform::ProgramFolder(), *notice_id);
  }
  return finish(status, host_ended);
}
