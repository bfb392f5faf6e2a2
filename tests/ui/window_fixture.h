#pragma once
// The main window on the offscreen platform, over a kernel with a fault-injecting file system,
// a program folder of its own (with a one-record database) and answered message boxes. The
// XDG config and data homes point into a temporary folder, so start-up's shell registration
// never touches the real home.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/plugin_hooks.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/process_until.h"
#include "tests/support/recording_service_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fake_prompts.h"
#include "ui/forms/main_form.h"
#include "ui/front_end.h"

namespace tarvenor::testing {

// Plug-in steps that can hold a job until released: inside its first examination, or in the
// detection notice of its first detection (the detection is then reported, not yet applied).
class BlockingHooks : public PluginHooks {
 public:
  void Arm();
  void ArmAtDetection();
  void Release();
  // Waits (bounded) until a job is held; false when none arrived.
  bool WaitHeld();
  bool ConsultPlugins(const std::string& path) override;
  void NotifyInfected(const std::string& path) override;
  void NotifyScanStart() override {}
  // It stands for a plug-in consulted about every file (it holds the job there).
  bool HasConsultingPlugins() const override { return true; }

 private:
  // Holds the calling job once, when armed for this place.
  void HoldIfArmed(bool at_detection);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool at_detection_ = false;
  bool held_ = false;
  bool released_ = false;
};

// The text every infected fixture file holds; the test database has one record for it.
inline constexpr const char* kVirusMark = "TARVENOR-TEST-MARK";
inline constexpr const char* kVirusName = "Trojan.Test";

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Creates the window and runs start-up, as the program entry does.
  void StartUp(TPluginSource* plugins = nullptr);
  // Adds folder as a user area, rebuilds the list and selects its row.
  void SelectArea(const std::string& folder);
  void Click(const char* object_name);
  // Scans folder with the job held at its first file (see BlockingHooks); false when the job
  // never got there.
  bool StartHeldScan(const std::string& folder);
  bool WaitForScanEnd();
  // Scans folder to its end; the results-list row of the first detection, -1 when there is
  // none or the scan did not end.
  int ScanForFirstDetection(const std::string& folder);
  // Captions of the results list with their time stamps taken off.
  QStringList Captions() const;
  QList<int> Icons() const;
  // Report log lines from index `from`, time stamps taken off.
  QStringList LogLines(int from = 0) const;
  std::string ReadBytes(const std::string& path);
  // A folder with one clean, one infected and one unreadable ".exe" file.
  std::string MakeMixedFolder();

  TempDir program;  // program folder
  TempDir work;     // current folder and scan targets
  TempDir xdg;      // config/, data/ and state/: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME
  FakePrompts prompts;
  RecordingServiceManager service_manager{/*answers=*/false};  // no user manager runs
  BlockingHooks hooks;
  FaultyFileSystem fs;
  Kernel kernel{fs};
  std::unique_ptr<TFrontEnd> front;
  std::unique_ptr<TMainForm> form;
  std::string drive_root;  // what "DRV" scans
  // The window's notices go here when set before StartUp (null: the window's own).
  TDesktopNotifier* notifier = nullptr;
  // The signature updater and the clock of the signature status when set before StartUp (null:
  // the window's own).
  TSignatureUpdater* signature_updater = nullptr;
  TSignatureStatus::Clock clock;

 private:
  QString previous_dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
};

// The caption with a leading "[hh:mm:ss]" and its blanks removed.
QString WithoutTime(const QString& text);

}  // namespace tarvenor::testing
