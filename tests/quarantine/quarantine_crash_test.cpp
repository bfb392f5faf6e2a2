// The quarantine's crash safety: a move and a restore are interrupted before each of their file
// steps, once by a failing step (the program goes on) and once by the process being killed
// there; afterwards the file is whole in exactly one place.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarantine/quarantine_store.h"
#include "tests/quarantine/store_fixture.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::Exists;
using testing::FilesIn;
using testing::ReadBytes;
using testing::StatOf;

constexpr int kKilledExitCode = 86;

enum class Interruption { Fails, Killed };

// Passes every call to the real file system and notes it as "Call(role)", with the role of its
// path; the call numbered fault_at (from 1) fails with an input/output error, or ends the
// process at once, before it runs.
class SteppingFileSystem : public testing::ForwardingFileSystem {
 public:
  SteppingFileSystem(std::map<std::string, std::string> roles, int fault_at, Interruption how)
      : roles_(std::move(roles)), fault_at_(fault_at), how_(how) {}
  const std::vector<std::string>& Steps() const { return steps_; }

  bool StatFile(const std::string& p, platform::FileStatus& s, std::error_code& e) override {
    return Step("StatFile", p, e) && real_.StatFile(p, s, e);
  }
  bool ReadWholeFile(const std::string& p, std::string& c, std::error_code& e) override {
    return Step("ReadWholeFile", p, e) && real_.ReadWholeFile(p, c, e);
  }
  bool WriteNewFile(const std::string& p, const std::string& c, mode_t m,
                    std::error_code& e) override {
    return Step("WriteNewFile", p, e) && real_.WriteNewFile(p, c, m, e);
  }
  bool RenameFile(const std::string& f, const std::string& t, bool r, std::error_code& e) override {
    return Step("RenameFile", f, e) && real_.RenameFile(f, t, r, e);
  }
  bool RemoveFile(const std::string& p, std::error_code& e) override {
    return Step("RemoveFile", p, e) && real_.RemoveFile(p, e);
  }
  bool SyncFolder(const std::string& p, std::error_code& e) override {
    return Step("SyncFolder", p, e) && real_.SyncFolder(p, e);
  }
  bool SetFileOwner(const std::string& p, std::uint32_t o, std::uint32_t g,
                    std::error_code& e) override {
    return Step("SetFileOwner", p, e) && real_.SetFileOwner(p, o, g, e);
  }
  bool SetFileMode(const std::string& p, mode_t m, std::error_code& e) override {
    return Step("SetFileMode", p, e) && real_.SetFileMode(p, m, e);
  }
  bool SetFileTimes(const std::string& p, std::int64_t a, std::int64_t m,
                    std::error_code& e) override {
    return Step("SetFileTimes", p, e) && real_.SetFileTimes(p, a, m, e);
  }
  bool CreateFolders(const std::string& p, std::error_code& e) override {
    return Step("CreateFolders", p, e) && real_.CreateFolders(p, e);
  }
  bool DirectoryExists(const std::string& p) override {
    std::error_code ignored;
    return Step("DirectoryExists", p, ignored) && real_.DirectoryExists(p);
  }

 private:
  bool Step(const char* call, const std::string& path, std::error_code& error) {
    const auto role = roles_.find(path);
    steps_.push_back(std::string(call) + "(" + (role == roles_.end() ? path : role->second) + ")");
    if (static_cast<int>(steps_.size()) != fault_at_) return true;
    if (how_ == Interruption::Killed) std::_Exit(kKilledExitCode);
    error = std::error_code(EIO, std::system_category());
    return false;
  }

  std::map<std::string, std::string> roles_;
  int fault_at_;
  Interruption how_;
  std::vector<std::string> steps_;
};

enum class Place { Original, Store, Target };

// One interruption point: the step interrupted (as SteppingFileSystem notes it) and where the
// file is to be found afterwards, when the step fails and when the process is killed there.
struct InterruptionPoint {
  const char* step;
  Place after_failure;
  Place after_kill;
};

// Moving a file into the quarantine, step by step.
const InterruptionPoint kQuarantineSteps[] = {
    {"StatFile(original)", Place::Original, Place::Original},
    {"ReadWholeFile(original)", Place::Original, Place::Original},
    {"WriteNewFile(part)", Place::Original, Place::Original},
    {"RenameFile(part)", Place::Original, Place::Original},
    {"SyncFolder(store folder)", Place::Original, Place::Original},
    {"StatFile(original)", Place::Original, Place::Original},
    // Killed here the copy is whole and recorded: the next opening finishes the move.
    {"RemoveFile(original)", Place::Original, Place::Store},
    // The removal is done; its flush is best effort.
    {"SyncFolder(original folder)", Place::Store, Place::Store},
};

// Restoring it to a folder that does not exist yet.
const InterruptionPoint kRestoreSteps[] = {
    {"ReadWholeFile(stored)", Place::Store, Place::Store},
    {"StatFile(target)", Place::Store, Place::Store},
    // Taken for missing, the folder is made (it exists): the restore goes on.
    {"DirectoryExists(target folder)", Place::Target, Place::Store},
    {"CreateFolders(target folder)", Place::Store, Place::Store},
    {"WriteNewFile(temp)", Place::Store, Place::Store},
    {"SetFileOwner(temp)", Place::Store, Place::Store},
    {"SetFileMode(temp)", Place::Store, Place::Store},
    {"SetFileTimes(temp)", Place::Store, Place::Store},
    {"RenameFile(temp)", Place::Store, Place::Store},
    // The record is gone: the stored copy left is removed at the next opening.
    {"RemoveFile(stored)", Place::Target, Place::Target},
};

class QuarantineCrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = dir_.Write("docs/report.exe", testing::kTestFileBytes);
    chmod(original_.c_str(), 0754);
    original_stat_ = StatOf(original_);
  }

  std::map<std::string, std::string> QuarantineRoles() const {
    return {{original_, "original"},
            {store_ + "1.part", "part"},
            {store_ + "1.qtn", "stored"},
            {store_, "store folder"},
            {dir_ / "docs", "original folder"}};
  }
  std::map<std::string, std::string> RestoreRoles() const {
    return {{store_ + "1.qtn", "stored"},
            {target_, "target"},
            {dir_ / "restored", "target folder"},
            {target_ + ".tarvenor-restore-1", "temp"}};
  }

  // Opens the store with the real file system (the recovery runs) and checks that the file is
  // whole at place and nowhere else, with nothing left over.
  void ExpectWholeOnlyAt(Place place, const std::string& what) {
    SCOPED_TRACE(what);
    QuarantineStore store(platform::FileSystem::Default(), store_);
    const auto entries = store.List();
    const std::set<std::string> only_database = {"quarantine.db"};
    switch (place) {
      case Place::Original:
        EXPECT_EQ(ReadBytes(original_), testing::kTestFileBytes);
        EXPECT_EQ(StatOf(original_).st_mode & 07777, 0754u);
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(FilesIn(store_), only_database);
        break;
      case Place::Store: {
        EXPECT_FALSE(Exists(original_));
        EXPECT_FALSE(Exists(target_));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(FilesIn(store_), std::set<std::string>({"quarantine.db", "1.qtn"}));
        EXPECT_EQ(FilesIn(dir_ / "restored").size(), 0u);  // no temporary file left
        const auto restored = store.Restore(entries[0].id, dir_ / "check");
        EXPECT_EQ(restored.outcome, QuarantineStore::RestoreOutcome::Restored);
        EXPECT_EQ(ReadBytes(dir_ / "check"), testing::kTestFileBytes);
        break;
      }
      case Place::Target:
        EXPECT_FALSE(Exists(original_));
        EXPECT_EQ(ReadBytes(target_), testing::kTestFileBytes);
        EXPECT_EQ(StatOf(target_).st_mode & 07777, 0754u);
        EXPECT_EQ(StatOf(target_).st_mtim.tv_nsec, original_stat_.st_mtim.tv_nsec);
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(FilesIn(store_), only_database);
        break;
    }
  }

  // The file back at its place, no store, no target.
  void Reset() {
    std::filesystem::remove_all(dir_ / "docs");
    std::filesystem::remove_all(dir_ / "restored");
    std::filesystem::remove_all(dir_ / "check");
    std::filesystem::remove_all(store_);
    SetUp();
  }

  // How many steps opening the store (and its recovery) takes before an operation's own.
  int OpeningSteps(const std::map<std::string, std::string>& roles) {
    SteppingFileSystem noting(roles, 0, Interruption::Fails);
    QuarantineStore store(noting, store_);
    return static_cast<int>(noting.Steps().size());
  }

  static std::vector<std::string> StepsAfter(const SteppingFileSystem& fs, int opening) {
    return std::vector<std::string>(fs.Steps().begin() + opening, fs.Steps().end());
  }

  template <std::size_t N>
  static std::vector<std::string> TableOf(const InterruptionPoint (&points)[N]) {
    std::vector<std::string> steps;
    for (const InterruptionPoint& point : points) steps.push_back(point.step);
    return steps;
  }

  testing::TempDir dir_;
  const std::string store_ = dir_ / "store/";
  const std::string target_ = dir_ / "restored/report.exe";
  std::string original_;
  struct stat original_stat_ {};
};

TEST_F(QuarantineCrashSafety, MoveInterruptedBeforeEveryStepLeavesTheFileWholeInOnePlace) {
  // The table names every step a move takes, in order: none is left uninterrupted.
  {
    const int opening = OpeningSteps(QuarantineRoles());
    SteppingFileSystem noting(QuarantineRoles(), 0, Interruption::Fails);
    QuarantineStore(noting, store_).Quarantine(original_, "EICAR-Test-File");
    EXPECT_EQ(StepsAfter(noting, opening), TableOf(kQuarantineSteps));
  }
  for (std::size_t i = 0; i < std::size(kQuarantineSteps); ++i) {
    const InterruptionPoint& point = kQuarantineSteps[i];
    for (const Interruption how : {Interruption::Fails, Interruption::Killed}) {
      Reset();
      const int fault_at = OpeningSteps(QuarantineRoles()) + static_cast<int>(i) + 1;
      const std::string what =
          point.step + std::string(how == Interruption::Fails ? " fails" : " killed");
      if (how == Interruption::Fails) {
        SteppingFileSystem faulty(QuarantineRoles(), fault_at, how);
        QuarantineStore store(faulty, store_);
        bool moved = true;
        try {
          store.Quarantine(original_, "EICAR-Test-File");
        } catch (const QuarantineError&) {
          moved = false;
        }
        EXPECT_EQ(faulty.Steps().at(static_cast<std::size_t>(fault_at) - 1), point.step) << what;
        EXPECT_EQ(moved, point.after_failure == Place::Store) << what;
      } else {
        EXPECT_EXIT(
            {
              SteppingFileSystem faulty(QuarantineRoles(), fault_at, how);
              QuarantineStore(faulty, store_).Quarantine(original_, "EICAR-Test-File");
            },
            ::testing::ExitedWithCode(kKilledExitCode), "")
            << what;
      }
      ExpectWholeOnlyAt(how == Interruption::Fails ? point.after_failure : point.after_kill, what);
    }
  }
}

TEST_F(QuarantineCrashSafety, RestoreInterruptedBeforeEveryStepLeavesTheFileWholeInOnePlace) {
  const auto quarantined = [&] {
    ASSERT_EQ(QuarantineStore(platform::FileSystem::Default(), store_).Quarantine(original_, "X"),
              1);
  };
  {
    quarantined();
    const int opening = OpeningSteps(RestoreRoles());
    SteppingFileSystem noting(RestoreRoles(), 0, Interruption::Fails);
    ASSERT_EQ(QuarantineStore(noting, store_).Restore(1, target_).outcome,
              QuarantineStore::RestoreOutcome::Restored);
    EXPECT_EQ(StepsAfter(noting, opening), TableOf(kRestoreSteps));
  }
  for (std::size_t i = 0; i < std::size(kRestoreSteps); ++i) {
    const InterruptionPoint& point = kRestoreSteps[i];
    for (const Interruption how : {Interruption::Fails, Interruption::Killed}) {
      Reset();
      quarantined();
      const int fault_at = OpeningSteps(RestoreRoles()) + static_cast<int>(i) + 1;
      const std::string what =
          point.step + std::string(how == Interruption::Fails ? " fails" : " killed");
      if (how == Interruption::Fails) {
        SteppingFileSystem faulty(RestoreRoles(), fault_at, how);
        QuarantineStore store(faulty, store_);
        bool restored = false;
        try {
          restored = store.Restore(1, target_).outcome == QuarantineStore::RestoreOutcome::Restored;
        } catch (const QuarantineError&) {
        }
        EXPECT_EQ(faulty.Steps().at(static_cast<std::size_t>(fault_at) - 1), point.step) << what;
        EXPECT_EQ(restored, point.after_failure == Place::Target) << what;
      } else {
        EXPECT_EXIT(
            {
              SteppingFileSystem faulty(RestoreRoles(), fault_at, how);
              QuarantineStore(faulty, store_).Restore(1, target_);
            },
            ::testing::ExitedWithCode(kKilledExitCode), "")
            << what;
      }
      ExpectWholeOnlyAt(how == Interruption::Fails ? point.after_failure : point.after_kill, what);
    }
  }
}

}  // namespace
}  // namespace tarvenor
