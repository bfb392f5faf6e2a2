// tarvenor-scan: the command-line host of the scanning kernel.

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "kernel/kernel.h"
#include "plugins/plugin_host.h"
#include "tools/tarvenor_scan/scan_options.h"
#include "tools/tarvenor_scan/scan_report.h"
#include "tools/tarvenor_scan/scan_session.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;

volatile std::sig_atomic_t interrupt_requested = 0;

void OnInterrupt(int) { interrupt_requested = 1; }

// The first Ctrl-C asks for an orderly stop; the handler then resets itself, so a second one
// ends the program at once (for instance while a huge file is still being examined).
void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

int TerminalWidth(int fd) {
  struct winsize size {};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 80;
}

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
  if (options.paths.empty() && !options.list_plugins) {
    std::fputs(UsageText().c_str(), stderr);
    return kExitError;
  }
  InstallInterruptHandler();

  // Declared before the kernel: job threads report into them until the kernel has ended.
  const bool show_progress = isatty(STDERR_FILENO) == 1;
  ScanReport report(stdout, stderr, show_progress ? stderr : nullptr,
                    show_progress ? TerminalWidth(STDERR_FILENO) : 0, options.infected_only);
  JobEndSignal job_end;
  PluginScanGate plugin_scans;

  Kernel kernel;
  // Destroyed before the kernel; every job has ended by then (ScanPaths waits for its jobs
  // and refuses plug-in jobs; the one it stopped has been waited for).
  PluginHost plugins(kernel);
  kernel.InitExtLists();
  kernel.SetKernelCallbacks(MakeScanCallbacks(kernel, report, job_end, plugin_scans));
  std::string error;
  if (options.list_plugins) {
    if (!LoadPlugins(kernel, plugins, options, error)) {
      report.Message(error);
      return kExitError;
    }
    std::fputs(FormatPluginList(plugins).c_str(), stdout);
    return kExitClean;
  }
  // Signatures before plug-ins, so that a plug-in may test files from its InitApiPlug.
  if (!LoadSignatures(kernel, options, error) || !ApplyFilter(kernel, options, error) ||
      !LoadPlugins(kernel, plugins, options, error)) {
    report.Message(error);
    return kExitError;
  }
  if (kernel.GetDataBaseSize() == 0)
    report.Message("warning: no signatures loaded from " + SignatureFolder(options));

  const auto started = std::chrono::steady_clock::now();
  const ScanPathsResult result = ScanPaths(kernel, report, job_end, plugin_scans, options.paths,
                                           [] { return interrupt_requested != 0; });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // A job stopped by an interrupt still finishes the file in hand, and may call into the
  // plug-in host meanwhile; the host is destroyed first, so let the job end.
  while (kernel.AnyJobRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const ScanTotals totals = report.Totals();
  if (options.summary) {
    std::fputs(FormatSummary(kernel.GetDataBaseSize(), totals, elapsed.count()).c_str(), stdout);
  }
  std::fflush(stdout);
  if (result.interrupted || interrupt_requested != 0) return kExitInterrupted;
  if (result.missing_path || result.job_failed) return kExitError;
  return totals.infected > 0 ? kExitFound : kExitClean;
}
