/*
 * Drives the real main window from tests and can stop a scan job partway. The WindowTest
 * constructor prepares temporary folders, a signature database and the environment; StartUp then
 * builds the front end and the form on them, and the helpers select areas, click buttons and wait.
 * BlockingHooks is the meeting point of two threads: the job's thread sleeps inside a plug-in call
 * while the test thread looks at the window, until Release lets it go on. The destructor undoes
 * all this in an order that matters.
 */
#include "tests/ui/window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QRegularExpression>
#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>

#include "kernel/match/fingerprint.h"
#include "kernel/match/signature_db.h"

namespace tarvenor::testing {

// Leaves at_detection_ as it is, false by default, so the hold falls in ConsultPlugins.
void BlockingHooks::Arm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = true;
}

void BlockingHooks::ArmAtDetection() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = true;
  at_detection_ = true;
}

void BlockingHooks::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

// held_ is not reset after a hold, so a call made after the job arrived, or even after its
// release, returns true at once.
bool BlockingHooks::WaitHeld() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
}

bool BlockingHooks::ConsultPlugins(const std::string&) {
  HoldIfArmed(false);
  return true;
}

void BlockingHooks::NotifyInfected(const std::string&) { HoldIfArmed(true); }

// held_ works as a latch: one fixture gives one hold, and later files or jobs pass straight
// through. The wait gives up the mutex, which lets WaitHeld and Release in. If Release came first,
// released_ is already true and the job does not stop.
void BlockingHooks::HoldIfArmed(bool at_detection) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (armed_ && at_detection_ == at_detection && !held_) {
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
}

QString WithoutTime(const QString& text) {
  // Anchored at the start, so a time further inside the text stays: "[12:34:56] Done" becomes
  // "Done", and a line without a stamp comes back unchanged.
  static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] {1,2}"));
  QString out = text;
  out.remove(stamp);
  return out;
}

namespace {}  // namespace

WindowTest::WindowTest() {
  // The database is the raw bytes of one record; the mark goes in as hex because the record's kind
  // is a hex pattern.
  TSignatureRecord record =
      TSignatureRecord::Make(kVirusName, kSigKindHexPattern, BytesToHex(kVirusMark));
  program.Write("DataBases/test.av",
                std::string(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes));
  kernel.SetPluginHooks(&hooks);
  drive_root = work.MakeDir("drive");
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    const char* value = std::getenv(name);
    // nullopt marks a variable that was not set, so the destructor can unset it again instead of
    // leaving it empty.
    saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (xdg / "data").c_str(), 1);
  setenv("XDG_STATE_HOME", (xdg / "state").c_str(), 1);
  // The report file's initial path is relative to the current folder.
  previous_dir_ = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(work.path()));
}

WindowTest::~WindowTest() {
  // Must come first: a held job waits without a time limit, so nothing that depends on its end
  // could finish. The form goes before the front end because it was built on a reference to it.
  hooks.Release();
  form.reset();
  front.reset();
  QDir::setCurrent(previous_dir_);
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
}

void WindowTest::StartUp(TPluginSource* plugins) {
  TFrontEndConfig config{program.path(), program.path() + "tarvenor",
                         [] {
                           return std::vector<platform::Drive>{{"/", platform::DriveKind::Fixed}};
                         },
                         [this] { return drive_root; }, program.path() + "SystemDataBases/"};
  config.service_manager = &service_manager;
  config.signature_updater = signature_updater;
  config.clock = clock;
  front = std::make_unique<TFrontEnd>(kernel, prompts, config, plugins);
  form = std::make_unique<TMainForm>(*front, nullptr, notifier);
  front->InitScannerKernel();
  form->show();
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
  // failure.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

bool WindowTest::StartHeldScan(const std::string& folder) {
  // Armed before the click, since the job could otherwise pass its first file before the hook is
  // ready.
  hooks.Arm();
  SelectArea(folder);
  Click("ScanBTN");
  return hooks.WaitHeld();
}

void WindowTest::SelectArea(const std::string& folder) {
  front->Settings().AppendUserArea(QString::fromStdString(folder));
  front->CreateDrivesList();
  // The main window's list, not the settings dialog's list of the same name.
  auto* list = form->findChild<QWidget*>(QStringLiteral("MainPages"))
                   ->findChild<QListView*>(QStringLiteral("PathList"));
  ASSERT_NE(list, nullptr);
  const QVector<TAreaRow>& rows = front->Areas().Rows();
  for (int row = 0; row < rows.size(); ++row) {
    // The position in Rows() serves as the model row too, so the two must keep the same order.
    // With equal captions the first one is selected.
    if (rows[row].caption == QString::fromStdString(folder)) {
      list->setCurrentIndex(list->model()->index(row, 0));
      return;
    }
  }
  FAIL() << "no area row " << folder;
}

void WindowTest::Click(const char* object_name) {
  QWidget* widget = form->findChild<QWidget*>(QLatin1String(object_name));
  ASSERT_NE(widget, nullptr) << object_name;
  QTest::mouseClick(widget, Qt::LeftButton);
}

bool WindowTest::WaitForScanEnd() {
  // Two waits, because a finished job can leave events in the queue; results read between the two
  // could lack the last detections.
  return ProcessUntil([this] { return !front->Scan().Scanning() && !kernel.AnyJobRunning(); }) &&
         ProcessUntil([this] { return front->Scan().Queue().Empty(); });
}

int WindowTest::ScanForFirstDetection(const std::string& folder) {
  SelectArea(folder);
  Click("ScanBTN");
  if (!WaitForScanEnd()) return -1;
  return Icons().indexOf(kIconInfected);
}

QStringList WindowTest::Captions() const {
  QStringList captions;
  for (const TResultEntry& entry : front->Results().Entries())
    captions << WithoutTime(entry.caption);
  return captions;
}

QList<int> WindowTest::Icons() const {
  QList<int> icons;
  for (const TResultEntry& entry : front->Results().Entries()) icons << entry.icon;
  return icons;
}

QStringList WindowTest::LogLines(int from) const {
  QStringList lines;
  const QStringList& all = front->Log().Lines();
  // A test takes the log's size before an action and passes it as from, to see only what the
  // action added.
  for (int i = from; i < all.size(); ++i) lines << WithoutTime(all[i]);
  return lines;
}

std::string WindowTest::ReadBytes(const std::string& path) {
  std::string bytes;
  std::error_code error;
  platform::FileSystem::Default().ReadWholeFile(path, bytes, error);
  return bytes;
}

std::string WindowTest::MakeMixedFolder() {
  const std::string dir = work.MakeDir("mixed");
  work.Write("mixed/clean.exe", "nothing to see here");
  // Only this file should count as a detection: notes.txt holds the same mark but is there to show
  // that the filter skips it.
  work.Write("mixed/virus.exe", std::string("MZ...") + kVirusMark + "...");
  work.Write("mixed/locked.exe", "held by another process");
  work.Write("mixed/notes.txt", std::string(kVirusMark));  // not on the filter
  fs.MakeUnreadable(dir + "locked.exe");
  return dir;
}

}  // namespace tarvenor::testing
