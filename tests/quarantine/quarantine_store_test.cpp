/*
 * Runs QuarantineStore on real files in a temporary folder and checks both sides of each
 * operation: what it returns, and what is left on disk and in the entry list. The tests share a
 * fixture that supplies the store folder, a settable clock and files with known mode and times. A
 * typical test makes a file, quarantines it, then restores, purges or deletes it by the returned
 * id. Two tests put a substitute file system under the store to make a move fail partway. After a
 * failed move, the store folder must hold nothing but its database.
 */
#include "quarantine/quarantine_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "codec/digest.h"
#include "tests/quarantine/store_fixture.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using Outcome = QuarantineStore::RestoreOutcome;
using testing::Exists;
using testing::FilesIn;
using testing::kTestFileBytes;
using testing::ReadBytes;
using testing::StatOf;

class QuarantineStoreTest : public ::testing::Test {
 protected:
  // Each call opens the same folder anew, so a second store sees what the first one recorded. The
  // clock reads now_ when it is called, so a test can move time under a store already open.
  QuarantineStore Open() {
    return QuarantineStore(platform::FileSystem::Default(), store_, [this] { return now_; });
  }
  // A file at relative with content, mode and a modification time of its own.
  std::string MakeFile(const std::string& relative, const std::string& content, mode_t mode) {
    const std::string path = dir_.Write(relative, content);
    chmod(path.c_str(), mode);
    // Access time comes first, modification time second. The two differ in seconds and
    // nanoseconds, so swapping them or dropping the fraction shows up. They are set last because
    // writing the content changes the modification time.
    const struct timespec times[2] = {{1111111111, 123456789}, {1222222222, 987654321}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // Must stay declared before store_, whose initialiser uses it.
  testing::TempDir dir_;
  const std::string store_ = dir_ / "store/";
  std::int64_t now_ = 1'800'000'000;
};

TEST_F(QuarantineStoreTest, RoundTripKeepsBytesModeTimesAndRecordsTheFile) {
  const std::string original = MakeFile("a/b/tool.bin", kTestFileBytes, 04751);
  // Taken before the move, which removes the file; the restored times are compared with this.
  const struct stat before = StatOf(original);
  QuarantineStore store = Open();
  const std::int64_t id = store.Quarantine(original, "EICAR-Test-File");

  EXPECT_FALSE(Exists(original));
  const auto entry = store.Find(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->original_path, original);
  EXPECT_EQ(entry->detection, "EICAR-Test-File");
  EXPECT_EQ(entry->size, 68);
  EXPECT_EQ(entry->sha256, Sha256Hex(kTestFileBytes));
  EXPECT_EQ(entry->mode, 04751u);
  EXPECT_EQ(entry->owner, getuid());
  EXPECT_EQ(entry->quarantined_at, now_);
  // Kept out of reach: folder 0700, file 0600 and never the original bytes.
  EXPECT_EQ(StatOf(store_).st_mode & 07777, 0700u);
  // The id alone names the stored copy, as in "1.qtn" for id 1.
  const std::string stored = store_ + std::to_string(id) + ".qtn";
  EXPECT_EQ(StatOf(stored).st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(stored).find("EICAR"), std::string::npos);

  // A missing folder is made again.
  std::filesystem::remove_all(dir_ / "a");
  const auto result = store.Restore(id);
  EXPECT_EQ(result.outcome, Outcome::Restored);
  EXPECT_TRUE(result.owner_restored);
  EXPECT_EQ(result.target, original);
  const struct stat after = StatOf(original);  // before reading it changes the access time
  EXPECT_EQ(ReadBytes(original), kTestFileBytes);
  // 04751 includes the set-user-ID bit, which a change of owner can clear, so this also catches a
  // restore that sets the mode before the owner.
  EXPECT_EQ(after.st_mode & 07777, 04751u);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  EXPECT_TRUE(store.List().empty());
  EXPECT_EQ(FilesIn(store_), std::set<std::string>({"quarantine.db"}));
  // A successful restore uses up the entry, so the same id is unknown afterwards.
  EXPECT_EQ(store.Restore(id).outcome, Outcome::NoSuchEntry);
}

TEST_F(QuarantineStoreTest, AnExistingTargetIsReplacedOnlyWhenAllowed) {
  const std::string original = MakeFile("x.exe", kTestFileBytes, 0644);
  QuarantineStore store = Open();
  const std::int64_t id = store.Quarantine(original, "X");
  // The move freed this path, so a new file can now stand in the way of the restore.
  dir_.Write("x.exe", "the user's new file");

  EXPECT_EQ(store.Restore(id).outcome, Outcome::TargetExists);
  EXPECT_EQ(ReadBytes(original), "the user's new file");
  ASSERT_TRUE(store.Find(id));
  // A dangling link counts as something at the target too.
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "link.exe");
  // A check that follows links would find nothing here and take the target for free.
  EXPECT_EQ(store.Restore(id, dir_ / "link.exe").outcome, Outcome::TargetExists);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.exe"));

  // The empty target selects the recorded path, and true permits replacing what is there.
  EXPECT_EQ(store.Restore(id, {}, true).outcome, Outcome::Restored);
  EXPECT_EQ(ReadBytes(original), kTestFileBytes);
  EXPECT_FALSE(store.Find(id));
}

TEST_F(QuarantineStoreTest, AStoredCopyThatWasAlteredIsNotRestored) {
  QuarantineStore store = Open();
  const std::int64_t changed = store.Quarantine(MakeFile("one", kTestFileBytes, 0644), "X");
  const std::int64_t cut = store.Quarantine(MakeFile("two", kTestFileBytes, 0644), "X");
  const std::int64_t foreign = store.Quarantine(MakeFile("three", kTestFileBytes, 0644), "X");
  // Changes the stored file behind the store's back; the database entry keeps the size and digest
  // of the original.
  const auto rewrite = [&](std::int64_t id, const std::function<void(std::string&)>& edit) {
    const std::string path = store_ + std::to_string(id) + ".qtn";
    std::string bytes = ReadBytes(path);
    edit(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Flips one bit and keeps the length, so comparing sizes would not notice it.
  rewrite(changed, [](std::string& b) { b[20] ^= 0x01; });
  rewrite(cut, [](std::string& b) { b.pop_back(); });
  // These are the very bytes whose digest is recorded, so hashing the file as it lies would match;
  // it has to be refused for lacking the stored form.
  rewrite(foreign, [](std::string& b) { b = kTestFileBytes; });  // no stored form at all
  for (const std::int64_t id : {changed, cut, foreign}) {
    EXPECT_EQ(store.Restore(id).outcome, Outcome::Altered) << id;
    EXPECT_TRUE(store.Find(id)) << id;
  }
  // A refused restore must not leave a partly written or altered file at the target.
  EXPECT_FALSE(Exists(dir_ / "one"));
  EXPECT_FALSE(Exists(dir_ / "two"));
  EXPECT_FALSE(Exists(dir_ / "three"));
}

TEST_F(QuarantineStoreTest, OnlyRegularFilesAreQuarantinedAndFailuresLeaveTheFile) {
  QuarantineStore store = Open();
  const std::string target = MakeFile("target.exe", kTestFileBytes, 0644);
  // The link points to an existing regular file, so the refusal is due to the link itself and not
  // to a missing target.
  std::filesystem::create_symlink(target, dir_ / "link.exe");
  EXPECT_THROW(store.Quarantine(dir_ / "link.exe", "X"), QuarantineError);
  EXPECT_THROW(store.Quarantine(dir_.path(), "X"), QuarantineError);
  EXPECT_THROW(store.Quarantine(dir_ / "missing", "X"), QuarantineError);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.exe"));

  // The original cannot be removed: nothing is kept of it.
  testing::FaultyFileSystem faulty;
  // Removing the original comes after the copy is stored, so this failure makes the store undo
  // finished work: both the entry and the copy must go.
  faulty.FailRemove(target);
  QuarantineStore refusing(faulty, store_);
  EXPECT_THROW(refusing.Quarantine(target, "X"), QuarantineError);
  EXPECT_EQ(ReadBytes(target), kTestFileBytes);
  EXPECT_TRUE(refusing.List().empty());
  EXPECT_EQ(FilesIn(store_), std::set<std::string>({"quarantine.db"}));
}

// Bytes written to the file while its copy is being stored would be lost with the removal of
// the original: the move is given up and the file keeps them.
TEST_F(QuarantineStoreTest, AFileWrittenToWhileItIsMovedStaysWithItsNewBytes) {
  class WritingMeanwhile : public testing::ForwardingFileSystem {
   public:
    explicit WritingMeanwhile(std::string path) : path_(std::move(path)) {}
    bool WriteNewFile(const std::string& p, const std::string& c, mode_t m,
                      std::error_code& e) override {
      // The store has read the original by the time it writes the copy, so the copy holds the 7
      // bytes of "written" while the file grows to 16. The temporary stream closes at the end of
      // this statement, so the new bytes are in the file before the copy is made.
      std::ofstream(path_, std::ios::binary | std::ios::app) << " and more";
      return real_.WriteNewFile(p, c, m, e);
    }

   private:
    std::string path_;
  };
  const std::string original = MakeFile("log.txt", "written", 0644);
  WritingMeanwhile fs(original);
  QuarantineStore store(fs, store_);
  EXPECT_THROW(store.Quarantine(original, "X"), QuarantineError);
  EXPECT_EQ(ReadBytes(original), "written and more");
  EXPECT_TRUE(store.List().empty());
  EXPECT_EQ(FilesIn(store_), std::set<std::string>({"quarantine.db"}));
}

TEST_F(QuarantineStoreTest, PurgeRemovesEntriesOfTheGivenAgeAndDeleteOneEntry) {
  QuarantineStore store = Open();
  const std::int64_t day = 86400;
  // Relative to the starting time, the files go in at day -40, day -30 and, for the last two, day
  // -5; the clock then returns to day 0.
  now_ -= 40 * day;
  const std::int64_t old = store.Quarantine(MakeFile("old", "o", 0644), "X");
  now_ += 10 * day;
  const std::int64_t exactly_30 = store.Quarantine(MakeFile("thirty", "t", 0644), "X");
  now_ += 25 * day;
  const std::int64_t young = store.Quarantine(MakeFile("young", "y", 0644), "X");
  const std::int64_t other = store.Quarantine(MakeFile("other", "z", 0644), "X");
  now_ += 5 * day;

  // The limit is inclusive: ages 40 and 30 are purged, the two entries aged 5 stay.
  EXPECT_EQ(store.Purge(30), 2);
  std::vector<std::int64_t> left;
  for (const auto& entry : store.List()) left.push_back(entry.id);
  EXPECT_EQ(left, std::vector<std::int64_t>({young, other}));
  EXPECT_FALSE(Exists(store_ + std::to_string(old) + ".qtn"));
  EXPECT_FALSE(Exists(store_ + std::to_string(exactly_30) + ".qtn"));

  EXPECT_TRUE(store.Delete(young));
  EXPECT_FALSE(store.Delete(young));
  EXPECT_FALSE(Exists(store_ + std::to_string(young) + ".qtn"));
  // Zero days takes entries of whatever age; only "other" is left by now.
  EXPECT_EQ(store.Purge(0), 1);
  EXPECT_TRUE(store.List().empty());
  // Ids are never given twice, so no later entry takes a stale file's name.
  EXPECT_GT(store.Quarantine(MakeFile("again", "a", 0644), "X"), other);
}

TEST_F(QuarantineStoreTest, AFileOnAnotherFileSystemIsMovedToo) {
  const std::string shm = "/dev/shm/";
  // A rename cannot cross file systems, so the test needs a source on a different device. The
  // folder check comes first so that a missing one is not examined.
  if (!std::filesystem::is_directory(shm) || StatOf(shm).st_dev == StatOf(dir_.path()).st_dev) {
    GTEST_SKIP() << "no second file system to move from";
  }
  // The process id keeps test runs at the same time apart. The file lies outside dir_, so the test
  // removes it itself at the end.
  const std::string original = shm + "tarvenor-quarantine-test-" + std::to_string(getpid());
  std::ofstream(original, std::ios::binary) << kTestFileBytes;
  QuarantineStore store = Open();
  const std::int64_t id = store.Quarantine(original, "X");
  EXPECT_FALSE(Exists(original));
  EXPECT_EQ(store.Restore(id).outcome, Outcome::Restored);
  EXPECT_EQ(ReadBytes(original), kTestFileBytes);
  std::filesystem::remove(original);
}

TEST_F(QuarantineStoreTest, PathsAndNamesAreStoredAsTheyAreWithoutBeingReadAsSql) {
  QuarantineStore store = Open();
  // The quote would end an SQL string if the name were pasted into a statement, and \xff is not
  // valid UTF-8, so the path has to be kept as plain bytes.
  const std::string odd_name = "it's'; DROP TABLE entries; --\x01\xff";
  const std::string original = MakeFile(odd_name, "x", 0644);
  const std::int64_t id = store.Quarantine(original, "Name'); DELETE FROM entries; --");
  // Looking it up through a newly opened store shows what the database holds, not what the first
  // store may remember.
  const auto entry = Open().Find(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->original_path, original);
  EXPECT_EQ(entry->detection, "Name'); DELETE FROM entries; --");
}

}  // namespace
}  // namespace tarvenor
