/*
 * Runs folder walks over temporary trees and compares the kernel's reports, recorded as an outcome
 * followed by a path, with what each tree should give. ScanDirTest ties the parts together: its
 * kernel reads through a FaultyFileSystem, which can close a folder or turn it into a mount point,
 * and reports into a CallbackRecorder. The extension lists decide which files are examined, while
 * links, other file systems and excluded entries are passed over. Extensions, faults and
 * exclusions are set before the scan starts, and the events are compared once it is over.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::CallbackRecorder;
using testing::FaultyFileSystem;
using testing::TempDir;
namespace fs = std::filesystem;

// How many times each path was reported, whatever the outcome.
std::map<std::string, int> Reports(CallbackRecorder& recorder) {
  std::map<std::string, int> counts;
  for (const std::string& event : recorder.Events()) {
    // Only the first space splits outcome from path, so blanks in a path survive. A job's "end"
    // event has no space: npos + 1 wraps to 0 and the whole word becomes the key.
    const std::size_t space = event.find(' ');
    ++counts[event.substr(space + 1)];
  }
  return counts;
}

class ScanDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_.InitExtLists();
    kernel_.SetKernelCallbacks(recorder_.Callbacks());
  }
  TempDir dir_;
  CallbackRecorder recorder_;
  FaultyFileSystem faulty_;
  // Declared last, so it is built after the file system it is given and destroyed first, while the
  // recorder its callbacks write to still exists.
  Kernel kernel_{faulty_};
};

TEST_F(ScanDirTest, ExtensionMatching) {
  struct Case {
    const char* name;
    std::vector<std::string> user;
    std::vector<std::string> plugin;
    std::vector<std::string> files;
    // A file is examined once per matching entry: a.exe counts 3 when .exe stands twice in the
    // user list and once in the plug-in list.
    std::map<std::string, int> examined;  // file -> examinations
  } const cases[] = {
      {"case of the file",
       {".exe"},
       {},
       {"setup.EXE", "setup.exe", "setup.exe.txt", "setupexe", "a.Exe"},
       {{"setup.EXE", 1}, {"setup.exe", 1}, {"a.Exe", 1}}},
      {"case of the entry", {".EXE"}, {}, {"setup.EXE", "setup.exe"}, {}},
      {"duplicates in both lists",
       {".exe", ".com", ".exe"},
       {".exe", ".dll"},
       {"a.exe", "b.com", "c.dll", "d.txt"},
       {{"a.exe", 3}, {"b.com", 1}, {"c.dll", 1}}},
      {"empty user entry",
       {""},
       {},
       {"README", "Makefile", "x.txt", ".profile"},
       {{"README", 1}, {"Makefile", 1}}},
      {"empty plug-in entry",
       {".txt"},
       {""},
       {"README", "x.txt", "y.bin"},
       {{"README", 1}, {"x.txt", 1}}},
      {"dot-only name", {".exe"}, {}, {".exe", "x."}, {{".exe", 1}}},
      {"trailing dot", {"."}, {}, {"x.", "x"}, {{"x.", 1}}},
      {"no lists", {}, {}, {"a.exe", "README"}, {}},
      {"hidden files",
       {".exe"},
       {},
       {".hidden.exe", "sub/.also.exe"},
       {{".hidden.exe", 1}, {"sub/.also.exe", 1}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CallbackRecorder recorder;
    Kernel kernel;
    kernel.InitExtLists();
    kernel.SetKernelCallbacks(recorder.Callbacks());
    for (const auto& e : c.user) kernel.AddUserExt(e);
    for (const auto& e : c.plugin) kernel.AddPluginExt(e);
    for (const auto& f : c.files) dir.Write(f, "content");
    kernel.ScanDir(dir.path());
    std::map<std::string, int> expected;
    for (const auto& [file, count] : c.examined) expected[dir / file] = count;
    EXPECT_EQ(Reports(recorder), expected) << c.name;
    for (const auto& event : recorder.Events()) EXPECT_EQ(event.rfind("clean ", 0), 0u) << c.name;
  }
}

TEST_F(ScanDirTest, FoldersAreWalkedNeverExamined) {
  kernel_.AddUserExt(".exe");
  // The folder names match the .exe entry too: data.exe is entered rather than examined, and
  // empty.exe leaves no report.
  dir_.Write("data.exe/inner.exe", "x");
  dir_.Write("a/b/c/deep.exe", "x");
  dir_.MakeDir("empty.exe");
  kernel_.ScanDir(dir_.path());
  EXPECT_EQ(Reports(recorder_), (std::map<std::string, int>{{dir_ / "data.exe/inner.exe", 1},
                                                            {dir_ / "a/b/c/deep.exe", 1}}));
}

// Every file under folder, depth first in the platform's directory order.
void ListDepthFirst(const std::string& folder, std::vector<std::string>& files) {
  // The folder must end in a slash, since names are appended to it directly. One that cannot be
  // opened gives a null search and adds nothing.
  auto search = platform::FileSystem::Default().OpenDirectory(folder);
  platform::DirEntry entry;
  while (search && search->Next(entry)) {
    // Following these two would recurse without end.
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.is_directory) {
      // The subfolder is listed to its end while this folder's search stays open, so its files
      // come before the entries that follow it here.
      ListDepthFirst(folder + entry.name + "/", files);
    } else {
      files.push_back(folder + entry.name);
    }
  }
}

TEST_F(ScanDirTest, DepthFirstInDirectoryOrder) {
  kernel_.AddUserExt(".x");
  for (const char* f : {"1.x", "2.x", "s/3.x", "s/4.x", "s/t/5.x", "6.x", "u/7.x", "u/v/w/8.x"}) {
    dir_.Write(f, "x");
  }
  kernel_.ScanDir(dir_.path());
  std::vector<std::string> expected;
  ListDepthFirst(dir_.path(), expected);
  // Without the count, an empty listing would agree with a walk that reported nothing.
  ASSERT_EQ(expected.size(), 8u);
  for (auto& path : expected) path = "clean " + path;
  EXPECT_EQ(recorder_.Events(), expected);
}

TEST_F(ScanDirTest, AllFilesMode) {
  kernel_.AddUserExt(".exe");
  // By extension the repeated entry would mean two examinations of a.exe; in this mode it gets
  // one.
  kernel_.AddUserExt(".exe");
  kernel_.SetExamineAllFiles(true);
  for (const char* f : {"a.exe", "README", "b.txt", "sub/c.EXE"}) dir_.Write(f, "x");
  kernel_.ScanDir(dir_.path());
  EXPECT_EQ(Reports(recorder_), (std::map<std::string, int>{{dir_ / "a.exe", 1},
                                                            {dir_ / "README", 1},
                                                            {dir_ / "b.txt", 1},
                                                            {dir_ / "sub/c.EXE", 1}}));
}

TEST_F(ScanDirTest, MissingOrUnsearchableFoldersArePassedOver) {
  kernel_.AddUserExt(".exe");
  dir_.Write("open/a.exe", "x");
  dir_.Write("closed/b.exe", "x");
  faulty_.MakeUnsearchable(dir_ / "closed/");
  kernel_.ScanDir(dir_ / "missing/");
  EXPECT_TRUE(recorder_.Events().empty());
  kernel_.ScanDir(dir_.path());
  EXPECT_EQ(recorder_.Events(), (std::vector<std::string>{"clean " + dir_ / "open/a.exe"}));
}

TEST_F(ScanDirTest, OtherFileSystemsArePassedOver) {
  kernel_.AddUserExt(".exe");
  dir_.Write("mnt/other.exe", "x");
  dir_.Write("local/here.exe", "x");
  faulty_.MarkMountPoint(dir_ / "mnt/");
  kernel_.ScanDir(dir_.path());
  EXPECT_EQ(recorder_.Events(), (std::vector<std::string>{"clean " + dir_ / "local/here.exe"}));
  // The mount point itself can still be scanned as a walk's starting folder.
  kernel_.ScanDir(dir_ / "mnt/");
  EXPECT_EQ(recorder_.Events().back(), "clean " + dir_ / "mnt/other.exe");
}

TEST_F(ScanDirTest, FilesVanishingMidWalk) {
  kernel_.AddUserExt(".exe");
  for (int i = 0; i < 30; ++i) dir_.Write("f" + std::to_string(i) + ".exe", "x");
  // The first examination removes every other file; entries the search already holds are
  // then unreadable, never reported clean.
  std::string first;
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto clean = callbacks.OnScanFile;
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    clean(path, code);
    if (!first.empty()) return;
    first = path;
    for (int i = 0; i < 30; ++i) {
      if (dir_ / ("f" + std::to_string(i) + ".exe") != path) {
        fs::remove(dir_ / ("f" + std::to_string(i) + ".exe"));
      }
    }
  };
  kernel_.SetKernelCallbacks(callbacks);
  kernel_.ScanDir(dir_.path());
  const auto events = recorder_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "clean " + first);
  std::set<std::string> seen;
  // How many of the 29 removed files still turn up depends on how much of the folder the search
  // had read ahead, so the count is left open and only the outcome and the absence of repeats are
  // checked.
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind("unreadable ", 0), 0u) << events[i];
    EXPECT_TRUE(seen.insert(events[i]).second) << events[i];
  }
}

TEST_F(ScanDirTest, HostileEntriesNeverBlockOrLoop) {
  kernel_.AddUserExt(".exe");
  // The empty entry lets names without a dot match, so loop and l2 are not skipped merely for lack
  // of an extension.
  kernel_.AddUserExt("");
  const std::string target = dir_.Write("real/target.exe", "MZ");
  // Links back up the tree: a walk that followed them would never end.
  fs::create_directory_symlink(dir_.path(), dir_ / "real/up.exe");
  fs::create_directory_symlink(dir_ / "real", dir_ / "real/loop");
  fs::create_symlink(dir_ / "l2", dir_ / "l1.exe");
  fs::create_symlink(dir_ / "l1.exe", dir_ / "l2");
  fs::create_symlink(target, dir_ / "file-link.exe");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.exe");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here; the walk
  // must report it unreadable instead of hanging.
  ASSERT_EQ(mkfifo((dir_ / "pipe.exe").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed because string::copy adds no terminator: the last byte of sun_path, which the copy
  // leaves alone, closes the path.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (dir_ / "sock.exe").copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Names that are not UTF-8 or hold a new line are paths like any other.
  const std::string odd1 = dir_.Write("bad\xFF\xFE.exe", "x");
  const std::string odd2 = dir_.Write("two\nlines.exe", "x");

  kernel_.ScanDir(dir_.path());
  close(sock);
  const std::vector<std::string> events = recorder_.Events();
  // Links, whatever they lead to, are passed over: the file behind file-link.exe is examined
  // where it lies, once.
  const std::map<std::string, std::string> expected = {
      {target, "clean"},
      {dir_ / "pipe.exe", "unreadable"},
      {dir_ / "sock.exe", "unreadable"},
      {odd1, "clean"},
      {odd2, "clean"},
  };
  std::map<std::string, std::string> seen;
  for (const auto& event : events) {
    const std::size_t space = event.find(' ');
    const std::string path = event.substr(space + 1);
    // Checked before the assignment below, which would silently overwrite an earlier report of the
    // same path.
    EXPECT_EQ(seen.count(path), 0u) << "reported twice: " << path;
    seen[path] = event.substr(0, space);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(ScanDirTest, ClearUserExtsKeepsPluginExts) {
  kernel_.AddUserExt(".a");
  kernel_.AddPluginExt(".b");
  kernel_.ClearUserExts();
  EXPECT_TRUE(kernel_.Extensions().UserExts().empty());
  EXPECT_EQ(kernel_.Extensions().PluginExts(), std::vector<std::string>{".b"});
  dir_.Write("x.a", "");
  dir_.Write("x.b", "");
  kernel_.ScanDir(dir_.path());
  EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"clean " + dir_ / "x.b"});
  // Unlike ClearUserExts, this empties the plug-in list as well.
  kernel_.InitExtLists();
  EXPECT_TRUE(kernel_.Extensions().PluginExts().empty());
}

TEST_F(ScanDirTest, EmptyPathIsTheCurrentFolder) {
  kernel_.AddUserExt(".here");
  dir_.Write("sub/one.here", "x");
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the walk. The
  // reported path is relative, with no ./ in front.
  fs::current_path(dir_.path());
  kernel_.ScanDir("");
  fs::current_path(previous);
  EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"clean sub/one.here"});
}

}  // namespace
}  // namespace tarvenor

namespace tarvenor {
namespace {

// The scans' exclusions: an excluded file is neither examined nor reported, an excluded folder
// is not entered (nothing below it is even asked about), on the sequential walk, on a job's
// pooled walk and for a job's own target; a scan area that is itself excluded yields nothing.
TEST_F(ScanDirTest, ExclusionsPassOverEntriesAndExcludedFoldersAreNotEntered) {
  kernel_.AddUserExt(".exe");
  for (const char* f : {"keep.exe", "skip.exe", "vm/disk.exe", "vm/deep/more.exe", "src/a.exe"}) {
    dir_.Write(f, "x");
  }
  // The pooled walk may ask from more than one thread at once.
  std::mutex mutex;
  std::vector<std::string> asked;
  kernel_.SetScanExclusion([&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(path);
    // The folder is asked about without a closing slash, even in the last scan below, where the
    // start is given as vm/.
    return path == dir_ / "skip.exe" || path == dir_ / "vm";
  });
  const std::map<std::string, int> expected = {{dir_ / "keep.exe", 1}, {dir_ / "src/a.exe", 1}};
  for (const bool as_job : {false, true}) {
    asked.clear();
    CallbackRecorder recorder;
    kernel_.SetKernelCallbacks(recorder.Callbacks());
    if (as_job) {
      kernel_.SetExaminationThreads(2);
      const JobId id = testing::FolderJob(kernel_, dir_.path()).Id();
      kernel_.StartJob(id);
      kernel_.WaitForJob(id);
    } else {
      kernel_.ScanDir(dir_.path());
    }
    std::map<std::string, int> reported = Reports(recorder);
    // Only the job leaves this key; after the sequential walk the erase finds nothing.
    reported.erase("end");
    EXPECT_EQ(reported, expected) << (as_job ? "job" : "sequential");
    // The slash in the search lets vm itself be asked about; a path below it would mean the folder
    // was entered.
    for (const std::string& path : asked) EXPECT_EQ(path.find(dir_ / "vm/"), std::string::npos);
  }

  CallbackRecorder recorder;
  kernel_.SetKernelCallbacks(recorder.Callbacks());
  TAvScanner& file_job = kernel_.CreateJob();
  file_job.TargetFile = dir_ / "skip.exe";
  const JobId id = file_job.Id();
  kernel_.StartJob(id);
  kernel_.WaitForJob(id);
  // The job still runs to its end step; only the examination is left out.
  EXPECT_EQ(recorder.Events(), std::vector<std::string>({"end"}));
  kernel_.ScanDir(dir_ / "vm/");
  EXPECT_EQ(recorder.Events(), std::vector<std::string>({"end"}));
}

}  // namespace
}  // namespace tarvenor
