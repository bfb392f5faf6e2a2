// The quarantine used by several real processes at once: one moves files into the store while
// others keep opening it (each opening runs the recovery of interrupted work, as every window,
// scan and command-line run does). Work in progress in another process is never taken for
// abandoned: every move succeeds, and every file is afterwards either at its place or in the
// store under the id its move reported.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "quarantine/quarantine_store.h"
#include "tests/quarantine/store_fixture.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tarvenor {
namespace {

using testing::Exists;
using testing::FilesIn;
using testing::ReadBytes;

const std::string kHelper = QUARANTINE_RACE_HELPER_BIN;

// Starts program with args, its standard output going to out_file.
pid_t Start(const std::vector<std::string>& args, const std::string& out_file) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

struct MoveCase {
  const char* what;
  int files;
  std::int64_t size;  // bytes of each file; the large ones are sparse, read as zeros
};

// Small files, many moves and openings interleaved; large files, each move a long copy during
// which the other processes open the store many times.
const MoveCase kMoveCases[] = {
    {"60 small files", 60, 68},
    {"2 files of 96 MiB", 2, std::int64_t{96} << 20},
};

// A temporary folder, for large files on a memory file system when there is one, so a long
// copy costs no disk writes.
std::unique_ptr<testing::TempDir> FolderFor(bool large) {
  const char* tmpdir = getenv("TMPDIR");
  const std::string saved = tmpdir != nullptr ? tmpdir : "";
  if (large && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  auto folder = std::make_unique<testing::TempDir>();
  if (tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  return folder;
}

class QuarantineProcesses : public ::testing::TestWithParam<MoveCase> {};

TEST_P(QuarantineProcesses, MovesSucceedWhileOtherProcessesOpenTheStoreAndNoFileIsLost) {
  const MoveCase& move_case = GetParam();
  const bool large = move_case.size > (1 << 20);
  const auto folder = FolderFor(large);
  const testing::TempDir& dir = *folder;
  const std::string store = dir / "store/";
  std::vector<std::string> files;
  std::vector<std::string> contents;
  for (int i = 0; i < move_case.files; ++i) {
    std::string content = testing::kTestFileBytes + "-" + std::to_string(i);
    files.push_back(dir.Write("files/f" + std::to_string(i), content));
    if (large) truncate(files.back().c_str(), move_case.size);
    contents.push_back(large ? std::string() : content);
  }
  QuarantineStore(platform::FileSystem::Default(), store);  // made before anyone races for it

  const std::string stop = dir / "stop";
  std::vector<pid_t> openers;
  for (int i = 0; i < 2; ++i) {
    openers.push_back(Start({kHelper, "open", store, stop}, dir / ("opener" + std::to_string(i))));
    ASSERT_GT(openers.back(), 0);
  }
  std::vector<std::string> move_args = {kHelper, "move", store};
  move_args.insert(move_args.end(), files.begin(), files.end());
  const pid_t mover = Start(move_args, dir / "mover");
  ASSERT_GT(mover, 0);
  EXPECT_EQ(ExitCodeOf(mover), 0);
  dir.Write("stop", "");
  for (std::size_t i = 0; i < openers.size(); ++i) {
    EXPECT_EQ(ExitCodeOf(openers[i]), 0);
    EXPECT_GT(std::stol("0" + ReadBytes(dir / ("opener" + std::to_string(i)))), 0);
  }

  const std::vector<std::string> reports = LinesOf(ReadBytes(dir / "mover"));
  ASSERT_EQ(reports.size(), files.size());
  QuarantineStore after(platform::FileSystem::Default(), store);
  std::set<std::string> expected_store = {"quarantine.db"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i] + ": " + reports[i]);
    std::smatch id;
    // Every move succeeds: nothing another process does to the store makes it fail.
    EXPECT_TRUE(std::regex_match(reports[i], id, std::regex("quarantined as ([0-9]+)")));
    if (id.empty()) {
      // Not moved: then whole at its place.
      EXPECT_TRUE(Exists(files[i]));
      if (!large) EXPECT_EQ(ReadBytes(files[i]), contents[i]);
      continue;
    }
    const std::int64_t entry_id = std::stoll(id[1]);
    const auto entry = after.Find(entry_id);
    EXPECT_FALSE(Exists(files[i]));
    if (!entry) {
      ADD_FAILURE() << "reported as moved, but entry " << entry_id << " is missing"
                    << (Exists(files[i]) ? "" : " and so is the file");
      continue;
    }
    EXPECT_EQ(entry->original_path, files[i]);
    EXPECT_EQ(entry->size, large ? move_case.size : std::int64_t(contents[i].size()));
    EXPECT_TRUE(Exists(store + id[1].str() + ".qtn"));
    expected_store.insert(id[1].str() + ".qtn");
    if (!large) {
      const std::string check = dir / ("check/f" + std::to_string(i));
      EXPECT_EQ(after.Restore(entry_id, check).outcome, QuarantineStore::RestoreOutcome::Restored);
      EXPECT_EQ(ReadBytes(check), contents[i]);
      expected_store.erase(id[1].str() + ".qtn");
    }
  }
  // Nothing left over: no part file, no lock file.
  EXPECT_EQ(FilesIn(store), expected_store);
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuarantineProcesses, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return info.index == 0 ? "Small" : "Large"; });

}  // namespace
}  // namespace tarvenor
