// A 5 GiB sparse file in a walked tree: read whole with 64-bit sizes and offsets, so a marker
// in its last bytes is found, and the scan ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/hostile/hostile_support.h"

namespace tarvenor::hostile {
namespace {

TEST(HostileSparse, FiveGibibyteSparseFileIsReadToItsEnd) {
  Scratch scratch;
  const std::string tree = scratch.root() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  const std::string database = MakeMarkerDatabase(scratch.root());
  const std::string path = tree + "/sparse.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::int64_t size = std::int64_t{5} << 30;
  const std::string marker = kMarker;
  ASSERT_EQ(ftruncate(fd, size), 0);
  // The marker ends 10 bytes before the end, far past every 32-bit offset.
  ASSERT_EQ(pwrite(fd, marker.data(), marker.size(),
                   static_cast<off_t>(size - 10 - static_cast<std::int64_t>(marker.size()))),
            static_cast<ssize_t>(marker.size()));
  close(fd);

  const ProgramResult result =
      RunAs({TARVENOR_SCAN_BIN, "--all-files", "--no-summary", "--database", database, tree});
  std::vector<std::string> other;
  std::vector<std::string> repeated;
  const Outcomes outcomes = ParseScanOutput(result.out, other, repeated);
  const Outcomes expected = {{path, std::string(kMarkerName) + " FOUND"}};
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(outcomes == expected) << Differences(expected, outcomes);
}

}  // namespace
}  // namespace tarvenor::hostile
