// The scan history's database and the check of a detected file against its record.

#include "history/history_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "history/detection_state.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::testing {
namespace {

// Calls with the same arguments give equal entries, so a test can build its expected value with a
// second call. The id is not set here: Add hands it out, and a test that compares whole entries
// has to copy it in.
HistoryEntry Entry(std::int64_t ended_at, std::vector<std::string> lines = {}) {
  HistoryEntry entry;
  entry.started_at = ended_at - 5;
  entry.ended_at = ended_at;
  entry.areas = {"/home/u/", "/tmp/a\nb\xFF/"};  // a line break and a byte that is not UTF-8
  entry.files = 10;
  entry.infected = 1;
  entry.unreadable = 2;
  entry.ending = ScanEnding::Interrupted;
  entry.scheduled = true;
  entry.report_lines = std::move(lines);
  entry.detections = {{"/home/u/x.exe", "Троян.Тест", 68, 1234567890123, std::string(64, 'a')}};
  return entry;
}

TEST(HistoryDb, EntriesComeBackWholeNewestFirstAndSurviveReopening) {
  TempDir dir;
  const std::string file = dir / "history.sqlite";
  std::int64_t first = 0, second = 0;
  {
    HistoryDb db(file);
    // The quote and semicolons would end a string literal early if the line were pasted into a
    // statement; it comes back whole only when it is stored as data. The inner block then closes
    // this database before the same file is opened again.
    first = db.Add(Entry(1000, {"line 1", "it's; DROP TABLE scans; --"}));
    second = db.Add(Entry(2000));
  }
  HistoryDb db(file);
  const auto list = db.List();
  // An ASSERT, since the indexes below would run past a shorter list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, second);
  EXPECT_EQ(list[1].id, first);
  EXPECT_EQ(list[1].areas, Entry(1000).areas);
  EXPECT_TRUE(list[1].report_lines.empty());  // the list leaves the lines to Find
  auto expected = Entry(1000, {"line 1", "it's; DROP TABLE scans; --"});
  expected.id = first;
  EXPECT_EQ(db.Find(first), expected);
  // No entry has this id, and Find answers that with nullopt, not with an exception.
  EXPECT_EQ(db.Find(second + 1), std::nullopt);
}

TEST(HistoryDb, PruneKeepsTheNewestCountAndDropsOldEntries) {
  // Day 100, in seconds. Prune is given the time, so the ages below do not depend on the clock.
  const std::int64_t now = 100 * 86400;
  const std::vector<std::int64_t> in_order = {now - 40 * 86400, now - 2 * 86400, now - 20,
                                              now - 10};
  // A scan that ended long ago can be added after newer ones (a long scan, a clock set back):
  // old entries go first, and only what is left is cut to the count, so an old entry never
  // takes a newer one with it.
  const std::vector<std::int64_t> old_in_middle = {now - 50, now - 2 * 86400, now - 30, now - 10};
  struct Case {
    std::vector<std::int64_t> added_ended_at;  // in the order added
    int max_count;
    int max_days;
    std::vector<std::int64_t> kept_ended_at;  // newest first
  };
  // Take old_in_middle with count 3 and 1 day: the two-day-old entry goes first and the three left
  // fit the count. Cutting to three first would drop now - 50, then the age limit would take the
  // old one, leaving two. The last case shows that "newest" means last added: now - 50 was added
  // first, so it is listed last although it ended later than the two-day-old one.
  const Case cases[] = {
      {in_order, 10, 1000, {now - 10, now - 20, now - 2 * 86400, now - 40 * 86400}},
      {in_order, 2, 1000, {now - 10, now - 20}},
      {in_order, 10, 30, {now - 10, now - 20, now - 2 * 86400}},
      {in_order, 1, 1, {now - 10}},
      {in_order, 3, 1, {now - 10, now - 20}},
      {old_in_middle, 3, 1, {now - 10, now - 30, now - 50}},
      {old_in_middle, 2, 1, {now - 10, now - 30}},
      {old_in_middle, 4, 1000, {now - 10, now - 30, now - 2 * 86400, now - 50}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HistoryDb db(dir / "history.sqlite");
    for (std::int64_t ended : c.added_ended_at) db.Add(Entry(ended, {"x"}));
    const int removed = db.Prune(c.max_count, c.max_days, now);
    std::vector<std::int64_t> kept;
    for (const auto& entry : db.List()) {
      kept.push_back(entry.ended_at);
      // A kept entry must still have its one report line, so pruning may not take lines that
      // belong to survivors.
      EXPECT_EQ(db.Find(entry.id)->report_lines.size(), 1u);
    }
    EXPECT_EQ(kept, c.kept_ended_at) << c.max_count << " " << c.max_days;
    EXPECT_EQ(removed, static_cast<int>(c.added_ended_at.size() - c.kept_ended_at.size()));
  }
}

TEST(HistoryDb, UnusableFileIsAnError) {
  TempDir dir;
  EXPECT_THROW(HistoryDb(dir / "no-such-folder/history.sqlite"), HistoryError);
  // This file exists and can be opened, but its bytes are no database. The constructor itself has
  // to notice, not a later call.
  dir.Write("not-a-database", std::string(4096, 'x'));
  EXPECT_THROW(HistoryDb(dir / "not-a-database"), HistoryError);
}

TEST(DetectionState, OnlyTheVeryFileFoundCountsAsUnchanged) {
  auto& fs = platform::FileSystem::Default();
  struct Case {
    const char* what;
    // A plain function pointer, so the changes capture nothing and get the path as an argument.
    void (*change)(const std::string& path);
    DetectionState expected;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, DetectionState::Unchanged},
      {"removed", [](const std::string& p) { std::remove(p.c_str()); }, DetectionState::Missing},
      {"grown",
       [](const std::string& p) {
         FILE* f = std::fopen(p.c_str(), "ab");
         std::fputs("more", f);
         std::fclose(f);
       },
       DetectionState::Changed},
      // Same size, time put back: only the digest tells.
      {"same size and time, other bytes",
       [](const std::string& p) {
         // The times are read before the write. "r+b" overwrites in place, so Z replaces the first
         // byte and the size stays 14. They are put back after fclose, because the buffered write
         // reaches the file there and would set a new time.
         struct stat before {};
         stat(p.c_str(), &before);
         FILE* f = std::fopen(p.c_str(), "r+b");
         std::fputs("Z", f);
         std::fclose(f);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       DetectionState::Changed},
      {"replaced by a folder",
       [](const std::string& p) {
         std::remove(p.c_str());
         mkdir(p.c_str(), 0700);
       },
       DetectionState::Missing},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Write("found.exe", "infected bytes");
    // Recorded before the change, from the file as found: 14 bytes, and a SHA-256 digest as 64 hex
    // digits.
    const HistoryDetection recorded = RecordDetection(fs, path, "Name");
    EXPECT_EQ(recorded.size, 14);
    EXPECT_EQ(recorded.sha256.size(), 64u);
    c.change(path);
    EXPECT_EQ(CheckDetection(fs, recorded), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tarvenor::testing
