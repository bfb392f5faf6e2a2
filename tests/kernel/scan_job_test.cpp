#include "kernel/scan_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/kernel_test_util.h"
#include "tests/support/failing_thread_starter.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace tarvenor {
namespace {

using testing::CallbackRecorder;
using testing::TempDir;
using testing::WaitUntil;
using Events = std::vector<std::string>;

class ScanJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_->InitExtLists();
    kernel_->AddUserExt(".exe");
    kernel_->SetKernelCallbacks(recorder_.Callbacks());
    for (int i = 0; i < 20; ++i) dir_.Write("f" + std::to_string(i) + ".exe", "x");
  }
  TAvScanner& FolderJob() { return testing::FolderJob(*kernel_, dir_.path()); }
  // Makes the first examination report and then hold its job until released() answers true;
  // the future is ready once that examination has reported.
  std::future<void> HoldFirstExamination(std::function<bool()> released) {
    auto examining = std::make_shared<std::promise<void>>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    KernelCallbacks callbacks = recorder_.Callbacks();
    auto clean = callbacks.OnScanFile;
    callbacks.OnScanFile = [=](const std::string& path, int code) {
      clean(path, code);
      if (first->exchange(false)) {
        examining->set_value();
        EXPECT_TRUE(WaitUntil(released));
      }
    };
    kernel_->SetKernelCallbacks(callbacks);
    return examining->get_future();
  }

  TempDir dir_;
  CallbackRecorder recorder_;
  std::unique_ptr<Kernel> kernel_ = std::make_unique<Kernel>();
};

TEST_F(ScanJobTest, NewJobDefaultsAndCurrentJob) {
  EXPECT_EQ(kernel_->CurrentJob(), nullptr);
  TAvScanner& first = kernel_->CreateJob();
  EXPECT_EQ(kernel_->CurrentJob(), &first);
  EXPECT_EQ(first.TargetFile, "");
  EXPECT_EQ(first.TargetDir, "");
  EXPECT_FALSE(first.NotifyPlugins);
  EXPECT_EQ(first.FileMode, kFileModeFile);
  EXPECT_EQ(first.GetEndState(), EndState::Active);
  EXPECT_FALSE(first.Started());
  TAvScanner& second = kernel_->CreateJob();
  EXPECT_EQ(kernel_->CurrentJob(), &second);
  // A replaced job that was never started stays usable: its holder may still start it.
  first.FileMode = 2;
  first.Start();
  first.Wait();
  EXPECT_EQ(recorder_.Events(), Events{"end"});
  EXPECT_EQ(kernel_->CurrentJob(), &second);
}

TEST_F(ScanJobTest, TargetSteps) {
  const std::string missing = dir_ / "missing.exe";
  const std::string present = dir_ / "f0.exe";
  struct Case {
    int mode;
    bool notify;
    std::string file;
    Events expected;
  } const cases[] = {
      {kFileModeFile, false, missing, {"unreadable " + missing, "end"}},
      {kFileModeFile, true, present, {"scan start", "clean " + present, "end"}},
      {2, true, "", {"scan start", "end"}},
      {2, false, "", {"end"}},
      {255, false, present, {"end"}},
  };
  class Hooks : public PluginHooks {
   public:
    explicit Hooks(CallbackRecorder& r) : r_(r) {}
    bool ConsultPlugins(const std::string&) override { return true; }
    void NotifyInfected(const std::string&) override {}
    void NotifyScanStart() override { r_.Add("scan start"); }
    bool HasConsultingPlugins() const override { return false; }
    CallbackRecorder& r_;
  };
  for (const auto& c : cases) {
    CallbackRecorder recorder;
    Hooks hooks(recorder);
    Kernel kernel;
    kernel.SetKernelCallbacks(recorder.Callbacks());
    kernel.SetPluginHooks(&hooks);
    TAvScanner& job = kernel.CreateJob();
    job.FileMode = static_cast<std::uint8_t>(c.mode);
    job.NotifyPlugins = c.notify;
    job.TargetFile = c.file;
    job.Start();
    job.Start();  // a second start does nothing
    job.Wait();
    EXPECT_EQ(recorder.Events(), c.expected) << c.mode;
    EXPECT_EQ(job.GetEndState(), EndState::Ending);
  }
}

TEST_F(ScanJobTest, WalkEndsOnceAndLaterStopsAreRefused) {
  TAvScanner& job = FolderJob();
  job.Start();
  job.Wait();
  EXPECT_TRUE(job.Finished());
  EXPECT_EQ(recorder_.Events().size(), 21u);
  EXPECT_EQ(recorder_.Events().back(), "end");
  EXPECT_EQ(recorder_.Count("end"), 1u);
  EXPECT_FALSE(job.RequestStop());  // after the end step
  EXPECT_FALSE(job.RequestStop());
  EXPECT_EQ(job.GetEndState(), EndState::Ending);
}

TEST_F(ScanJobTest, StopBeforeStartExaminesNothing) {
  TAvScanner& job = FolderJob();
  EXPECT_TRUE(job.RequestStop());
  EXPECT_FALSE(job.RequestStop());  // a second stop
  job.Start();
  job.Wait();
  EXPECT_TRUE(recorder_.Events().empty());
  EXPECT_EQ(job.GetEndState(), EndState::Stopped);
}

TEST_F(ScanJobTest, StopDuringTheWalk) {
  TAvScanner& job = FolderJob();
  // The first examination reports, then holds the job until the stop has been taken.
  std::promise<void> examining;
  std::atomic<bool> stop_taken{false};
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto clean = callbacks.OnScanFile;
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    clean(path, code);
    if (recorder_.Events().size() == 1) {
      examining.set_value();
      WaitUntil([&] { return stop_taken.load(); });
    }
  };
  kernel_->SetKernelCallbacks(callbacks);
  job.Start();
  examining.get_future().wait();
  EXPECT_TRUE(job.RequestStop());
  stop_taken = true;
  EXPECT_FALSE(job.RequestStop());
  job.Wait();
  // The examination under way finished; nothing else was examined and the end never came.
  EXPECT_EQ(recorder_.Events().size(), 1u);
  EXPECT_EQ(recorder_.Count("end"), 0u);
  EXPECT_EQ(job.GetEndState(), EndState::Stopped);
}

TEST_F(ScanJobTest, StopAndEndRaceResolvesToExactlyOne) {
  for (int round = 0; round < 40; ++round) {
    CallbackRecorder recorder;
    kernel_->SetKernelCallbacks(recorder.Callbacks());
    TAvScanner& job = FolderJob();
    job.Start();
    if (round % 2 == 1) std::this_thread::yield();
    const bool stopped = job.RequestStop();
    job.Wait();
    EXPECT_EQ(recorder.Count("end"), stopped ? 0u : 1u) << round;
    EXPECT_EQ(job.GetEndState(), stopped ? EndState::Stopped : EndState::Ending);
  }
}

TEST_F(ScanJobTest, StopTestAppliesOnlyOnTheJobsThread) {
  TAvScanner& job = FolderJob();
  ASSERT_TRUE(job.RequestStop());
  // This thread is no job's thread: its examinations and walks are not stopped.
  kernel_->ExamineFile(dir_ / "f1.exe");
  EXPECT_EQ(recorder_.Events(), Events{"clean " + dir_ / "f1.exe"});
  EXPECT_EQ(JobOfThisThread(), nullptr);
}

TEST_F(ScanJobTest, JobOfThisThreadIsTheJobOnlyOnItsOwnThread) {
  TAvScanner& job = kernel_->CreateJob();
  job.TargetFile = dir_ / "f1.exe";
  std::atomic<const TAvScanner*> seen{nullptr};
  std::atomic<bool> reported{false};
  KernelCallbacks callbacks = recorder_.Callbacks();
  callbacks.OnScanFile = [&](const std::string&, int) {
    seen = JobOfThisThread();
    reported = true;
  };
  kernel_->SetKernelCallbacks(callbacks);
  ASSERT_TRUE(job.Start());
  job.Wait();
  ASSERT_TRUE(reported.load());
  EXPECT_EQ(seen.load(), &job);
  EXPECT_EQ(JobOfThisThread(), nullptr);  // the starting thread is no job's thread
  // Another job's thread sees its own job, not the first one.
  TAvScanner& second = kernel_->CreateJob();
  second.TargetFile = dir_ / "f2.exe";
  ASSERT_TRUE(second.Start());
  second.Wait();
  EXPECT_EQ(seen.load(), &second);
}

TEST_F(ScanJobTest, HostFailureEndsTheJobWithoutEnd) {
  KernelCallbacks callbacks = recorder_.Callbacks();
  callbacks.OnScanFile = [](const std::string&, int) { throw std::runtime_error("host"); };
  kernel_->SetKernelCallbacks(callbacks);
  TAvScanner& job = FolderJob();
  job.Start();
  job.Wait();
  EXPECT_TRUE(job.Finished());
  EXPECT_EQ(recorder_.Count("end"), 0u);
  EXPECT_EQ(job.GetEndState(), EndState::Active);
  EXPECT_TRUE(job.RequestStop());  // the host can still close the scan itself
}

TEST_F(ScanJobTest, ThreadThatCannotBeCreatedEndsTheJobAtOnce) {
  testing::FailingThreadStarter no_threads(0);
  kernel_->SetThreadStarter(no_threads);
  TAvScanner& job = FolderJob();
  EXPECT_FALSE(job.Start());
  EXPECT_TRUE(job.Started());
  EXPECT_TRUE(job.Finished());
  // Nothing counts as running: later scans and a plug-in's own work are not kept waiting.
  EXPECT_FALSE(kernel_->AnyJobRunning());
  ASSERT_TRUE(kernel_->BeginForeignWork());
  kernel_->EndForeignWork();
  const std::optional<JobFailure> failure = job.Failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, JobFailure::Step::ThreadStart);
  EXPECT_NE(failure->detail.find("refused by the test"), std::string::npos);
  EXPECT_FALSE(job.Start());  // started at most once
  EXPECT_TRUE(recorder_.Events().empty());
  EXPECT_TRUE(job.RequestStop());  // no OnScanEnd comes: the host ends the scan itself

  kernel_->SetThreadStarter(ThreadStarter::Default());
  TAvScanner& next = FolderJob();
  EXPECT_TRUE(next.Start());
  next.Wait();
  EXPECT_EQ(recorder_.Count("end"), 1u);
}

TEST_F(ScanJobTest, IdsAnswerForJobsTheKernelHasReleased) {
  // One job ends at its end step, one on a host failure (its stop is still to be taken).
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto clean = callbacks.OnScanFile;
  std::atomic<bool> fail{false};
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    if (fail.load()) throw std::runtime_error("host routine failed");
    clean(path, code);
  };
  kernel_->SetKernelCallbacks(callbacks);
  const JobId ended = FolderJob().Id();
  ASSERT_TRUE(kernel_->StartJob(ended));
  kernel_->WaitForJob(ended);
  fail.store(true);
  const JobId failed = FolderJob().Id();
  EXPECT_GT(failed, ended);
  ASSERT_TRUE(kernel_->StartJob(failed));
  kernel_->WaitForJob(failed);
  kernel_->CreateJob();  // releases both
  EXPECT_EQ(kernel_->HeldJobs(), 1u);

  for (const JobId id : {ended, failed}) {
    EXPECT_FALSE(kernel_->JobRunning(id));
    EXPECT_FALSE(kernel_->StartJob(id));
    EXPECT_EQ(kernel_->PreparedJob(id), nullptr);
    kernel_->WaitForJob(id);  // returns at once
  }
  EXPECT_FALSE(kernel_->RequestStop(ended));  // it committed to its end notice
  EXPECT_FALSE(kernel_->FailureOfJob(ended).has_value());
  const std::optional<JobFailure> failure = kernel_->FailureOfJob(failed);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, JobFailure::Step::Target);
  EXPECT_EQ(failure->detail, "host routine failed");
  // As the job itself would answer: the first stop is taken, a second is not.
  EXPECT_TRUE(kernel_->RequestStop(failed));
  EXPECT_FALSE(kernel_->RequestStop(failed));
  EXPECT_FALSE(kernel_->FailureOfJob(failed).has_value());
  EXPECT_EQ(recorder_.Count("end"), 1u);
}

TEST_F(ScanJobTest, JobsStoppedBeforeTheyStartDoNotPileUp) {
  // A host that refuses a plug-in's scan requests stops each one, as the window and
  // tarvenor-scan do during a scan; a consulting plug-in may ask once per file.
  for (int i = 0; i < 1000; ++i) {
    const JobId refused = kernel_->CreateJob().Id();
    ASSERT_TRUE(kernel_->RequestStop(refused));
  }
  EXPECT_EQ(kernel_->HeldJobs(), 1u);  // the last one, still CurrentJob
  // A prepared job that nobody stopped is kept for its holder, replaced or not.
  const JobId kept = kernel_->CreateJob().Id();
  kernel_->CreateJob();
  EXPECT_NE(kernel_->PreparedJob(kept), nullptr);
  EXPECT_TRUE(kernel_->StartJob(kept));
  kernel_->WaitForJob(kept);
  EXPECT_EQ(recorder_.Count("end"), 1u);
}

TEST_F(ScanJobTest, JobsStartedFromAJobAndReplacedJobs) {
  // A host routine on the job's thread prepares and starts another job, as a plug-in's
  // scan service does; earlier jobs are released only once their threads have ended.
  std::atomic<int> nested{0};
  KernelCallbacks callbacks = recorder_.Callbacks();
  auto clean = callbacks.OnScanFile;
  callbacks.OnScanFile = [&](const std::string& path, int code) {
    clean(path, code);
    if (nested.fetch_add(1) < 3) {
      TAvScanner& inner = kernel_->CreateJob();
      inner.FileMode = kFileModeFile;
      inner.TargetFile = dir_ / "missing.exe";
      inner.Start();
    }
  };
  kernel_->SetKernelCallbacks(callbacks);
  for (int i = 0; i < 5; ++i) {
    TAvScanner& job = FolderJob();
    job.Start();
    job.Wait();
  }
  EXPECT_GE(recorder_.Count("end"), 5u);
  kernel_.reset();  // waits for every job still running
  EXPECT_EQ(recorder_.Count("unreadable " + dir_ / "missing.exe") + 5, recorder_.Count("end"));
}

// The host's own change of what jobs read (the filter lists) runs only with no job and no
// foreign work under way, and keeps a job started meanwhile at its start.
TEST_F(ScanJobTest, ChangeWhileIdleRunsOnlyWhenNothingReads) {
  int changes = 0;
  auto change = [&] { ++changes; };
  ASSERT_TRUE(kernel_->BeginForeignWork());
  EXPECT_FALSE(kernel_->ChangeWhileIdle(change));
  kernel_->EndForeignWork();

  TAvScanner& running = FolderJob();
  std::atomic<bool> release{false};
  std::future<void> examining = HoldFirstExamination([&] { return release.load(); });
  running.Start();
  examining.wait();
  EXPECT_FALSE(kernel_->ChangeWhileIdle(change));
  release = true;
  running.Wait();
  EXPECT_EQ(changes, 0);

  kernel_->SetKernelCallbacks(recorder_.Callbacks());
  const std::size_t before = recorder_.Events().size();
  TAvScanner& next = FolderJob();
  EXPECT_TRUE(kernel_->ChangeWhileIdle([&] {
    next.Start();
    // Time for the job to run ahead, were it not held at the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder_.Events().size(), before);
    ++changes;
  }));
  next.Wait();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(recorder_.Count("end"), 2u);
}

TEST_F(ScanJobTest, WaitUntilNoJobRunsReturnsOnceEveryJobHasEnded) {
  EXPECT_TRUE(kernel_->WaitUntilNoJobRuns(std::chrono::milliseconds(0)));
  kernel_->WaitUntilNoJobRuns();  // no job: returns at once

  // The first examination holds the job until the test lets it go.
  std::atomic<bool> released{false};
  std::future<void> examining = HoldFirstExamination([&] { return released.load(); });
  TAvScanner& job = FolderJob();
  job.Start();
  examining.wait();
  EXPECT_FALSE(kernel_->WaitUntilNoJobRuns(std::chrono::milliseconds(50)));

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
  });
  kernel_->WaitUntilNoJobRuns();
  EXPECT_TRUE(job.Finished());
  EXPECT_FALSE(kernel_->AnyJobRunning());
  EXPECT_EQ(recorder_.Count("end"), 1u);
  releaser.join();
}

TEST_F(ScanJobTest, ClosedForeignWorkIsRefusedAndWalksOutsideJobsStop) {
  ASSERT_TRUE(kernel_->BeginForeignWork());
  // One piece is still under way: the bounded wait gives up.
  EXPECT_FALSE(kernel_->CloseForeignWork(std::chrono::milliseconds(50)));
  EXPECT_FALSE(kernel_->BeginForeignWork());
  kernel_->EndForeignWork();
  EXPECT_TRUE(kernel_->CloseForeignWork(std::chrono::milliseconds(0)));
  // A walk outside any job stops before its first entry; a job's walk is not affected.
  kernel_->ScanDir(dir_.path());
  EXPECT_TRUE(recorder_.Events().empty());
  TAvScanner& job = FolderJob();
  job.Start();
  job.Wait();
  EXPECT_EQ(recorder_.Events().size(), 21u);
}

TEST_F(ScanJobTest, KernelDestroyedWhileAJobRuns) {
  TAvScanner& job = FolderJob();
  // Hold the job until the kernel's destruction has asked it to stop.
  std::future<void> examining =
      HoldFirstExamination([&] { return job.GetEndState() == EndState::Stopped; });
  kernel_->CreateJob();  // a replaced job never started
  job.Start();
  examining.wait();
  kernel_.reset();
  EXPECT_EQ(recorder_.Events().size(), 1u);
  EXPECT_EQ(recorder_.Count("end"), 0u);
}

}  // namespace
}  // namespace tarvenor
