// The eleven exported host services, called as a plug-in calls them: looked up by name on the
// program's own module handle.

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "platform/dynamic_library.h"
#include "plugin_test_support.h"
#include "tests/support/wait_until.h"

namespace tarvenor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every service is reached through Find, which looks its exported name up on the program's module,
// so these tests cover the export table as well as the behaviour. Each fixture test places
// plug-ins, loads them, calls services from the test thread, a plug-in entry or a bare thread, and
// then reads the shared event log. Loading writes entries to that log too, so tests that load
// plug-ins either cut those off by position or filter by prefix. Jobs and threads must be waited
// for before their final events are compared. The later tests cover refusal while a job runs,
// shutdown, failures and plug-ins built as separate libraries.
template <class Service>
Service Find(const char* name) {
  // The cast checks nothing: Service has to be the signature that belongs to the name, or the call
  // is undefined. A missing export comes back as null and would crash the caller, which is why the
  // export test compares pointers without calling them.
  return reinterpret_cast<Service>(platform::FindSymbol(platform::ProgramModule(), name));
}

TEST(HostServices, AllElevenAreExportedByNameFromTheProgram) {
  for (const char* name :
       {TRV_API_ON_VIR_FOUND, TRV_API_ON_ADD_TO_LOG_STRING, TRV_API_ADD_TO_EXT_LIST,
        TRV_API_SCAN_FILE, TRV_API_SCAN_DIR, TRV_API_ON_SCAN_START, TRV_API_SCAN_FILE_IN_PLUGIN,
        TRV_EXIT_WAIT_FOR_PLUGIN, TRV_API_SCAN_DIR_IN_THREAD, TRV_API_SCAN_FILE_IN_THREAD,
        TRV_API_ON_READ_ERROR}) {
    EXPECT_NE(platform::FindSymbol(platform::ProgramModule(), name), nullptr) << name;
  }
}

// One service call and the exact events it must add. The description also becomes the test's name,
// so it must be unique and made of letters, digits or underscores.
struct ReportCase {
  const char* description;
  std::function<void()> call;
  std::vector<std::string> events;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.description; }

class ReportingServiceTest : public PluginHostTest,
                             public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportingServiceTest, ReachesTheHostCallbackOnly) {
  // A loaded plug-in of every interest: none of it is told of what a service reports.
  Place("mods/a.so", "fixture_full", "A", [](FixturePlugin& p) { p.config.kind = 1001; });
  Place("mods/b.so", "fixture_full", "B", [](FixturePlugin& p) { p.config.kind = 1002; });
  LoadModules();
  // Loading has already logged the entries of A and B, so only what follows this position belongs
  // to the service call.
  const std::size_t loading_events = log.Events().size();
  GetParam().call();
  const std::vector<std::string> events = log.Events();
  // The whole tail is compared, so an extra event, such as a plug-in being told of the report,
  // fails the case just as a missing one does.
  EXPECT_EQ(
      std::vector<std::string>(events.begin() + static_cast<long>(loading_events), events.end()),
      GetParam().events);
  EXPECT_EQ(kernel.CurrentJob(), nullptr);  // none of these prepares a job
}

// Null texts are expected to arrive as empty ones: a null path with the name "N" gives
// "infected::N". A null job target gives no event at all, not even "start". Bytes outside ASCII
// must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Services, ReportingServiceTest,
    ::testing::Values(
        ReportCase{"VirFound",
                   [] { Find<TApiOnVirFound>(TRV_API_ON_VIR_FOUND)("/x/a.exe", "Trojan.Z"); },
                   {"infected:/x/a.exe:Trojan.Z"}},
        ReportCase{"VirFoundNullName",
                   [] { Find<TApiOnVirFound>(TRV_API_ON_VIR_FOUND)("/x/a.exe", nullptr); },
                   {"infected:/x/a.exe:"}},
        ReportCase{"VirFoundNullPath",
                   [] { Find<TApiOnVirFound>(TRV_API_ON_VIR_FOUND)(nullptr, "N"); },
                   {"infected::N"}},
        ReportCase{"ReadError",
                   [] { Find<TApiOnReadError>(TRV_API_ON_READ_ERROR)("/x/b"); },
                   {"unreadable:/x/b"}},
        ReportCase{"ReadErrorNull",
                   [] { Find<TApiOnReadError>(TRV_API_ON_READ_ERROR)(nullptr); },
                   {"unreadable:"}},
        ReportCase{"LogLine",
                   [] { Find<TApiOnAddToLogString>(TRV_API_ON_ADD_TO_LOG_STRING)("word"); },
                   {"log:word:1"}},
        ReportCase{"LogLineCp1251",
                   [] { Find<TApiOnAddToLogString>(TRV_API_ON_ADD_TO_LOG_STRING)("\xCF\xF0\xE8"); },
                   {"log:\xCF\xF0\xE8:1"}},
        ReportCase{"LogLineNull",
                   [] { Find<TApiOnAddToLogString>(TRV_API_ON_ADD_TO_LOG_STRING)(nullptr); },
                   {"log::1"}},
        ReportCase{"ScanStart", [] { Find<TApiOnScanStart>(TRV_API_ON_SCAN_START)(); }, {"start"}},
        ReportCase{"NullJobFile", [] { Find<TApiScanFile>(TRV_API_SCAN_FILE)(nullptr); }, {}},
        ReportCase{"NullJobFolder", [] { Find<TApiScanDir>(TRV_API_SCAN_DIR)(nullptr); }, {}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) {
      return std::string(info.param.description);
    });

// One filter set-up and its result. A file missing from examinations must not be examined at all,
// because the maps are compared whole.
struct ExtCase {
  const char* description;
  std::vector<const char*> added;           // through ApiAddToExtList, in order
  std::vector<std::string> user;            // UserExts
  std::map<std::string, int> examinations;  // file -> times examined
};
void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.description; }

class ExtListServiceTest : public PluginHostTest, public ::testing::WithParamInterface<ExtCase> {};

TEST_P(ExtListServiceTest, AddsExactlyWhatItIsGiven) {
  const ExtCase& c = GetParam();
  // The four names cover a plain match, an upper-case extension, an inner ".exe" that is not the
  // last extension, and no extension.
  for (const char* name : {"setup.exe", "setup.EXE", "tool.exe.txt", "README"}) {
    File(std::string("scan/") + name, kCleanContent);
  }
  for (const std::string& ext : c.user) kernel.AddUserExt(ext);
  for (const char* ext : c.added) Find<TApiAddToExtList>(TRV_API_ADD_TO_EXT_LIST)(ext);

  std::vector<std::string> expected_list;
  // Building a std::string from a null pointer is undefined, so null is mapped to the empty entry
  // the service is expected to store.
  for (const char* ext : c.added) expected_list.push_back(ext != nullptr ? ext : "");
  EXPECT_EQ(kernel.Extensions().PluginExts(), expected_list);

  kernel.ScanDir(dir.path() + "scan/");
  std::map<std::string, int> examined;
  // The prefix "clean:scan/" is 11 characters long, so "clean:scan/setup.exe" is counted under
  // "setup.exe". Counting, rather than collecting names, is what exposes a file examined twice.
  for (const std::string& event : log.Matching("clean:scan/")) ++examined[event.substr(11)];
  EXPECT_EQ(examined, c.examinations);
}

// A file is examined once per matching entry, across both lists: ".exe" from the user and again
// from a plug-in gives 2. The file's extension is lower-cased before the comparison but the entry
// is not, so ".EXE" fails to match even setup.EXE.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtListServiceTest,
    ::testing::Values(
        ExtCase{"UpperCaseNeverMatches", {".EXE"}, {}, {}},
        ExtCase{"AlsoInUserExts", {".exe"}, {".exe"}, {{"setup.exe", 2}, {"setup.EXE", 2}}},
        ExtCase{"AddedTwice", {".exe", ".exe"}, {}, {{"setup.exe", 2}, {"setup.EXE", 2}}},
        ExtCase{"NoDotAddedNeverMatches", {"txt"}, {}, {}},
        // A null text is an empty entry: files without an extension match it.
        ExtCase{"NullIsEmpty", {nullptr}, {}, {{"README", 1}}}),
    [](const ::testing::TestParamInfo<ExtCase>& info) {
      return std::string(info.param.description);
    });

// The filter has a lock of its own, so ApiAddToExtList from a thread of the plug-in's own is
// never refused: not while plug-ins load, and not while a job walks a folder (the walk takes
// each file's count under that lock).
TEST_F(PluginHostTest, ExtensionsAddedFromAPluginThreadWhileLoadingAndWhileAJobWalks) {
  kernel.AddUserExt(".txt");
  for (int i = 0; i < 200; ++i) File("scan/f" + std::to_string(i) + ".txt", kCleanContent);
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.action = [](const std::string& entry, const char*) -> const char* {
      // The entry joins the thread before it returns, so if the service needed a lock that loading
      // holds, this would deadlock instead of passing.
      if (entry == "InitApiPlug") std::thread([] { ApiAddToExtList(".own"); }).join();
      return nullptr;
    };
  });
  LoadModules();
  // GetPluginHigh is the highest index, not a count: 0 means one plug-in is listed, and -1 would
  // mean none.
  ASSERT_EQ(host.GetPluginHigh(), 0);
  EXPECT_THAT(kernel.Extensions().PluginExts(), ElementsAre(".own"));

  TAvScanner& job = kernel.CreateJob();
  job.FileMode = kFileModeFolder;
  job.TargetDir = dir.path() + "scan/";
  job.Start();
  std::thread adder([] {
    // No file ends in ".late", so the additions contend for the lock during the walk without
    // changing which files it should pick.
    for (int i = 0; i < 500; ++i) ApiAddToExtList(".late");
  });
  adder.join();
  job.Wait();

  // One ".own" from loading plus 500 ".late" make 501; duplicates are kept, so a lost addition
  // would show here.
  EXPECT_EQ(kernel.Extensions().PluginExts().size(), 501u);
  EXPECT_EQ(log.Matching("clean:scan/").size(), 200u);
  EXPECT_THAT(log.Matching("end"), ElementsAre("end"));
}

struct JobServiceCase {
  const char* description;
  bool folder;
};
void PrintTo(const JobServiceCase& c, std::ostream* os) { *os << c.description; }

class JobServiceTest : public PluginHostTest,
                       public ::testing::WithParamInterface<JobServiceCase> {};

// The File and Folder cases share this body: the flag selects the service called, the expected
// mode and the target field that is checked.
TEST_P(JobServiceTest, PreparesAJobThatNotifiesPluginsAndHandsItToTheHost) {
  const bool folder = GetParam().folder;
  kernel.AddUserExt(".txt");
  const std::string file = File("scan/one.txt", kCleanContent);
  Place("mods/a.so", "fixture_full", "A", [](FixturePlugin& p) { p.config.kind = 1002; });
  LoadModules();
  // The host's routine starts the job it was handed, as the front end's does.
  KernelCallbacks callbacks = kernel.Callbacks();
  std::vector<TAvScanner*> handed;
  // This replaces one routine in a copy of the current callbacks, so the others keep logging.
  // "start" is logged before Start(), since the job's own thread may log as soon as it runs.
  callbacks.OnScanStart = [&] {
    log.Add("start");
    handed.push_back(kernel.CurrentJob());
    kernel.CurrentJob()->Start();
  };
  kernel.SetKernelCallbacks(callbacks);
  // An earlier job is already current, so the later comparison shows that the service prepares a
  // new one instead of reusing it.
  TAvScanner* before = &kernel.CreateJob();

  if (folder) {
    Find<TApiScanDir>(TRV_API_SCAN_DIR)((dir.path() + "scan/").c_str());
  } else {
    Find<TApiScanFile>(TRV_API_SCAN_FILE)(file.c_str());
  }

  ASSERT_EQ(handed.size(), 1u);
  TAvScanner* job = handed[0];
  EXPECT_NE(job, before);
  EXPECT_EQ(job, kernel.CurrentJob());
  EXPECT_TRUE(job->NotifyPlugins);
  EXPECT_EQ(job->FileMode, folder ? kFileModeFolder : kFileModeFile);
  EXPECT_EQ(folder ? job->TargetDir : job->TargetFile, folder ? dir.path() + "scan/" : file);
  // The job runs on its own thread; without this wait its last events might not be in the log yet.
  job->Wait();
  const std::vector<std::string> events = log.Events();
  // The four entries from the end are the start callback, the plug-in's notice, the one file and
  // the job's end. Reading from the back skips the loading entries.
  EXPECT_THAT(std::vector<std::string>(events.end() - 4, events.end()),
              ElementsAre("start", "A:APIPlugInitOnScan", "clean:scan/one.txt", "end"));
}

INSTANTIATE_TEST_SUITE_P(Modes, JobServiceTest,
                         ::testing::Values(JobServiceCase{"File", false},
                                           JobServiceCase{"Folder", true}),
                         [](const ::testing::TestParamInfo<JobServiceCase>& info) {
                           return std::string(info.param.description);
                         });

TEST_F(PluginHostTest, ScanFileInPluginTestsTheDatabaseAlone) {
  LoadTestDatabase();
  const std::string clean = File("scan/clean.bin", kCleanContent);
  const std::string trojan = File("scan/trojan.bin", kInfectedContent);
  const std::string worm = File("scan/worm.bin", kWormContent);
  // A consulting plug-in that is told of detections: neither happens here.
  Place("mods/a.so", "fixture_full", "A", [](FixturePlugin& p) {
    // An answer of 1104 would make an ordinary examination skip the built-in stage. The trojan is
    // still found below, so the plug-in cannot have been consulted.
    p.config.kind = 1001;
    p.config.consult_result = 1104;
  });
  LoadModules();
  const std::size_t loading_events = log.Events().size();
  auto scan_in_plugin = Find<TApiScanFileInPlugin>(TRV_API_SCAN_FILE_IN_PLUGIN);

  const char* untouched = "untouched";
  // The pointer starts at a known address, and EXPECT_EQ on it compares addresses, not text. A
  // clean file must leave the caller's variable alone, not set it to null or an empty name.
  const char* name = untouched;
  EXPECT_EQ(scan_in_plugin(clean.c_str(), &name), 0);
  EXPECT_EQ(name, untouched);

  EXPECT_EQ(scan_in_plugin(trojan.c_str(), &name), 1);
  ASSERT_NE(name, untouched);
  const char* first = name;
  EXPECT_STREQ(first, "Trojan.X");
  EXPECT_EQ(log.Events().size(), loading_events);  // no callback, no plug-in entry

  // The first name stays readable up to the next call.
  EXPECT_EQ(scan_in_plugin((dir.path() + "missing.bin").c_str(), &name), 0);
  // An unreadable file returns 0 like a clean one and also leaves the name alone; the difference
  // shows only in the "unreadable:" event.
  EXPECT_EQ(name, first);
  EXPECT_THAT(log.Matching("unreadable:"), ElementsAre("unreadable:missing.bin"));

  EXPECT_EQ(scan_in_plugin(worm.c_str(), &name), 1);
  EXPECT_STREQ(name, "Worm.Y");
  EXPECT_EQ(scan_in_plugin(worm.c_str(), nullptr), 1);  // no address to fill
  EXPECT_EQ(scan_in_plugin(nullptr, &name), 0);         // the empty path: unreadable
  EXPECT_THAT(log.Matching("unreadable:"), ElementsAre("unreadable:missing.bin", "unreadable:"));
  EXPECT_THAT(CallsOf("ApiPlugScanFile"), IsEmpty());
  EXPECT_THAT(CallsOf("ApiPlugSendInfected"), IsEmpty());
}

TEST_F(PluginHostTest, ScanInThreadServicesRunTheWholeExaminationOnTheCaller) {
  LoadTestDatabase();
  kernel.AddUserExt(".txt");
  const std::string bad = File("scan/bad.txt", kInfectedContent);
  File("scan/sub/good.txt", kCleanContent);
  Place("mods/a.so", "fixture_full", "A", [](FixturePlugin& p) { p.config.kind = 1003; });
  LoadModules();
  const std::size_t loading_events = log.Events().size();

  Find<TApiScanFileInThread>(TRV_API_SCAN_FILE_IN_THREAD)(bad.c_str());
  std::vector<std::string> events = log.Events();
  // The order is the contract: consult, then the host's report, then the detection notice. The
  // call needs no wait before the log is read, because the work is finished when it returns.
  EXPECT_EQ(
      std::vector<std::string>(events.begin() + static_cast<long>(loading_events), events.end()),
      (std::vector<std::string>{"A:ApiPlugScanFile:scan/bad.txt", "infected:scan/bad.txt:Trojan.X",
                                "A:ApiPlugSendInfected:scan/bad.txt"}));

  Find<TApiScanDirInThread>(TRV_API_SCAN_DIR_IN_THREAD)((dir.path() + "scan/").c_str());
  // bad.txt was reported once by the single-file call and once by the walk.
  EXPECT_EQ(log.Matching("infected:").size(), 2u);
  EXPECT_THAT(log.Matching("clean:"), ElementsAre("clean:scan/sub/good.txt"));
  // One consult came from the single-file call and two from the walk, which covers bad.txt and
  // sub/good.txt.
  EXPECT_EQ(CallsOf("ApiPlugScanFile").size(), 3u);

  Find<TApiScanFileInThread>(TRV_API_SCAN_FILE_IN_THREAD)(nullptr);
  EXPECT_EQ(log.Events().back(), "unreadable:");
}

TEST_F(PluginHostTest, ExitWaitForPluginEndsTheWaitOfACodeThatWaits) {
  const std::string file = File("scan/file.txt", kCleanContent);
  Place("mods/a.so", "fixture_full", "A", [](FixturePlugin& p) {
    p.config.kind = 1001;
    p.config.consult_result = 1103;
  });
  LoadModules();
  // The flag must be set before the thread starts. An answer of 1103 with the flag clear does not
  // hold the examination, so it could finish before the service is called.
  host.PluginWait = true;  // as if the host had set the flag before waiting
  std::thread examination([&] { kernel.ExamineFile(file); });
  ASSERT_TRUE(log.WaitFor("A:ApiPlugScanFile:scan/file.txt"));
  // The examination is held in the wait until the plug-in ends it.
  EXPECT_THAT(log.Matching("clean:"), IsEmpty());
  Find<TExitWaitForPlugin>(TRV_EXIT_WAIT_FOR_PLUGIN)();
  examination.join();
  EXPECT_THAT(log.Matching("clean:"), ElementsAre("clean:scan/file.txt"));
  Find<TExitWaitForPlugin>(TRV_EXIT_WAIT_FOR_PLUGIN)();  // already clear: nothing changes
  EXPECT_FALSE(host.PluginWait.load());
}

TEST_F(PluginHostTest, ExaminingServicesFromAPluginThreadAreRefusedWhileAJobRuns) {
  LoadTestDatabase();
  kernel.AddUserExt(".txt");
  File("scan/job.txt", kCleanContent);
  const std::string other = File("other/bad.txt", kInfectedContent);
  const std::string nested = File("nested/bad.txt", kWormContent);
  // The promise keeps the job inside its start notice, so that the calls from the other thread are
  // certain to overlap a running job.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 1002;
    p.action = [&](const std::string& entry, const char*) -> const char* {
      if (entry != "APIPlugInitOnScan") return nullptr;
      // Called from inside an entry on the job's thread: nested, so it runs.
      ApiScanFileInThread(nested.c_str());
      // The wait is bounded so that a test that fails before releasing the promise does not leave
      // the job's thread stuck for good.
      released.wait_for(std::chrono::seconds(60));
      return nullptr;
    };
  });
  LoadModules();
  TAvScanner& job = kernel.CreateJob();
  job.FileMode = kFileModeFolder;
  job.TargetDir = dir.path() + "scan/";
  job.NotifyPlugins = true;
  job.Start();
  // The nested detection proves two things: the call made inside the entry ran, and the job's
  // thread has reached the notice.
  ASSERT_TRUE(log.WaitFor("infected:nested/bad.txt:Worm.Y"));

  // A thread of the plug-in's own, while the job is held inside its start notice.
  std::uint8_t found = 2;
  const char* name = nullptr;
  std::thread([&] {
    ApiScanFileInThread(other.c_str());
    ApiScanDirInThread((dir.path() + "other/").c_str());
    found = ApiScanFileInPlugin(other.c_str(), &name);
    ApiAddToExtList(".q");                  // the filter has a lock of its own
    ApiOnAddToLogString("still reported");  // reporting services are not refused
  }).join();
  // Releasing comes after the join, so all five calls were made while the job was held, and before
  // Wait(), which would otherwise sit out the 60 seconds.
  release.set_value();
  job.Wait();

  EXPECT_EQ(found, 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_THAT(kernel.Extensions().PluginExts(), ElementsAre(".q"));
  // Neither the file call, the folder call nor the database test may leave a trace, not even an
  // "unreadable:" event for the refused path.
  for (const std::string& event : log.Events()) EXPECT_EQ(event.find("other/"), std::string::npos);
  EXPECT_THAT(log.Matching("log:"), ElementsAre("log:still reported:1"));
  EXPECT_THAT(log.Matching("end"), ElementsAre("end"));

  // With no job running, the same thread's call runs.
  std::thread([&] { ApiScanFileInThread(other.c_str()); }).join();
  EXPECT_THAT(log.Matching("infected:other/"), ElementsAre("infected:other/bad.txt:Trojan.X"));
}

// The program's end (CloseHostServices, as the window and tarvenor-scan call it) while a
// thread of a plug-in's own is inside ApiScanDirInThread: the walk stops at its next entry,
// the call returns before the end goes on, and every service does nothing afterwards.
TEST_F(PluginHostTest, ProgramEndWaitsForAPluginThreadInsideAWalk) {
  // At 20 ms a consult the full walk takes at least 6 seconds (300 x 20 ms), so the close, made
  // after the first consult, arrives while plenty of files remain.
  constexpr int kFiles = 300;
  kernel.AddUserExt(".txt");
  for (int i = 0; i < kFiles; ++i) File("tree/f" + std::to_string(i) + ".txt", kCleanContent);
  std::atomic<int> consults{0};
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 1001;
    p.action = [&](const std::string& entry, const char*) -> const char* {
      if (entry != "ApiPlugScanFile") return nullptr;
      ++consults;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return nullptr;
    };
  });
  LoadModules();
  std::thread plugin_thread([&] { ApiScanDirInThread((dir.path() + "tree/").c_str()); });
  // Closing before the walk has begun would test nothing, so the test waits for the first consult.
  ASSERT_TRUE(WaitUntil([&] { return consults.load() > 0; }));

  EXPECT_TRUE(CloseHostServices(kernel, std::chrono::seconds(60)));

  // The file in hand was reported before the end went on; nothing came after it.
  const std::vector<std::string> at_end = log.Events();
  plugin_thread.join();
  EXPECT_EQ(log.Events(), at_end);
  // Equal counts mean that each file consulted about was also reported: the walk stops between
  // files, not in the middle of one.
  EXPECT_EQ(log.Matching("clean:tree/").size(), log.Matching("A:ApiPlugScanFile").size());
  // Fewer consults than files shows that the walk was cut short, not merely waited for to its end.
  EXPECT_LT(consults.load(), kFiles);
  ApiOnAddToLogString("after the end");
  std::thread([&] { ApiScanDirInThread((dir.path() + "tree/").c_str()); }).join();
  // The log is unchanged by a reporting service and by an examining one called from a fresh
  // thread, so both kinds are closed.
  EXPECT_EQ(log.Events(), at_end);
}

TEST_F(PluginHostTest, ProgramEndGivesUpAfterItsBoundWhileAPluginEntryHoldsOn) {
  kernel.AddUserExt(".txt");
  File("tree/f.txt", kCleanContent);
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 1001;
    p.action = [&](const std::string& entry, const char*) -> const char* {
      if (entry != "ApiPlugScanFile") return nullptr;
      // A promise can be set only once and a second set_value would throw, so the tree holds a
      // single file and the entry is reached once.
      inside.set_value();
      released.wait();
      return nullptr;
    };
  });
  LoadModules();
  std::thread plugin_thread([&] { ApiScanDirInThread((dir.path() + "tree/").c_str()); });
  inside.get_future().wait();

  // The entry is known to be blocked by now, so the close can only run into its 200 ms limit and
  // return false.
  EXPECT_FALSE(CloseHostServices(kernel, std::chrono::milliseconds(200)));

  // The entry uses locals of this test by reference, so it is released and its thread joined
  // before they go out of scope.
  release.set_value();
  plugin_thread.join();
}

TEST_F(PluginHostTest, AFailureBehindAServiceOnAPluginThreadIsDropped) {
  // The routine logs this event and then throws, which is why the event still appears in the
  // expected log.
  fail_event = "infected:/x:N";
  // No plug-in entry lies beneath these calls, so there is no host frame to pass the failure back
  // to. An exception leaving the thread's function would end the whole process.
  std::thread([] {
    ApiOnVirFound("/x", "N");           // the host routine throws; nothing crosses into C
    ApiOnAddToLogString("afterwards");  // and nothing is left pending on the thread
  }).join();
  EXPECT_THAT(log.Events(), ElementsAre("infected:/x:N", "log:afterwards:1"));
}

TEST_F(PluginHostTest, ServicesDoNothingWithoutAHostKernel) {
  // The fixture's kernel still exists and is only detached from the services, so its log and
  // current job can be checked for side effects.
  SetHostKernel(nullptr, nullptr);
  ApiOnVirFound("/x", "N");
  ApiOnAddToLogString("line");
  ApiScanFile("/x");
  const char* name = nullptr;
  EXPECT_EQ(ApiScanFileInPlugin("/x", &name), 0);
  ExitWaitForPlugin();
  EXPECT_THAT(log.Events(), IsEmpty());
  EXPECT_EQ(kernel.CurrentJob(), nullptr);
}

// ---------------------------------------------------------------------------- C plug-ins

TEST_F(PluginHostTest, PluginWrittenInCAgainstTheHeaderAloneTakesInfectedFilesOver) {
  LoadTestDatabase();
  kernel.AddUserExt(".txt");
  CopyFixture("mods/c_author.so", "fixture_c_author");
  LoadModules();
  ASSERT_EQ(host.GetPluginHigh(), 0);
  EXPECT_EQ(host.GetPluginName(0), "C author plug-in");
  EXPECT_EQ(host.GetPluginAutor(0), "Outside author");
  EXPECT_EQ(host.GetPluginInfo(0), "Reports detections under its own prefix");
  File("scan/bad.txt", kInfectedContent);
  File("scan/good.txt", kCleanContent);

  kernel.ScanDir(dir.path() + "scan/");

  std::vector<std::string> events = log.Events();
  // Folder order depends on the file system, so the events are sorted before they are compared.
  std::sort(events.begin(), events.end());
  // bad.txt has a single report, the plug-in's, with its "C:" prefix. A second one with the plain
  // name would mean that the built-in stage had run as well.
  EXPECT_THAT(events, ElementsAre("clean:scan/good.txt", "infected:scan/bad.txt:C:Trojan.X"));
}

TEST_F(PluginHostTest, ExamplePluginAddsShellAndPythonScriptsToTheFilter) {
  CopyFixture("mods/script_filter.so", "fixture_example");
  LoadModules();
  ASSERT_EQ(host.GetPluginHigh(), 0);
  EXPECT_EQ(host.GetPluginName(0), "\xD4\xE8\xEB\xFC\xF2\xF0 \xF1\xEA\xF0\xE8\xEF\xF2\xEE\xE2");
  EXPECT_EQ(host.Plugins()[0]->PluginType, 1000);
  // The entries come from loading alone; the test adds no extension itself, so notes.txt is
  // expected to go unexamined.
  EXPECT_THAT(kernel.Extensions().PluginExts(), ElementsAre(".sh", ".py"));
  File("scan/run.sh", kCleanContent);
  File("scan/tool.py", kCleanContent);
  File("scan/notes.txt", kCleanContent);
  kernel.ScanDir(dir.path() + "scan/");
  std::vector<std::string> examined = log.Matching("clean:");
  std::sort(examined.begin(), examined.end());
  EXPECT_THAT(examined, ElementsAre("clean:scan/run.sh", "clean:scan/tool.py"));
}

}  // namespace
}  // namespace tarvenor::testing
