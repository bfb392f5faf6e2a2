// The walk shared by the scan, the database loader and the plug-in loader, on trees deeper than
// the searches it may hold open: every entry in the order of an unbounded recursive walk, never
// more searches open at once than the limit, and a folder changed while its search was closed
// never leads the walk anywhere else.

#include "platform/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::AvFile;
using testing::CallbackRecorder;
using testing::TempDir;
using Paths = std::vector<std::string>;

constexpr int kDeeperThanTheLimit = static_cast<int>(platform::FolderWalk::kMaxOpenFolders) * 3;

// Counts the directory searches alive at once, and the climbs back to a closed folder.
class SearchCountingFileSystem : public testing::ForwardingFileSystem {
 public:
  std::unique_ptr<platform::DirectorySearch> OpenDirectory(const std::string& path) override {
    return Count(real_.OpenDirectory(path));
  }
  int live = 0;
  int peak = 0;
  int climbs = 0;

 private:
  class Search : public platform::DirectorySearch {
   public:
    Search(std::unique_ptr<platform::DirectorySearch> inner, SearchCountingFileSystem& owner)
        : inner_(std::move(inner)), owner_(owner) {
      owner_.peak = std::max(owner_.peak, ++owner_.live);
    }
    ~Search() override { --owner_.live; }
    bool Next(platform::DirEntry& entry) override { return inner_->Next(entry); }
    std::unique_ptr<platform::DirectorySearch> OpenSubfolder(const std::string& name) override {
      return owner_.Count(inner_->OpenSubfolder(name));
    }
    std::unique_ptr<platform::DirectorySearch> OpenParent() override {
      ++owner_.climbs;
      return owner_.Count(inner_->OpenParent());
    }
    platform::FolderIdentity Identity() const override { return inner_->Identity(); }

   private:
    std::unique_ptr<platform::DirectorySearch> inner_;
    SearchCountingFileSystem& owner_;
  };

  std::unique_ptr<platform::DirectorySearch> Count(
      std::unique_ptr<platform::DirectorySearch> inner) {
    if (!inner) return inner;
    return std::make_unique<Search>(std::move(inner), *this);
  }
};

// Every file under folder, by a recursive walk holding a search per level.
void ListRecursively(const std::string& folder, Paths& files) {
  auto search = platform::FileSystem::Default().OpenDirectory(folder);
  platform::DirEntry entry;
  while (search && search->Next(entry)) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.is_directory) {
      ListRecursively(folder + entry.name + "/", files);
    } else {
      files.push_back(folder + entry.name);
    }
  }
}

Paths Walk(platform::FileSystem& fs, const std::string& folder) {
  Paths files;
  platform::FolderWalk walk(fs, folder);
  while (walk.Next()) files.push_back(walk.Path());
  return files;
}

// A comb: a spine of `depth` folders, and at every level a file and a folder holding a file
// beside the spine, so that the walk comes back to closed folders with entries left to visit
// (whichever way the directory order puts them).
void MakeComb(const TempDir& dir, int depth, const std::string& extension) {
  std::string level;
  for (int i = 0; i < depth; ++i) {
    dir.Write(level + "tooth/t" + std::to_string(i) + extension, "x");
    dir.Write(level + "g" + std::to_string(i) + extension, "x");
    level += "s/";
  }
  dir.Write(level + "bottom" + extension, "x");
}

TEST(FolderWalk, TreeDeeperThanTheOpenLimitIsWalkedInDirectoryOrder) {
  TempDir dir;
  MakeComb(dir, kDeeperThanTheLimit, ".x");
  Paths expected;
  ListRecursively(dir.path(), expected);
  ASSERT_EQ(expected.size(), 2u * kDeeperThanTheLimit + 1);

  SearchCountingFileSystem fs;
  EXPECT_EQ(Walk(fs, dir.path()), expected);
  EXPECT_LE(fs.peak, static_cast<int>(platform::FolderWalk::kMaxOpenFolders));
  EXPECT_GT(fs.climbs, 0) << "the fixture never made the walk come back to a closed folder";
  EXPECT_EQ(fs.live, 0);
}

TEST(FolderWalk, EveryWalkOfTheKernelKeepsTheOrderWithinTheOpenLimit) {
  TempDir dir;
  MakeComb(dir, kDeeperThanTheLimit, ".av");
  Paths files;
  ListRecursively(dir.path(), files);
  // Each ".av" file holds one record named after its path, so the table shows the load order.
  for (const std::string& path : files) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // A fingerprint no file here has, so every scan outcome is "clean".
    const std::string image =
        AvFile({TSignatureRecord::Make(path.substr(path.rfind('/') + 1), kSigKindFingerprint,
                                       "ffffffffffffffffffffffffffffffff:1")});
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
  }
  Paths scanned;
  for (const std::string& path : files) scanned.push_back("clean " + path);

  struct Case {
    const char* what;
    unsigned threads;  // 0: no job (a sequential walk on the caller's thread)
  } const cases[] = {{"sequential walk", 0}, {"pooled walk of a folder job", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchCountingFileSystem fs;
    CallbackRecorder recorder;
    Kernel kernel(fs);
    kernel.InitExtLists();
    kernel.AddUserExt(".av");
    kernel.SetKernelCallbacks(recorder.Callbacks());
    if (c.threads == 0) {
      kernel.ScanDir(dir.path());
      EXPECT_EQ(recorder.Events(), scanned);
    } else {
      kernel.SetExaminationThreads(c.threads);
      TAvScanner& job = testing::FolderJob(kernel, dir.path());
      job.Start();
      job.Wait();
      Paths outcomes;
      for (const std::string& event : recorder.Events()) {
        if (event != "start" && event != "end") outcomes.push_back(event);
      }
      EXPECT_EQ(outcomes, scanned);
    }
    EXPECT_LE(fs.peak, static_cast<int>(platform::FolderWalk::kMaxOpenFolders));
  }

  SearchCountingFileSystem fs;
  Kernel kernel(fs);
  kernel.LoadDataBase(dir.path());
  Paths loaded;
  for (std::int32_t i = 0; i < kernel.GetDataBaseSize(); ++i) {
    loaded.push_back(kernel.Signatures().VirName(static_cast<std::size_t>(i)));
  }
  Paths names;
  for (const std::string& path : files) names.push_back(path.substr(path.rfind('/') + 1));
  EXPECT_EQ(loaded, names);
  EXPECT_LE(fs.peak, static_cast<int>(platform::FolderWalk::kMaxOpenFolders));
}

TEST(FolderWalk, FolderChangedWhileItsSearchWasClosedLeadsNowhereElse) {
  // top holds two folders. The walk goes down the first, deeper than the searches it may hold
  // open, so top's search is closed and its second folder waits in memory. Down there the
  // tree changes; the walk must then reach the second folder only if top is still the folder
  // it walked before.
  struct Case {
    const char* what;
    bool replace_top;  // besides moving the first folder out of top
    bool second_reached;
  } const cases[] = {
      {"the folder walked down through moved out of top", false, true},
      {"that, and top replaced by another folder", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string top = dir.MakeDir("top");
    dir.MakeDir("top/one");
    dir.MakeDir("top/two");
    std::string first;
    std::string second;
    {
      auto search = platform::FileSystem::Default().OpenDirectory(top);
      platform::DirEntry entry;
      while (search->Next(entry)) {
        if (entry.name != "one" && entry.name != "two") continue;
        (first.empty() ? first : second) = entry.name;
      }
    }
    ASSERT_FALSE(second.empty());
    std::string deep = first + "/";
    for (int i = 0; i < kDeeperThanTheLimit; ++i) deep += "d/";
    const std::string bottom = dir.Write("top/" + deep + "bottom.x", "x");
    const std::string inside = dir.Write("top/" + second + "/inside.x", "x");

    SearchCountingFileSystem fs;
    platform::FolderWalk walk(fs, top);
    ASSERT_TRUE(walk.Next());
    ASSERT_EQ(walk.Path(), bottom);
    ASSERT_EQ(rename((top + first).c_str(), (dir.path() + "moved").c_str()), 0);
    if (c.replace_top) {
      ASSERT_EQ(rename(top.c_str(), (dir.path() + "old-top").c_str()), 0);
      dir.Write("top/" + second + "/escaped.x", "not the folder walked before");
    }
    Paths rest;
    while (walk.Next()) rest.push_back(walk.Path());
    EXPECT_EQ(rest, c.second_reached ? Paths{inside} : Paths{});
  }
}

// Links of every kind at the top and at the bottom of a comb deeper than the open limit, so
// they are met both by a folder's own search and in a folder read ahead into memory.
void AddLinks(const TempDir& dir, const std::string& level, const std::string& outside) {
  const std::string folder = dir / level;
  const std::pair<std::string, std::string> links[] = {
      {"to-file.av", folder + "g0.av"},
      {"to-outside.av", outside},
      {"to-folder", folder},
      {"to-parent", ".."},
      {"dangling.av", folder + "nowhere"},
      {"self.av", "self.av"},
      {"to-tooth", folder + "tooth"},
      {"to-dev-zero.av", "/dev/zero"},
  };
  for (const auto& [name, target] : links) {
    ASSERT_EQ(symlink(target.c_str(), (folder + name).c_str()), 0) << folder + name;
  }
}

TEST(FolderWalk, SymbolicLinksArePassedOverByEveryWalk) {
  TempDir dir;
  TempDir elsewhere;
  const std::string outside = elsewhere.Write("outside.av", "x");
  MakeComb(dir, kDeeperThanTheLimit, ".av");
  Paths files;
  ListRecursively(dir.path(), files);  // before the links: the files a walk must yield
  for (const std::string& path : files) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string image =
        AvFile({TSignatureRecord::Make(path.substr(path.rfind('/') + 1), kSigKindFingerprint,
                                       "ffffffffffffffffffffffffffffffff:1")});
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
  }
  std::FILE* out = std::fopen(outside.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const std::string image = AvFile({TSignatureRecord::Make("Outside", kSigKindFingerprint,
                                                           "ffffffffffffffffffffffffffffffff:1")});
  std::fwrite(image.data(), 1, image.size(), out);
  std::fclose(out);
  std::string bottom;
  for (int i = 0; i < kDeeperThanTheLimit; ++i) bottom += "s/";
  AddLinks(dir, "", outside);
  AddLinks(dir, bottom, outside);

  SearchCountingFileSystem fs;
  EXPECT_EQ(Walk(fs, dir.path()), files);
  EXPECT_GT(fs.climbs, 0) << "no folder was read ahead";

  // The scan: links are neither examined nor reported, whatever they lead to.
  Paths scanned;
  for (const std::string& path : files) scanned.push_back("clean " + path);
  CallbackRecorder recorder;
  Kernel kernel(fs);
  kernel.InitExtLists();
  kernel.AddUserExt(".av");
  kernel.SetKernelCallbacks(recorder.Callbacks());
  kernel.ScanDir(dir.path());
  EXPECT_EQ(recorder.Events(), scanned);

  // The database loader: a link to a database, inside the folder or outside it, loads nothing
  // (and a link to a device is no failure).
  Kernel loader(fs);
  loader.LoadDataBase(dir.path());
  Paths loaded;
  for (std::int32_t i = 0; i < loader.GetDataBaseSize(); ++i) {
    loaded.push_back(loader.Signatures().VirName(static_cast<std::size_t>(i)));
  }
  Paths names;
  for (const std::string& path : files) names.push_back(path.substr(path.rfind('/') + 1));
  EXPECT_EQ(loaded, names);
}

TEST(FolderWalk, ExclusionsAreAskedAboutTheResolvedPath) {
  TempDir dir;
  dir.Write("tree/sub/file.x", "x");
  dir.Write("tree/top.x", "x");
  dir.MakeDir("other");
  ASSERT_EQ(symlink((dir / "tree").c_str(), (dir / "link-to-tree").c_str()), 0);
  const std::string resolved = dir / "tree/";
  const std::string starts[] = {dir / "tree/", dir / "link-to-tree/", dir / "other/../tree/",
                                dir / "tree/./sub/../"};
  for (const std::string& start : starts) {
    SCOPED_TRACE(start);
    Paths asked;
    platform::FolderWalk walk(platform::FileSystem::Default(), start, {}, [&](const std::string& path) {
      asked.push_back(path);
      return false;
    });
    Paths yielded;
    while (walk.Next()) yielded.push_back(walk.Path());
    // The entries keep the path the walk was given; the exclusions see where they really are.
    EXPECT_EQ(yielded.size(), 2u);
    for (const std::string& path : yielded) EXPECT_EQ(path.rfind(start, 0), 0u) << path;
    ASSERT_EQ(asked.size(), 3u);  // sub, sub/file.x, top.x
    for (const std::string& path : asked) EXPECT_EQ(path.rfind(resolved, 0), 0u) << path;
  }
}

}  // namespace
}  // namespace tarvenor
