// The pooled walk of a folder job against the sequential walk: the host must see the very same
// callbacks in the same order, whatever the tree, the filter and the plug-in notices, and a stop
// or the kernel's end must cut the reports exactly where a sequential walk would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/failing_thread_starter.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace tarvenor {
namespace {

using testing::AvFile;
using testing::CallbackRecorder;
using testing::FaultyFileSystem;
using testing::TempDir;
using testing::WaitUntil;
using Events = std::vector<std::string>;

// The body "abc" has this fingerprint.
constexpr const char* kAbcFingerprint = "900150983cd24fb0d6963f7d28e17f72:3";

// Counts every open for examination, from any thread.
class CountingFileSystem : public FaultyFileSystem {
 public:
  std::unique_ptr<platform::ReadableFile> OpenForExamination(const std::string& path,
                                                             std::error_code& error) override {
    opens.fetch_add(1);
    return FaultyFileSystem::OpenForExamination(path, error);
  }
  std::atomic<int> opens{0};
};

// A plug-in host that consults no plug-in: notices are recorded in the callback order, and a
// detection notice may add a filter entry, as a plug-in calling ApiAddToExtList would.
class NoticeHooks : public PluginHooks {
 public:
  NoticeHooks(CallbackRecorder& recorder, bool consulting)
      : recorder_(recorder), consulting_(consulting) {}
  bool ConsultPlugins(const std::string& path) override {
    if (consulting_) recorder_.Add("consult " + path);
    return true;
  }
  void NotifyInfected(const std::string& path) override {
    recorder_.Add("notify " + path);
    if (kernel != nullptr && !add_on_notice.empty()) {
      kernel->AddPluginExt(add_on_notice);
      add_on_notice.clear();
    }
  }
  void NotifyScanStart() override { recorder_.Add("scan start"); }
  bool HasConsultingPlugins() const override { return consulting_; }

  Kernel* kernel = nullptr;
  std::string add_on_notice;

 private:
  CallbackRecorder& recorder_;
  bool consulting_;
};

// Callbacks that also record the size the kernel reports for the examined file.
KernelCallbacks SizedCallbacks(CallbackRecorder& recorder) {
  KernelCallbacks callbacks = recorder.Callbacks();
  auto clean = callbacks.OnScanFile;
  auto found = callbacks.OnVirFound;
  callbacks.OnScanFile = [clean](const std::string& path, int code) {
    clean(path + " size=" + std::to_string(Kernel::ReportedFileSize()), code);
  };
  callbacks.OnVirFound = [found](const std::string& path, const std::string& name) {
    found(path + " size=" + std::to_string(Kernel::ReportedFileSize()), name);
  };
  auto unreadable = callbacks.OnReadError;
  callbacks.OnReadError = [unreadable](const std::string& path, int code) {
    unreadable(path + " size=" + std::to_string(Kernel::ReportedFileSize()), code);
  };
  return callbacks;
}

struct Tree {
  TempDir dir;
  std::vector<std::string> unreadable;  // paths made unreadable through the file system
};

// A random tree: nested folders, files that are clean, hold a pattern, match a fingerprint,
// or cannot be read, with extensions drawn from a small set (some in capitals, some none).
void MakeTree(Tree& tree, std::mt19937& rng, int files) {
  const char* const exts[] = {".exe", ".EXE", ".dll", ".txt", "", ".com"};
  const char* const bodies[] = {
      "clean body", "xx EVIL yy", "abc",
      "",           "EVIL",       "another clean file, somewhat longer than the others"};
  std::vector<std::string> folders = {""};
  for (int i = 0; i < files; ++i) {
    if (rng() % 7 == 0) {
      folders.push_back(folders[rng() % folders.size()] + "d" + std::to_string(i) + "/");
      tree.dir.MakeDir(folders.back());
    }
    const std::string name =
        folders[rng() % folders.size()] + "f" + std::to_string(i) + exts[rng() % std::size(exts)];
    const std::string path = tree.dir.Write(name, bodies[rng() % std::size(bodies)]);
    if (rng() % 9 == 0) tree.unreadable.push_back(path);
  }
}

struct RunOptions {
  unsigned threads = 0;
  std::vector<std::string> user_exts;
  bool consulting = false;
  std::string add_on_notice;
  ThreadStarter* starter = nullptr;  // the kernel's own when null
};

// Runs one folder job over the tree and returns every callback and notice in order.
Events RunJob(Tree& tree, const TempDir& db, const RunOptions& options) {
  FaultyFileSystem fs;
  for (const auto& path : tree.unreadable) fs.MakeUnreadable(path);
  CallbackRecorder recorder;
  NoticeHooks hooks(recorder, options.consulting);
  Kernel kernel(fs);
  hooks.kernel = &kernel;
  hooks.add_on_notice = options.add_on_notice;
  kernel.SetKernelCallbacks(SizedCallbacks(recorder));
  kernel.SetPluginHooks(&hooks);
  kernel.SetExaminationThreads(options.threads);
  if (options.starter != nullptr) kernel.SetThreadStarter(*options.starter);
  kernel.InitExtLists();
  for (const auto& ext : options.user_exts) kernel.AddUserExt(ext);
  kernel.LoadDataBase(db.path());
  TAvScanner& job = kernel.CreateJob();
  job.FileMode = kFileModeFolder;
  job.NotifyPlugins = true;
  job.TargetDir = tree.dir.path();
  job.Start();
  job.Wait();
  return recorder.Events();
}

class ParallelWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Write("main.av",
              AvFile({
                  TSignatureRecord::Make("Evil", kSigKindHexPattern, "45 56 49 4C"),  // "EVIL"
                  TSignatureRecord::Make("Abc", kSigKindFingerprint, kAbcFingerprint),
              }));
  }
  TempDir db_;
};

TEST_F(ParallelWalkTest, SameCallbacksAsTheSequentialWalk) {
  const std::vector<std::string> ext_pool = {".exe", ".EXE", ".dll", ".txt", "", ".com", ".zip"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    Tree tree;
    MakeTree(tree, rng, 40 + static_cast<int>(rng() % 400));
    RunOptions options;
    // Random filters, duplicates and empty entries included.
    const int entries = static_cast<int>(rng() % 5);
    for (int i = 0; i < entries; ++i)
      options.user_exts.push_back(ext_pool[rng() % ext_pool.size()]);
    if (seed % 3 == 0) options.add_on_notice = ext_pool[rng() % ext_pool.size()];
    options.threads = 1;
    const Events sequential = RunJob(tree, db_, options);
    for (unsigned threads : {0u, 2u, 5u}) {
      options.threads = threads;
      const Events pooled = RunJob(tree, db_, options);
      const auto differ =
          std::mismatch(pooled.begin(), pooled.end(), sequential.begin(), sequential.end());
      ASSERT_TRUE(differ.first == pooled.end() && differ.second == sequential.end())
          << "seed " << seed << " threads " << threads << ": first difference at event "
          << (differ.first - pooled.begin()) << ": pooled "
          << (differ.first == pooled.end() ? "(none)" : *differ.first) << ", sequential "
          << (differ.second == sequential.end() ? "(none)" : *differ.second);
    }
    ASSERT_FALSE(sequential.empty());
    EXPECT_EQ(sequential.back(), "end");
  }
}

TEST_F(ParallelWalkTest, WorkersThatCannotStartLeaveTheWalkToTheThreadsStarted) {
  std::mt19937 rng(7);
  Tree tree;
  MakeTree(tree, rng, 300);
  RunOptions options;
  options.user_exts = {".exe", ".txt", ""};
  options.threads = 1;
  const Events sequential = RunJob(tree, db_, options);
  ASSERT_FALSE(sequential.empty());
  ASSERT_EQ(sequential.back(), "end");
  // The job's own thread comes first; then none, one or two of the four workers start.
  for (int allowed : {1, 2, 3}) {
    testing::FailingThreadStarter starter(allowed);
    options.threads = 4;
    options.starter = &starter;
    EXPECT_EQ(RunJob(tree, db_, options), sequential) << allowed << " threads";
    EXPECT_EQ(starter.Started(), allowed);
  }
}

TEST_F(ParallelWalkTest, ReportsSizesNoticesAndDuplicateEntriesInOrder) {
  Tree tree;
  tree.dir.Write("a/one.exe", "xx EVIL yy");
  tree.dir.Write("two.exe", "abc");
  tree.dir.Write("three.exe", "clean");
  tree.unreadable.push_back(tree.dir.Write("four.exe", "EVIL"));
  RunOptions options;
  options.user_exts = {".exe", ".exe"};
  const Events events = RunJob(tree, db_, options);
  // Each file is reported twice in a row; detections are followed by their notice.
  ASSERT_EQ(events.size(), 1u + 2u * 4u + 4u + 1u);
  EXPECT_EQ(events.front(), "scan start");
  std::size_t clean = 0, found = 0, unreadable = 0, notices = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const std::string& e = events[i];
    if (e.rfind("found ", 0) == 0) {
      ++found;
      ASSERT_EQ(events[i + 1].rfind("notify ", 0), 0u) << e;
    }
    clean += e.rfind("clean ", 0) == 0 ? 1 : 0;
    unreadable += e.rfind("unreadable ", 0) == 0 ? 1 : 0;
    notices += e.rfind("notify ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(found, 4u);
  EXPECT_EQ(notices, 4u);
  EXPECT_EQ(clean, 2u);
  EXPECT_EQ(unreadable, 2u);
  const std::string three = tree.dir / "three.exe";
  const std::string two = tree.dir / "two.exe";
  auto count = [&](const std::string& event) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  };
  EXPECT_EQ(count("clean " + three + " size=5"), 2u);
  EXPECT_EQ(count("found " + two + " size=3 Abc"), 2u);
  EXPECT_EQ(count("unreadable " + (tree.dir / "four.exe") + " size=-1"), 2u);
  EXPECT_EQ(events.back(), "end");
  // Outside a callback no size is on offer.
  EXPECT_EQ(Kernel::ReportedFileSize(), -1);
}

TEST_F(ParallelWalkTest, ConsultingPluginKeepsTheWalkSequential) {
  Tree tree;
  for (int i = 0; i < 30; ++i) tree.dir.Write("f" + std::to_string(i) + ".exe", "x");
  RunOptions options;
  options.user_exts = {".exe"};
  options.consulting = true;
  const Events events = RunJob(tree, db_, options);
  // Every consult comes right before its file's outcome: nothing was examined ahead.
  ASSERT_EQ(events.size(), 1u + 2u * 30u + 1u);
  for (std::size_t i = 1; i + 1 < events.size(); i += 2) {
    ASSERT_EQ(events[i].rfind("consult ", 0), 0u) << events[i];
    const std::string path = events[i].substr(8);
    EXPECT_EQ(events[i + 1], "clean " + path + " size=1");
  }
}

// The walk's open of a listed regular file leaves out the look before opening; whatever the
// entry has become since it was listed, the outcome is that of the full open.
TEST(ParallelWalkOpen, ListedOpenGivesTheFullOpensOutcome) {
  TempDir dir;
  const std::string file = dir.Write("file.exe", "hello");
  const std::string folder = dir.MakeDir("folder");
  const std::string fifo = dir / "fifo.exe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir / "link.exe";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string dangling = dir / "dangling.exe";
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), dangling.c_str()), 0);
  const std::string locked = dir.Write("locked.exe", "x");
  const int holder = open(locked.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  platform::FileSystem& fs = platform::FileSystem::Default();
  for (const std::string& path :
       {file, folder, fifo, link, dangling, locked, dir / "missing.exe", std::string()}) {
    std::error_code full_error, listed_error;
    const auto full = fs.OpenForExamination(path, full_error);
    const auto listed = fs.OpenListedForExamination(path, listed_error);
    ASSERT_EQ(full != nullptr, listed != nullptr) << path;
    EXPECT_EQ(full_error, listed_error) << path;
    if (full) {
      EXPECT_EQ(full->Size(), listed->Size()) << path;
    }
  }
  close(holder);
}

class ParallelWalkStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2000; ++i) dir_.Write("f" + std::to_string(i) + ".exe", "x");
    kernel_->InitExtLists();
    kernel_->AddUserExt(".exe");
    kernel_->SetExaminationThreads(2);
  }
  TAvScanner& FolderJob() { return testing::FolderJob(*kernel_, dir_.path()); }

  TempDir dir_;
  CountingFileSystem fs_;
  CallbackRecorder recorder_;
  std::unique_ptr<Kernel> kernel_ = std::make_unique<Kernel>(fs_);
};

TEST_F(ParallelWalkStopTest, StopDropsEverythingNotYetReported) {
  for (const std::size_t stop_at : {1u, 3u, 300u}) {
    CallbackRecorder recorder;
    std::promise<void> reached;
    std::atomic<bool> stop_taken{false};
    std::atomic<int> opens_at_stop{0};
    KernelCallbacks callbacks = recorder.Callbacks();
    auto clean = callbacks.OnScanFile;
    callbacks.OnScanFile = [&](const std::string& path, int code) {
      clean(path, code);
      if (recorder.Events().size() == stop_at) {
        reached.set_value();
        EXPECT_TRUE(WaitUntil([&] { return stop_taken.load(); }));
      }
    };
    kernel_->SetKernelCallbacks(callbacks);
    TAvScanner& job = FolderJob();
    job.Start();
    reached.get_future().wait();
    opens_at_stop = fs_.opens.load();
    ASSERT_TRUE(job.RequestStop());
    stop_taken = true;
    job.Wait();
    // The outcome being reported when the stop came was the last; no end.
    EXPECT_EQ(recorder.Events().size(), stop_at) << stop_at;
    EXPECT_EQ(recorder.Count("end"), 0u);
    // Examinations already under way may finish (one per worker); none starts after.
    EXPECT_LE(fs_.opens.load() - opens_at_stop.load(), 2) << stop_at;
  }
}

TEST_F(ParallelWalkStopTest, StopFromInsideACallback) {
  // A host routine that stops its own job (as the window's stop does through the queue) is the
  // last callback of the job.
  TAvScanner& job = FolderJob();
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto clean = callbacks.OnScanFile;
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    clean(path, code);
    if (recorder_.Events().size() == 5) {
      EXPECT_TRUE(job.RequestStop());
    }
  };
  kernel_->SetKernelCallbacks(callbacks);
  job.Start();
  job.Wait();
  EXPECT_EQ(recorder_.Events().size(), 5u);
  EXPECT_EQ(job.GetEndState(), EndState::Stopped);
}

TEST_F(ParallelWalkStopTest, HostFailureEndsTheJobAndThePool) {
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto clean = callbacks.OnScanFile;
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    clean(path, code);
    if (recorder_.Events().size() == 7) throw std::runtime_error("host");
  };
  kernel_->SetKernelCallbacks(callbacks);
  TAvScanner& job = FolderJob();
  job.Start();
  job.Wait();
  EXPECT_EQ(recorder_.Events().size(), 7u);
  EXPECT_EQ(job.GetEndState(), EndState::Active);
  EXPECT_TRUE(job.RequestStop());
}

TEST_F(ParallelWalkStopTest, KernelDestroyedWhileThePoolRuns) {
  std::promise<void> reached;
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto clean = callbacks.OnScanFile;
  TAvScanner& job = FolderJob();
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    clean(path, code);
    if (recorder_.Events().size() == 10) {
      reached.set_value();
      EXPECT_TRUE(WaitUntil([&] { return job.GetEndState() == EndState::Stopped; }));
    }
  };
  kernel_->SetKernelCallbacks(callbacks);
  job.Start();
  reached.get_future().wait();
  kernel_.reset();  // asks the job to stop and waits for it and its workers
  EXPECT_EQ(recorder_.Events().size(), 10u);
  EXPECT_EQ(recorder_.Count("end"), 0u);
}

TEST_F(ParallelWalkStopTest, WholeTreeEndsOnceWithEveryFile) {
  kernel_->SetKernelCallbacks(recorder_.Callbacks());
  TAvScanner& job = FolderJob();
  job.Start();
  job.Wait();
  const Events events = recorder_.Events();
  ASSERT_EQ(events.size(), 2001u);
  EXPECT_EQ(events.back(), "end");
  EXPECT_EQ(fs_.opens.load(), 2000);  // one open per examination, nothing more
}

}  // namespace
}  // namespace tarvenor
