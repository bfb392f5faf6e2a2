// A scan with a misbehaving plug-in loaded completes with the documented outcomes: every file
// of the tree is reported once, as without the plug-in, whatever the plug-in throws, returns
// or calls; a plug-in that fails at load is not listed and is released.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/match/fingerprint.h"
#include "kernel/kernel.h"
#include "plugins/host_services.h"
#include "plugins/plugin_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace tarvenor {
namespace {

class FailingPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null folder from a plug-in is the empty path, the current folder: make that an
    // empty folder of the test's own.
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    old_cwd_ = old;
    ASSERT_EQ(chdir(dir_.MakeDir("cwd").c_str()), 0);

    tree_ = dir_.MakeDir("tree");
    expected_[dir_.Write("tree/clean.exe", "nothing here")] = "clean";
    expected_[dir_.Write("tree/infected.exe", "xxEVILxx")] = "infected:Trojan.X";
    expected_[dir_.Write("tree/sub/worm.exe", "..WORM..")] = "infected:Worm.Y";
    dir_.Write("tree/not-on-the-filter.txt", "EVIL");
    std::string records;
    for (const auto& [name, pattern] : std::vector<std::pair<std::string, std::string>>{
             {"Trojan.X", "EVIL"}, {"Worm.Y", "WORM"}}) {
      const TSignatureRecord record =
          TSignatureRecord::Make(name, kSigKindHexPattern, BytesToHex(pattern));
      records.append(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes);
    }
    dir_.Write("db/test.av", records);

    kernel_.InitExtLists();
    kernel_.AddUserExt(".exe");
    kernel_.LoadDataBase(dir_.path() + "db/");
    KernelCallbacks callbacks;
    callbacks.OnScanFile = [this](const std::string& p, int) {
      Record("clean:" + p);
      if (p == plugin_path_ && JobOfThisThread() == nullptr) HoldOwnThreadExamination();
    };
    callbacks.OnVirFound = [this](const std::string& p, const std::string& n) {
      Record("infected:" + p + ":" + n);
    };
    callbacks.OnReadError = [this](const std::string& p, int) { Record("unreadable:" + p); };
    callbacks.OnScanEnd = [this] { Record("end"); };
    callbacks.OnAddToLogString = [this](const std::string& t, int icon) {
      Record("log:" + t + ":" + std::to_string(icon));
    };
    // Jobs that plug-ins prepare are noted, not started: one scan at a time.
    callbacks.OnScanStart = [this] { Record("start"); };
    kernel_.SetKernelCallbacks(callbacks);
    SetHostKernel(&kernel_, &host_);
    host_.InitPlugins();
  }

  void TearDown() override {
    StopPluginThread();
    SetHostKernel(nullptr, nullptr);
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  }

  // Copies the variant's library into the modules folder and loads the folder.
  void Load(const std::string& variant) {
    plugin_path_ = dir_.MakeDir("mods") + variant + ".so";
    std::filesystem::copy_file(std::string(TARVENOR_FAILING_DIR) + variant + ".so", plugin_path_);
    host_.LoadPlugins(dir_.path() + "mods/");
  }

  bool StillLoaded() const {
    void* handle = dlopen(plugin_path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  }

  // Calls the fixture's control entry `name` when the loaded plug-in has one.
  void Control(const char* name) {
    if (plugin_path_.empty()) return;
    void* handle = dlopen(plugin_path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return;
    if (auto entry = reinterpret_cast<void (*)()>(dlsym(handle, name))) entry();
    dlclose(handle);
  }
  void StopPluginThread() { Control("FixtureStopThread"); }

  // Scans the tree and expects the built-in outcome for every file and one end notice.
  void ScanTreeExpectingEveryOutcome() {
    ScanTree();
    ExpectTreeOutcomes();
    EXPECT_EQ(Count("end"), 1);
  }

  // Runs a folder job over the tree, notifying plug-ins, and waits for its thread.
  void ScanTree() {
    TAvScanner& job = kernel_.CreateJob();
    job.FileMode = kFileModeFolder;
    job.TargetDir = tree_;
    job.NotifyPlugins = true;
    job.Start();
    job.Wait();
  }

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    if (event.find(":" + tree_) != std::string::npos) ++tree_events_;
  }
  // Called while the plug-in's own thread examines a file: keeps that examination under way
  // for a moment and counts an overlap when a job reported a file of the tree meanwhile.
  void HoldOwnThreadExamination() {
    const int before = tree_events_.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (tree_events_.load() != before) ++overlaps_;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int Count(const std::string& event) {
    int n = 0;
    for (const auto& e : Events()) n += e == event ? 1 : 0;
    return n;
  }
  bool Has(const std::function<bool(const std::string&)>& match) {
    for (const auto& e : Events())
      if (match(e)) return true;
    return false;
  }

  // Every file of the tree on the filter was reported exactly once, with its own outcome,
  // and nothing else of the tree was reported. (The tree's paths hold no ":".)
  void ExpectTreeOutcomes() {
    std::map<std::string, std::vector<std::string>> seen;
    for (const auto& e : Events()) {
      const std::size_t colon = e.find(':');
      const std::string kind = e.substr(0, colon);
      if (kind != "clean" && kind != "infected" && kind != "unreadable") continue;
      const std::string rest = e.substr(colon + 1);
      if (rest.rfind(tree_, 0) != 0) continue;
      const std::size_t name = rest.find(':');
      seen[rest.substr(0, name)].push_back(
          name == std::string::npos ? kind : kind + ":" + rest.substr(name + 1));
    }
    std::map<std::string, std::vector<std::string>> want;
    for (const auto& [path, outcome] : expected_) want[path].push_back(outcome);
    EXPECT_EQ(seen, want);
  }

  // Waits, with a generous bound, until event has been recorded.
  bool WaitFor(const std::string& event) {
    return testing::WaitUntil([&] { return Count(event) > 0; });
  }

  testing::TempDir dir_;
  std::string old_cwd_;
  std::string tree_;
  std::string plugin_path_;
  std::map<std::string, std::string> expected_;  // path -> "clean" / "infected:NAME"
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::atomic<int> tree_events_{0};
  std::atomic<int> overlaps_{0};
  Kernel kernel_;
  PluginHost host_{kernel_};
};

TEST_F(FailingPlugins, FailureAtLoadLeavesTheModuleUnlistedAndReleased) {
  for (const char* variant : {"failing_throw_at_load", "failing_null_name"}) {
    SCOPED_TRACE(variant);
    Load(variant);
    EXPECT_EQ(host_.GetPluginHigh(), -1);
    EXPECT_FALSE(StillLoaded());
    std::filesystem::remove(plugin_path_);
  }
  ScanTreeExpectingEveryOutcome();
}

TEST_F(FailingPlugins, ExceptionsFromEveryEntryLeaveEachFileToTheBuiltInTest) {
  Load("failing_throw_everywhere");
  ASSERT_EQ(host_.GetPluginHigh(), 0);
  ScanTreeExpectingEveryOutcome();
}

TEST_F(FailingPlugins, ExceptionFromTheScanStartNoticeEndsTheJobWithoutItsEndNotice) {
  Load("failing_throw_on_scan_start");
  ASSERT_EQ(host_.GetPluginHigh(), 0);
  ScanTree();
  EXPECT_EQ(Count("end"), 0);
  expected_.clear();  // the job ended before its first file
  ExpectTreeOutcomes();
}

TEST_F(FailingPlugins, NullTextsAreEmptyTexts) {
  Load("failing_null_texts");
  ASSERT_EQ(host_.GetPluginHigh(), 0);
  EXPECT_EQ(host_.GetPluginInfo(0), "");
  ScanTreeExpectingEveryOutcome();
  // A null file handed over is the empty path, which names no file.
  EXPECT_GE(Count("unreadable:"), 1);
}

TEST_F(FailingPlugins, HundredKibibyteTextsAreCutOrCarriedWhole) {
  Load("failing_huge_texts");
  ASSERT_EQ(host_.GetPluginHigh(), 0);
  EXPECT_EQ(host_.GetPluginName(0), std::string(255, 'H'));
  EXPECT_EQ(host_.GetPluginAutor(0), std::string(255, 'H'));
  EXPECT_EQ(host_.GetPluginInfo(0), std::string(100 * 1024, 'H'));
  ScanTreeExpectingEveryOutcome();
  const std::string huge_path = "/" + std::string(100 * 1024, 'p');
  EXPECT_GE(Count("unreadable:" + huge_path), 1);
  EXPECT_GE(Count("log:" + std::string(100 * 1024, 'H') + ":1"), 1);
}

TEST_F(FailingPlugins, EveryServiceWithNullAndAbsurdArgumentsChangesNothingOfTheScan) {
  Load("failing_absurd_services");
  ASSERT_EQ(host_.GetPluginHigh(), 0);
  ScanTreeExpectingEveryOutcome();
  EXPECT_TRUE(
      Has([](const std::string& e) { return e.rfind("unreadable:/nonexistent/", 0) == 0; }));
}

TEST_F(FailingPlugins, ServicesCalledFromThePluginsOwnThreadDuringAScan) {
  // The thread calls every service from InitApiPlug on, while the host is still listing
  // plug-ins: the services that read the list are refused until the loading is done.
  Load("failing_own_thread");
  ASSERT_EQ(host_.GetPluginHigh(), 0);
  for (int scan = 0; scan < 20; ++scan) {
    // The job is started while the thread keeps calling: an examination of the thread's that
    // was admitted just before runs to its end first, and none is admitted while the job runs.
    ScanTreeExpectingEveryOutcome();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.clear();
    }
  }
  // The thread's own reports still reach the host once no job runs.
  EXPECT_TRUE(WaitFor("infected:/thread/reported:Thread.Report"));
  EXPECT_TRUE(WaitFor("log:from the plug-in's thread:1"));
  StopPluginThread();
  EXPECT_EQ(overlaps_.load(), 0) << "the plug-in's thread examined a file while a job ran";
}

TEST_F(FailingPlugins, PluginHandingBackItsOwnFileOnEveryConsult) {
  Load("failing_own_file");
  ASSERT_EQ(host_.GetPluginHigh(), 0);
  ScanTreeExpectingEveryOutcome();
  // Once per file of the tree; the hand-over inside that examination is refused, since the
  // plug-in's file is already under examination.
  EXPECT_EQ(Count("clean:" + plugin_path_), static_cast<int>(expected_.size()));
}

}  // namespace
}  // namespace tarvenor
