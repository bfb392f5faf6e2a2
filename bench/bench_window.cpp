// bench_window: the window's side of a scan without a screen. The scan control the main window
// uses (callback queue, counters, results list, report log, paced ScanFile label) scans a
// folder as the scan button does, and the time from the button to the end of the scan is
// printed, to set beside tarvenor-scan over the same folder.
//
//   bench_window DIR [DISPLAY_SCN_FILES]   -> files, seconds, label refreshes

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "kernel/kernel.h"
#include "platform/file_system.h"
#include "ui/report_log.h"
#include "ui/results_list.h"
#include "ui/scan_control.h"
#include "ui/settings_store.h"
#include "ui/user_prompts.h"

namespace {

class NoPrompts : public tarvenor::TUserPrompts {
 public:
  void Message(Kind, const QString& text) override {
    std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
  }
  bool AskYesCancel(const QString&) override { return false; }
  QString AskSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
  QString AskFolder(const QString&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_window DIR [DISPLAY_SCN_FILES]\n");
    return 2;
  }
  tarvenor::platform::FileSystem& fs = tarvenor::platform::FileSystem::Default();
  tarvenor::Kernel kernel(fs);
  kernel.InitExtLists();
  tarvenor::TSettings settings(fs);
  // Every file: "*" gives the empty extension, "*.*" style entries the common ones.
  settings.Set<&tarvenor::OptionsIni::ext_list>({"*", "*.exe", "*.dll", "*.bin", "*.txt", "*.dat"});
  settings.Set<&tarvenor::OptionsIni::display_scn_files>(argc > 2 && std::string(argv[2]) == "1");
  tarvenor::TReportLog log(fs);
  tarvenor::TResultsList results;
  NoPrompts prompts;
  tarvenor::TScanControl scan(kernel, settings, log, results, prompts);
  scan.InstallCallbacks();
  int refreshes = 0;
  QObject::connect(&scan, &tarvenor::TScanControl::ScanFileChanged, [&] { ++refreshes; });
  QObject::connect(&scan, &tarvenor::TScanControl::StateChanged, [&] {
    if (scan.ScanDone()) app.quit();
  });
  std::string dir = argv[1];
  if (dir.back() != '/') dir += '/';
  const QString area = QString::fromStdString(dir);
  const auto started = std::chrono::steady_clock::now();
  scan.StartOrStop(&area);
  app.exec();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("files %d\nskipped %d\ninfected %d\nwindow_s %.3f\nlabel_refreshes %d\n",
              scan.CheckedCount(), scan.SkippedCount(), scan.InfectedCount(), seconds, refreshes);
  return 0;
}
