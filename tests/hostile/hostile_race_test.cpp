// Races between the walk meeting an entry and acting on it, made deterministic: a FileSystem
// double passes everything to the real one and changes the tree right after the walk's
// directory search has returned a chosen entry.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "platform/file_system.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::hostile {
namespace {

// Searches started by OpenDirectory are wrapped, and a wrapped search wraps the ones it opens in
// turn, so the full path of an entry is known at any depth. The wrappers refer back to this object
// for the pending actions, so it must outlive them.
class RacingFileSystem : public testing::ForwardingFileSystem {
 public:
  // action runs once, right after the directory search has returned the entry at path.
  void AfterListed(const std::string& path, std::function<void()> action) {
    // The key must be spelled as Next builds it: the folder with its final slash, then the entry's
    // name, with no slash after it even for a folder. An action whose path is never listed simply
    // does not run.
    actions_[path] = std::move(action);
  }

  std::unique_ptr<platform::DirectorySearch> OpenDirectory(const std::string& path) override {
    auto inner = real_.OpenDirectory(path);
    // A failed open is passed on as null, so the walk meets the same failure as with the real file
    // system.
    if (!inner) return inner;
    // The path becomes the prefix of the entries' names, so it has to end in a slash.
    return std::make_unique<Search>(std::move(inner), path, *this);
  }

 private:
  class Search : public platform::DirectorySearch {
   public:
    Search(std::unique_ptr<platform::DirectorySearch> inner, std::string folder,
           RacingFileSystem& owner)
        : inner_(std::move(inner)), folder_(std::move(folder)), owner_(owner) {}
    bool Next(platform::DirEntry& entry) override {
      if (!inner_->Next(entry)) return false;
      const auto it = owner_.actions_.find(folder_ + entry.name);
      if (it != owner_.actions_.end()) {
        // Taken out of the map before it runs, so a second listing of the same entry does not
        // repeat it. The walk still receives the entry as it was read before the change.
        auto action = std::move(it->second);
        owner_.actions_.erase(it);
        action();
      }
      return true;
    }
    std::unique_ptr<platform::DirectorySearch> OpenSubfolder(const std::string& name) override {
      auto inner = inner_->OpenSubfolder(name);
      if (!inner) return inner;
      return std::make_unique<Search>(std::move(inner), folder_ + name + "/", owner_);
    }
    std::unique_ptr<platform::DirectorySearch> OpenParent() override {
      auto inner = inner_->OpenParent();
      if (!inner) return inner;
      // The search starts at size - 2 to step over the final slash. For "/t/tree/sub/" (12 bytes)
      // it starts at 10 and finds the slash at 7, and the first 8 bytes give "/t/tree/".
      const std::size_t slash = folder_.rfind('/', folder_.size() - 2);
      return std::make_unique<Search>(std::move(inner), folder_.substr(0, slash + 1), owner_);
    }
    platform::FolderIdentity Identity() const override { return inner_->Identity(); }

   private:
    std::unique_ptr<platform::DirectorySearch> inner_;
    std::string folder_;
    RacingFileSystem& owner_;
  };

  std::map<std::string, std::function<void()>> actions_;
};

struct Report {
  std::map<std::string, std::string> outcomes;  // path -> "clean" / "unreadable" / name
  std::vector<std::string> repeated;
};

Report Walk(RacingFileSystem& fs, const std::string& folder) {
  Report report;
  auto note = [&report](const std::string& path, const std::string& outcome) {
    // The first outcome of a path stays; a further one puts the path in repeated. Two different
    // callbacks for one file therefore show up as well.
    if (!report.outcomes.emplace(path, outcome).second) report.repeated.push_back(path);
  };
  Kernel kernel(fs);
  kernel.InitExtLists();
  kernel.SetExamineAllFiles(true);
  KernelCallbacks callbacks;
  callbacks.OnScanFile = [&](const std::string& path, int) { note(path, "clean"); };
  callbacks.OnReadError = [&](const std::string& path, int) { note(path, "unreadable"); };
  callbacks.OnVirFound = [&](const std::string& path, const std::string& name) {
    note(path, name);
  };
  // Set before ScanDir, as the report is filled through these callbacks alone. They refer to
  // locals of this function, which live until the scan has returned.
  kernel.SetKernelCallbacks(callbacks);
  kernel.ScanDir(folder);
  return report;
}

using Outcomes = std::map<std::string, std::string>;

TEST(HostileRace, EntryChangedBetweenTheWalkAndTheExaminationIsUnreadable) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
  };
  // An ASSERT that fails inside one of these functions leaves only that function; the failure is
  // recorded and the walk goes on.
  const std::vector<Case> cases = {
      {"deleted", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }},
      {"replaced by a FIFO (must not block)",
       [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
         // plain open would hang the test.
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
       }},
      {"replaced by a folder",
       [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
       }},
      {"replaced by a link to /dev/zero",
       [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         // Reading /dev/zero has no end, so a scan that followed this link would not finish.
         ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string kept = dir.Write("kept.txt", "stays");
    const std::string racing = dir.Write("racing.exe", "changes under the walk");
    RacingFileSystem fs;
    fs.AfterListed(racing, [&] { c.change(racing); });
    const Report report = Walk(fs, dir.path());
    // The untouched file must still be clean: one entry that changes may not stop the walk or
    // spoil its neighbour.
    const Outcomes expected = {{kept, "clean"}, {racing, "unreadable"}};
    EXPECT_EQ(report.outcomes, expected);
    EXPECT_TRUE(report.repeated.empty());
  }
}

TEST(HostileRace, FolderSwappedForALinkBeforeTheWalkEntersItIsNotFollowed) {
  // The walk meets "sub" as a folder; before it descends, "sub" becomes a link to a folder
  // outside the tree. A walk never follows folder links, so nothing outside may be reported.
  testing::TempDir dir;
  const std::string tree = dir.MakeDir("tree");
  const std::string outside = dir.MakeDir("outside");
  dir.Write("outside/escaped.txt", "outside the scanned tree");
  dir.Write("tree/sub/inside.txt", "inside");
  const std::string kept = dir.Write("tree/kept.txt", "kept");
  RacingFileSystem fs;
  fs.AfterListed(tree + "sub", [&] {
    // Renamed, not removed, because the folder is not empty. Its old name is then free for the
    // link.
    ASSERT_EQ(rename((tree + "sub").c_str(), (dir.path() + "moved-away").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "sub").c_str()), 0);
  });
  const Report report = Walk(fs, tree);
  // Only the escape is ruled out. Whether inside.txt is reported, or "sub" itself as unreadable,
  // is left open; kept.txt shows that the rest of the tree was still walked.
  EXPECT_EQ(report.outcomes.count(tree + "sub/escaped.txt"), 0u)
      << "the walk followed a folder link swapped in after the listing";
  EXPECT_EQ(report.outcomes.count(kept), 1u);
}

}  // namespace
}  // namespace tarvenor::hostile
