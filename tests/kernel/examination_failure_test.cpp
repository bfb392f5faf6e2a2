// A Vectorscan step that fails inside an examination (no memory for the scratch space or the
// stream, a scan error) leaves that file unexamined, reported as unreadable, never as clean;
// the job goes on with its next file and ends as usual.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/match/vectorscan_steps.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::AvFile;
using testing::CallbackRecorder;
using testing::TempDir;
using Events = std::vector<std::string>;

hs_error_t NoScratch(const hs_database_t*, hs_scratch_t**) { return HS_NOMEM; }
hs_error_t NoStream(const hs_database_t*, unsigned, hs_stream_t**) { return HS_NOMEM; }
hs_error_t ScanFails(hs_stream_t*, const char*, unsigned, unsigned, hs_scratch_t*,
                     match_event_handler, void*) {
  return HS_NOMEM;
}

// The events of one folder job over dir, the end notice last and the others sorted (the
// walk's order is the directory's).
Events RunFolderJob(Kernel& kernel, CallbackRecorder& recorder, const std::string& dir) {
  const std::size_t before = recorder.Events().size();
  TAvScanner& job = testing::FolderJob(kernel, dir);
  job.Start();
  job.Wait();
  Events events = recorder.Events();
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
  if (!events.empty() && events.back() == "end") std::sort(events.begin(), events.end() - 1);
  return events;
}

TEST(VectorscanFailureTest, FileThatCannotBeSearchedIsUnreadableAndTheJobGoesOn) {
  TempDir dir;
  dir.Write("db/main.av",
            testing::AvFile({TSignatureRecord::Make("Evil", kSigKindHexPattern, "45 56 49 4C")}));
  const std::string tree = dir.MakeDir("tree");
  const std::string clean = dir.Write("tree/clean.exe", "nothing here");
  const std::string infected = dir.Write("tree/infected.exe", "xxEVILxx");

  struct Case {
    const char* step;
    VectorscanSteps steps;
  };
  std::vector<Case> cases(3);
  cases[0] = {"scratch", {}};
  cases[0].steps.alloc_scratch = NoScratch;
  cases[1] = {"stream", {}};
  cases[1].steps.open_stream = NoStream;
  cases[2] = {"scan", {}};
  cases[2].steps.scan_stream = ScanFails;

  for (const Case& c : cases) {
    for (unsigned threads : {1u, 3u}) {  // the sequential walk and the pool
      SCOPED_TRACE(std::string(c.step) + ", threads " + std::to_string(threads));
      CallbackRecorder recorder;
      Kernel kernel;
      kernel.SetKernelCallbacks(recorder.Callbacks());
      kernel.InitExtLists();
      kernel.AddUserExt(".exe");
      kernel.SetExaminationThreads(threads);
      kernel.LoadDataBase(dir / "db/");
      ASSERT_TRUE(kernel.Index().Ready());

      kernel.SetVectorscanSteps(&c.steps);
      EXPECT_EQ(RunFolderJob(kernel, recorder, tree),
                (Events{"unreadable " + clean, "unreadable " + infected, "end"}));
      EXPECT_EQ(kernel.GetFileVirName(infected), "NONE");
      EXPECT_EQ(recorder.Events().back(), "unreadable " + infected);

      // Nothing of the failure stays behind once Vectorscan works again.
      kernel.SetVectorscanSteps(nullptr);
      EXPECT_EQ(RunFolderJob(kernel, recorder, tree),
                (Events{"clean " + clean, "found " + infected + " Evil", "end"}));
    }
  }
}

}  // namespace
}  // namespace tarvenor
