#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/match/fingerprint.h"
#include "kernel/kernel.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::AvFile;
using testing::CallbackRecorder;
using testing::TempDir;

TEST(BigFile, FingerprintCoversFiveGiBWithItsFullSize) {
  TempDir dir;
  const std::string path = dir / "big.bin";
  const std::int64_t size = 5LL << 30;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    // The last bytes differ from the zeros before them, so a digest that stopped at 4 GiB
    // (or at 1 GiB, the size's low 32 bits) would not match.
    ASSERT_EQ(pwrite(fd, "TAIL", 4, size - 4), 4);
    close(fd);
  }
  const std::string fingerprint = "f5c90e9729a1198b2b396cbb4390a060:5368709120";
  dir.Write("db/main.av",
            AvFile({TSignatureRecord::Make("Big", kSigKindFingerprint, fingerprint)}));
  CallbackRecorder recorder;
  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  kernel.SetKernelCallbacks(recorder.Callbacks());
  kernel.ExamineFile(path);
  EXPECT_EQ(recorder.Events(), std::vector<std::string>{"found " + path + " Big"});
}

}  // namespace
}  // namespace tarvenor
