// A tree far deeper than a process has descriptors: the scan and the database loader must
// reach its bottom with the descriptor limit lowered. (The plug-in loader shares their walk;
// a plug-in this deep could not be loaded anyway, as the system loads a library by a path no
// longer than PATH_MAX.)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/hostile/hostile_support.h"

namespace tarvenor::hostile {
namespace {

// Runs tarvenor-scan with these arguments, at most 256 descriptors open.
ProgramResult ScanWithFewDescriptors(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -n 256 || exit 99\nexec \"$@\"", "sh",
                                   TARVENOR_SCAN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunAs(argv);
}

TEST(HostileDeepTree, OneHundredThousandLevelsAreWalkedToTheBottomWithFewDescriptors) {
  // 100,000 nested folders "d" (paths of 200,000 bytes); the bottom holds a file with the
  // marker and the database that finds it.
  constexpr int kDepth = 100000;
  // In memory where the machine has it: removing 100,000 folders from a disk that discards
  // every freed block takes minutes.
  Scratch scratch(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  const std::string tree = scratch.root() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(MakeDeepTree(tree, kDepth, "d", "bottom.exe", kDepth, std::string("x") + kMarker), 1);
  const std::string database = ReadWholeFile(MakeMarkerDatabase(scratch.root()) + "hostile.av");
  ASSERT_FALSE(database.empty());
  ASSERT_TRUE(WriteDeep(tree, kDepth, "d", "hostile.av", database));
  std::string bottom = tree;
  for (int level = 0; level < kDepth; ++level) bottom += "/d";
  bottom += "/";

  const ProgramResult scanned = ScanWithFewDescriptors(
      {"--all-files", "--no-summary", "--no-plugins", "--database", tree, tree});
  if (scanned.exit_code == 99) GTEST_SKIP() << "cannot lower the descriptor limit";
  std::vector<std::string> other;
  std::vector<std::string> repeated;
  const Outcomes outcomes = ParseScanOutput(scanned.out, other, repeated);
  const Outcomes expected = {{bottom + "bottom.exe", std::string(kMarkerName) + " FOUND"},
                             {bottom + "hostile.av", "OK"}};
  EXPECT_EQ(scanned.exit_code, 1) << scanned.err;
  EXPECT_TRUE(outcomes == expected) << Differences(expected, outcomes);
  EXPECT_TRUE(other.empty()) << other.front().substr(0, 300);
}

}  // namespace
}  // namespace tarvenor::hostile
