// Plug-in loading and description, the consult stage, and the detection and job-start
// notices, driven through a real kernel and fixture plug-ins.

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "plugin_test_support.h"

namespace tarvenor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The plug-in files of folder's tree in the order the loader's walk meets them: readdir order,
// depth first (std::filesystem iterates in readdir order too).
void WalkOrder(const std::string& folder, std::vector<std::string>& out) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && !entry.is_symlink()) {
      WalkOrder(folder + name + "/", out);
    } else if (IsPluginFileName(name)) {
      out.push_back(folder + name);
    }
  }
}

// ---------------------------------------------------------------------------- loading

TEST_F(PluginHostTest, NoPluginFolderOrAnEmptyOneListsNothing) {
  host.LoadPlugins(dir.path() + "missing/");
  EXPECT_EQ(host.GetPluginHigh(), -1);
  dir.MakeDir("mods");
  LoadModules();
  EXPECT_EQ(host.GetPluginHigh(), -1);
  EXPECT_THROW(host.GetPluginName(0), std::out_of_range);
  EXPECT_THROW(host.GetPluginPath(-1), std::out_of_range);
  // With nothing loaded the plug-in steps are the no-plug-in case.
  EXPECT_TRUE(host.ConsultPlugins(File("scan/a.txt", kCleanContent)));
  EXPECT_FALSE(host.HasConsultingPlugins());
}

TEST(PluginFileName, DllAndSoInAnyCase) {
  struct Case {
    const char* name;
    bool plugin;
  } cases[] = {{"a.dll", true}, {"B.DLL", true},      {"c.Dll", true},         {"d.so", true},
               {"e.SO", true},  {"f.dll.bak", false}, {"g.txt", false},        {"dll", false},
               {"so", false},   {"libx.so.1", false}, {"dir.dll/file", false}, {".so", true}};
  for (const Case& c : cases) EXPECT_EQ(IsPluginFileName(c.name), c.plugin) << c.name;
}

TEST_F(PluginHostTest, LoadsEveryPluginFileOfTheTreeInWalkOrder) {
  Place("mods/a.dll", "fixture_full", "A");
  Place("mods/B.DLL", "fixture_full", "B");
  Place("mods/sub/c.Dll", "fixture_full", "C");
  Place("mods/d.so", "fixture_full", "D");
  // Not plug-in files by name, though they are loadable plug-ins: never loaded.
  const std::string notes = CopyFixture("mods/notes.txt", "fixture_full");
  const std::string backup = CopyFixture("mods/sub/e.dll.bak", "fixture_full");

  LoadModules();

  std::vector<std::string> expected;
  WalkOrder(ModulesDir(), expected);
  ASSERT_EQ(expected.size(), 4u);
  ASSERT_EQ(host.GetPluginHigh(), 3);
  for (std::int32_t i = 0; i <= host.GetPluginHigh(); ++i) {
    EXPECT_EQ(host.GetPluginPath(i), expected[static_cast<std::size_t>(i)]);
  }
  EXPECT_FALSE(IsLoaded(notes));
  EXPECT_FALSE(IsLoaded(backup));
  // Each was handed a host handle on which all eleven services are found.
  EXPECT_EQ(log.Matching("A:InitApiPlug"), std::vector<std::string>{"A:InitApiPlug:11"});
  EXPECT_EQ(CallsOf("InitApiPlug").size(), 4u);
}

TEST_F(PluginHostTest, PluginsFarDeeperThanTheDescriptorLimitAreLoaded) {
  // mods/ holds two folders: down the first, met first, 200 folders and a plug-in at the
  // bottom; in the second, met after coming back up, another plug-in. The process may open
  // only a few descriptors more than it has now, far fewer than the depth.
  dir.MakeDir("mods/one");
  dir.MakeDir("mods/two");
  std::vector<std::string> order;
  for (const auto& entry : std::filesystem::directory_iterator(ModulesDir())) {
    order.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(order.size(), 2u);
  std::string deep = "mods/" + order[0] + "/";
  for (int level = 0; level < 200; ++level) deep += "d/";
  const std::string bottom = Place(deep + "bottom.so", "fixture_full", "Bottom").path;
  const std::string after = Place("mods/" + order[1] + "/after.so", "fixture_full", "After").path;

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  limit.rlim_cur = static_cast<rlim_t>(open_now) + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  LoadModules();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  std::vector<std::string> listed;
  for (std::int32_t i = 0; i <= host.GetPluginHigh(); ++i) listed.push_back(host.GetPluginPath(i));
  EXPECT_THAT(listed, UnorderedElementsAre(bottom, after));
}

TEST_F(PluginHostTest, LoadingAsksTheEntriesInOrderAndKeepsTheDescriptionAddress) {
  static char info[] = "first description";
  Place("mods/p.so", "fixture_full", "P", [](FixturePlugin& p) {
    p.config.author = "Someone";
    p.config.info = info;
    p.config.kind = 1003;
  });
  LoadModules();

  EXPECT_THAT(log.Events(),
              ElementsAre("P:ApiPluginGetName", "P:ApiPluginGetAutor", "P:ApiPluginGetInfo",
                          "P:ApiPluginGetType", "P:InitApiPlug:11"));
  ASSERT_EQ(host.GetPluginHigh(), 0);
  const TApiPlugin& plugin = *host.Plugins()[0];
  EXPECT_EQ(host.GetPluginName(0), "P");
  EXPECT_EQ(host.GetPluginAutor(0), "Someone");
  EXPECT_EQ(host.GetPluginPath(0), ModulesDir() + "p.so");
  EXPECT_EQ(plugin.PluginType, 1003);
  EXPECT_NE(plugin.PluginHandle, nullptr);
  EXPECT_NE(plugin.ApiPlugScanFile, nullptr);
  EXPECT_NE(plugin.ApiPlugGetScanDir, nullptr);
  EXPECT_NE(plugin.ApiPlugGetScanFile, nullptr);
  EXPECT_NE(plugin.ApiPlugSendInfected, nullptr);
  EXPECT_NE(plugin.APIPlugInitOnScan, nullptr);
  EXPECT_EQ(plugin.ApiPlugMessage, nullptr);  // not exported by the fixture
  EXPECT_EQ(plugin.ApiPlugScanDir, nullptr);
  EXPECT_TRUE(host.HasConsultingPlugins());

  // The description is read from the plug-in when asked for, not copied at load.
  EXPECT_EQ(host.GetPluginInfo(0), "first description");
  std::copy_n("later  text", 11, info);
  EXPECT_EQ(host.GetPluginInfo(0), "later  textiption");

  // The listed library stays loaded with the test's own reference gone.
  fixtures.front().Close();
  EXPECT_TRUE(IsLoaded(ModulesDir() + "p.so"));
}

TEST_F(PluginHostTest, NamesAndAuthorsAreCutTo255AndANullDescriptionIsEmpty) {
  const std::string long_name(300, 'n');
  const std::string exact_author(255, 'a');
  Place("mods/p.so", "fixture_full", "P", [&](FixturePlugin& p) {
    p.config.name = long_name.c_str();
    p.config.author = exact_author.c_str();
    p.config.info = nullptr;
  });
  LoadModules();
  ASSERT_EQ(host.GetPluginHigh(), 0);
  EXPECT_EQ(host.GetPluginName(0), long_name.substr(0, 255));
  EXPECT_EQ(host.GetPluginAutor(0), exact_author);
  EXPECT_EQ(host.GetPluginInfo(0), "");
}

TEST_F(PluginHostTest, AModuleWithoutOptionalEntriesIsListedAndTakesPartInNothing) {
  Place("mods/p.so", "fixture_no_optional", "P", [](FixturePlugin& p) { p.config.kind = 1001; });
  LoadModules();
  ASSERT_EQ(host.GetPluginHigh(), 0);
  EXPECT_FALSE(host.HasConsultingPlugins());
  kernel.AddUserExt(".txt");
  LoadTestDatabase();
  File("scan/bad.txt", kInfectedContent);
  kernel.ScanDir(dir.path() + "scan/");
  EXPECT_THAT(log.Matching("P:"),
              ElementsAre("P:ApiPluginGetName", "P:ApiPluginGetAutor", "P:ApiPluginGetInfo",
                          "P:ApiPluginGetType", "P:InitApiPlug:11"));
  EXPECT_THAT(log.Matching("infected:"), ElementsAre("infected:scan/bad.txt:Trojan.X"));
}

// A module that fails to load is passed over; the modules around it are still listed. The
// failed one is released when it failed before its InitApiPlug was called, and stays loaded
// once InitApiPlug ran (checked once the test's own reference is closed).
struct LoadFailureCase {
  const char* description;
  const char* variant;  // nullptr: a file that is no library at all
  std::function<void(PluginHostTest&, FixturePlugin&)> setup;
  std::vector<std::string> entries_called;  // entries of the bad module, in order
  bool stays_loaded = false;
};
void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.description; }

class LoadFailureTest : public PluginHostTest,
                        public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(LoadFailureTest, SkipsTheModuleAndReleasesItUnlessItsInitRan) {
  const LoadFailureCase& c = GetParam();
  Place("mods/good1.so", "fixture_full", "G1");
  Place("mods/sub/good2.dll", "fixture_full", "G2");
  std::string bad_path = dir.path() + "mods/bad.dll";
  if (c.variant == nullptr) {
    File("mods/bad.dll", "not a library");
  } else {
    Place("mods/bad.dll", c.variant, "X", [&](FixturePlugin& p) {
      if (c.setup) c.setup(*this, p);
    });
  }

  LoadModules();

  std::vector<std::string> listed = ListedTags();
  std::sort(listed.begin(), listed.end());
  EXPECT_THAT(listed, ElementsAre("G1", "G2"));
  std::vector<std::string> bad_calls;
  for (const std::string& event : log.Matching("X:")) bad_calls.push_back(event.substr(2));
  EXPECT_THAT(bad_calls, ElementsAreArray(c.entries_called));
  for (FixturePlugin& fixture : fixtures) fixture.Close();
  EXPECT_EQ(IsLoaded(bad_path), c.stays_loaded);
}

const std::vector<std::string> kAskedForEverything = {"ApiPluginGetName", "ApiPluginGetAutor",
                                                      "ApiPluginGetInfo", "ApiPluginGetType"};

std::vector<std::string> Plus(std::vector<std::string> calls, const std::string& more) {
  calls.push_back(more);
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LoadFailureTest,
    ::testing::Values(
        LoadFailureCase{"NotALibrary", nullptr, {}, {}},
        LoadFailureCase{"NoApiPluginGetInfo", "fixture_no_info", {}, {}},
        // The steps before the missing InitApiPlug have run.
        LoadFailureCase{"NoInitApiPlug", "fixture_no_init", {}, kAskedForEverything},
        LoadFailureCase{"NullName",
                        "fixture_full",
                        [](PluginHostTest&, FixturePlugin& p) { p.config.name = nullptr; },
                        {"ApiPluginGetName"}},
        LoadFailureCase{"NullAuthor",
                        "fixture_full",
                        [](PluginHostTest&, FixturePlugin& p) { p.config.author = nullptr; },
                        {"ApiPluginGetName", "ApiPluginGetAutor"}},
        LoadFailureCase{
            "NameThrows",
            "fixture_full",
            [](PluginHostTest&, FixturePlugin& p) { p.config.throw_in = "ApiPluginGetName"; },
            {"ApiPluginGetName"}},
        LoadFailureCase{
            "TypeThrows", "fixture_full",
            [](PluginHostTest&, FixturePlugin& p) { p.config.throw_in = "ApiPluginGetType"; },
            kAskedForEverything},
        LoadFailureCase{
            "InitApiPlugThrows", "fixture_full",
            [](PluginHostTest&, FixturePlugin& p) { p.config.throw_in = "InitApiPlug"; },
            Plus(kAskedForEverything, "InitApiPlug:11"), true},
        // A failure inside a host routine behind a service that InitApiPlug calls comes back
        // as a failure inside InitApiPlug.
        LoadFailureCase{"ServiceFailsInsideInitApiPlug", "fixture_full",
                        [](PluginHostTest& test, FixturePlugin& p) {
                          test.fail_event = "log:hello:1";
                          p.action = [](const std::string& entry, const char*) -> const char* {
                            if (entry == "InitApiPlug") ApiOnAddToLogString("hello");
                            return nullptr;
                          };
                        },
                        Plus(kAskedForEverything, "InitApiPlug:11"), true}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) {
      return std::string(info.param.description);
    });

TEST_F(PluginHostTest, ExtensionsAddedFromInitApiPlugApplyToLaterFolderScans) {
  Place("mods/xyz.so", "fixture_full", "P", [](FixturePlugin& p) { p.config.init_ext = ".xyz"; });
  LoadModules();
  EXPECT_THAT(kernel.Extensions().PluginExts(), ElementsAre(".xyz"));
  File("scan/a.xyz", kCleanContent);
  File("scan/b.txt", kCleanContent);
  File("scan/c.XYZ", kCleanContent);  // lower-cased before comparing
  kernel.ScanDir(dir.path() + "scan/");
  std::vector<std::string> examined = log.Matching("clean:");
  std::sort(examined.begin(), examined.end());
  EXPECT_THAT(examined, ElementsAre("clean:scan/a.xyz", "clean:scan/c.XYZ"));
}

// Scan jobs asked for while plug-ins load (here from the first InitApiPlug, with 60 more
// plug-ins to come) start only once the list is complete, in the order asked for: each job
// tells all 61 kind-1002 plug-ins that it starts.
TEST_F(PluginHostTest, ScansAskedForWhileLoadingStartOnceTheListIsComplete) {
  constexpr int kPlugins = 61;
  kernel.AddUserExt(".txt");
  const std::string file = File("scan/one.txt", kCleanContent);
  const std::string folder = dir.path() + "scan/";
  std::atomic<int> inits{0};
  for (int i = 0; i < kPlugins; ++i) {
    Place("mods/p" + std::to_string(100 + i) + ".so", "fixture_full", "P", [&](FixturePlugin& p) {
      p.config.kind = 1002;
      p.action = [&](const std::string& entry, const char*) -> const char* {
        // Whichever module the walk meets first asks for the scans.
        if (entry != "InitApiPlug" || inits.fetch_add(1) != 0) return nullptr;
        ApiScanDir(folder.c_str());
        ApiScanFile(file.c_str());
        ApiOnScanStart();  // the last prepared job, already shown: the host starts nothing
        return nullptr;
      };
    });
  }
  // The host shows and starts the job it is handed and lets it run to its end.
  KernelCallbacks callbacks = kernel.Callbacks();
  callbacks.OnScanStart = [&] {
    TAvScanner* job = kernel.CurrentJob();
    if (job->Started()) {
      log.Add("start:again");
      return;
    }
    log.Add("start:" + (job->FileMode == kFileModeFolder ? job->TargetDir : job->TargetFile));
    job->Start();
    job->Wait();
  };
  kernel.SetKernelCallbacks(callbacks);

  LoadModules();

  ASSERT_EQ(host.GetPluginHigh(), kPlugins - 1);
  std::vector<std::string> expected;
  for (const char* target : {"scan/", "scan/one.txt"}) {
    expected.push_back(std::string("start:") + target);
    for (int i = 0; i < kPlugins; ++i) expected.push_back("P:APIPlugInitOnScan");
    expected.push_back("clean:scan/one.txt");
    expected.push_back("end");
  }
  expected.push_back("start:again");
  std::vector<std::string> events;
  for (const std::string& event : log.Events()) {
    if (event.rfind("P:", 0) != 0 || event == "P:APIPlugInitOnScan") events.push_back(event);
  }
  EXPECT_EQ(events, expected);
}

// ---------------------------------------------------------------------------- consult

struct ConsultCase {
  const char* description;
  std::vector<std::pair<std::int32_t, std::int32_t>> plugins;  // kind, answer; in list order
  std::vector<std::string> consulted;                          // tags, in order
  bool built_in_stage_runs;
};
void PrintTo(const ConsultCase& c, std::ostream* os) { *os << c.description; }

class ConsultTest : public PluginHostTest, public ::testing::WithParamInterface<ConsultCase> {};

TEST_P(ConsultTest, LastAnswerDecidesTheBuiltInStage) {
  const ConsultCase& c = GetParam();
  // The list order is the walk's order, so each plug-in is loaded on its own.
  for (std::size_t i = 0; i < c.plugins.size(); ++i) {
    const std::string tag(1, static_cast<char>('A' + i));
    Place("mods" + tag + "/" + tag + ".so", "fixture_full", tag, [&](FixturePlugin& p) {
      p.config.kind = c.plugins[i].first;
      p.config.consult_result = c.plugins[i].second;
    });
    host.LoadPlugins(dir.path() + "mods" + tag + "/");
  }
  LoadTestDatabase();
  const std::string file = File("scan/file.txt", kInfectedContent);

  EXPECT_EQ(host.ConsultPlugins(file), c.built_in_stage_runs);
  EXPECT_EQ(CallsOf("ApiPlugScanFile"), c.consulted);

  // Through the examination: the file's outcome is reported only when the stage runs.
  kernel.ExamineFile(file);
  std::vector<std::string> outcomes = log.Matching("infected:");
  if (c.built_in_stage_runs) {
    EXPECT_THAT(outcomes, ElementsAre("infected:scan/file.txt:Trojan.X"));
  } else {
    EXPECT_THAT(outcomes, IsEmpty());
    EXPECT_THAT(log.Matching("clean:"), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConsultTest,
    ::testing::Values(ConsultCase{"NoPlugins", {}, {}, true},
                      ConsultCase{"OnlyKind1002", {{1002, 1104}}, {}, true},
                      ConsultCase{"TakeOverThenZero", {{1001, 1104}, {1003, 0}}, {"A", "B"}, true},
                      ConsultCase{"ZeroThenTakeOver", {{1001, 0}, {1003, 1104}}, {"A", "B"}, false},
                      ConsultCase{"TakeOverThenKind1002", {{1001, 1104}, {1002, 0}}, {"A"}, false},
                      ConsultCase{"TakeOverThenKind5000", {{1003, 1104}, {5000, 0}}, {"A"}, false},
                      ConsultCase{"WaitOnly", {{1001, 1103}}, {"A"}, true},
                      ConsultCase{"UnknownCode", {{1001, 4242}}, {"A"}, true},
                      ConsultCase{"NegativeCode", {{1003, -1104}}, {"A"}, true}),
    [](const ::testing::TestParamInfo<ConsultCase>& info) {
      return std::string(info.param.description);
    });

TEST_F(PluginHostTest, HandedOverFileIsExaminedBeforeTheOuterFile) {
  LoadTestDatabase();
  const std::string outer = File("scan/outer.txt", kCleanContent);
  const std::string handed = File("elsewhere/handed.bin", kWormContent);
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 1001;
    p.config.consult_result = 1102;
    p.config.scan_file = handed.c_str();
  });
  LoadModules();

  kernel.ExamineFile(outer);

  // The handed-over file is consulted too; its own hand-over of itself is refused (it is
  // already under examination up the chain), so it is examined once.
  const std::vector<std::string> events = log.Events();
  ASSERT_EQ(events.size(), 5u + 7u);  // the five entries of loading, then the examination
  EXPECT_THAT(std::vector<std::string>(events.end() - 7, events.end()),
              ElementsAre("A:ApiPlugScanFile:scan/outer.txt", "A:ApiPlugGetScanFile",
                          "A:ApiPlugScanFile:elsewhere/handed.bin", "A:ApiPlugGetScanFile",
                          "infected:elsewhere/handed.bin:Worm.Y",
                          "A:ApiPlugSendInfected:elsewhere/handed.bin", "clean:scan/outer.txt"));
}

TEST_F(PluginHostTest, HandedOverFolderIsWalkedThroughTheFilterBeforeTheOuterFile) {
  LoadTestDatabase();
  kernel.AddUserExt(".txt");
  const std::string outer = File("scan/outer.txt", kInfectedContent);
  File("handed/one.txt", kWormContent);
  File("handed/sub/two.txt", kCleanContent);
  File("handed/three.bin", kInfectedContent);  // not on the filter
  const std::string handed = dir.path() + "handed/";
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 1003;
    p.config.consult_result = 1101;
    p.config.scan_dir = handed.c_str();
  });
  LoadModules();

  kernel.ExamineFile(outer);

  std::vector<std::string> outcomes;
  for (const std::string& event : log.Events()) {
    if (event.find(':') != std::string::npos && event.rfind("A:", 0) != 0) {
      outcomes.push_back(event);
    }
  }
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes.back(), "infected:scan/outer.txt:Trojan.X");
  std::vector<std::string> nested(outcomes.begin(), outcomes.end() - 1);
  std::sort(nested.begin(), nested.end());
  EXPECT_THAT(nested, ElementsAre("clean:handed/sub/two.txt", "infected:handed/one.txt:Worm.Y"));
  // Each file of the folder asked for the same folder again: refused, so walked once.
  EXPECT_EQ(CallsOf("ApiPlugGetScanDir").size(), 3u);
}

struct HandOverCase {
  const char* description;
  const char* variant;
  std::int32_t answer;
  bool null_text;
  std::vector<std::string> nested;  // kernel events before the outer file's outcome
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.description; }

class HandOverTest : public PluginHostTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverTest, MissingEntryOrNullText) {
  const HandOverCase& c = GetParam();
  const std::string outer = File("scan/outer.txt", kCleanContent);
  const std::string other = File("scan/other.txt", kCleanContent);
  const std::string folder = dir.path() + "scan/";
  Place("mods/a.so", c.variant, "A", [&](FixturePlugin& p) {
    p.config.kind = 1001;
    p.config.consult_result = c.answer;
    p.config.scan_file = c.null_text ? nullptr : other.c_str();
    p.config.scan_dir = c.null_text ? nullptr : folder.c_str();
  });
  LoadModules();
  kernel.ExamineFile(outer);
  std::vector<std::string> expected = c.nested;
  expected.push_back("clean:scan/outer.txt");
  std::vector<std::string> kernel_events;
  for (const std::string& event : log.Events()) {
    if (event.rfind("A:", 0) != 0) kernel_events.push_back(event);
  }
  EXPECT_EQ(kernel_events, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverTest,
    ::testing::Values(HandOverCase{"FileWithoutEntry", "fixture_no_hand_over", 1102, false, {}},
                      HandOverCase{"FolderWithoutEntry", "fixture_no_hand_over", 1101, false, {}},
                      // An empty file path is examined as it is, and cannot be read.
                      HandOverCase{"NullFilePath", "fixture_full", 1102, true, {"unreadable:"}},
                      HandOverCase{
                          "FilePath", "fixture_full", 1102, false, {"clean:scan/other.txt"}}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) {
      return std::string(info.param.description);
    });

TEST_F(PluginHostTest, NestedHandOversStopAt16) {
  std::vector<std::string> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back(File("chain/f" + std::to_string(100 + i) + ".txt", kCleanContent));
  }
  // Every file hands over the next one, so the chain would run to the end of the list.
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 1001;
    p.config.consult_result = 1102;
    p.action = [&files, current = std::string()](const std::string& entry,
                                                 const char* argument) mutable -> const char* {
      if (entry == "ApiPlugScanFile") current = argument;
      if (entry != "ApiPlugGetScanFile") return nullptr;
      auto at = std::find(files.begin(), files.end(), current);
      return (at + 1)->c_str();
    };
  });
  LoadModules();

  kernel.ExamineFile(files[0]);

  // f100 plus 16 nested hand-overs, innermost reported first.
  std::vector<std::string> expected;
  for (int i = 16; i >= 0; --i)
    expected.push_back("clean:chain/f" + std::to_string(100 + i) + ".txt");
  EXPECT_EQ(log.Matching("clean:"), expected);
}

// A failure inside the consult stage (a plug-in's entry throws, or a service it calls fails
// inside the host, or work handed over fails) ends the stage; the file is still examined.
struct ConsultFailureCase {
  const char* description;
  std::function<void(PluginHostTest&, FixturePlugin&)> setup_failing;
  std::vector<std::string> extra_events;  // kernel events besides the outer file's outcome
  std::vector<std::string> consulted = {"A", "B"};
};
void PrintTo(const ConsultFailureCase& c, std::ostream* os) { *os << c.description; }

class ConsultFailureTest : public PluginHostTest,
                           public ::testing::WithParamInterface<ConsultFailureCase> {};

TEST_P(ConsultFailureTest, EndsTheStageAndTheBuiltInStageRuns) {
  const ConsultFailureCase& c = GetParam();
  LoadTestDatabase();
  const std::string file = File("scan/file.txt", kInfectedContent);
  Place("modsA/a.so", "fixture_full", "A", [](FixturePlugin& p) {
    p.config.kind = 1001;
    p.config.consult_result = 1104;  // would skip the built-in stage
  });
  host.LoadPlugins(dir.path() + "modsA/");
  Place("modsB/b.so", "fixture_full", "B", [&](FixturePlugin& p) {
    p.config.kind = 1003;
    c.setup_failing(*this, p);
  });
  host.LoadPlugins(dir.path() + "modsB/");
  Place("modsC/c.so", "fixture_full", "C", [](FixturePlugin& p) { p.config.kind = 1001; });
  host.LoadPlugins(dir.path() + "modsC/");
  ASSERT_THAT(ListedTags(), ElementsAre("A", "B", "C"));

  kernel.ExamineFile(file);

  EXPECT_EQ(CallsOf("ApiPlugScanFile"), c.consulted);
  std::vector<std::string> kernel_events;
  for (const std::string& event : log.Events()) {
    if (event.size() > 2 && event[1] != ':') kernel_events.push_back(event);
  }
  std::vector<std::string> expected = c.extra_events;
  expected.push_back("infected:scan/file.txt:Trojan.X");
  EXPECT_EQ(kernel_events, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ConsultFailureTest,
    ::testing::Values(
        ConsultFailureCase{
            "EntryThrows",
            [](PluginHostTest&, FixturePlugin& p) { p.config.throw_in = "ApiPlugScanFile"; },
            {}},
        // The second service of the same entry does nothing once the first has failed.
        ConsultFailureCase{"ServiceFails",
                           [](PluginHostTest& test, FixturePlugin& p) {
                             test.fail_event = "log:from B:1";
                             p.action = [](const std::string& entry,
                                           const char* arg) -> const char* {
                               if (entry == "ApiPlugScanFile") {
                                 ApiOnAddToLogString("from B");
                                 ApiOnReadError(arg);
                               }
                               return nullptr;
                             };
                           },
                           {"log:from B:1"}},
        ConsultFailureCase{"HandedOverWorkFails",
                           [](PluginHostTest& test, FixturePlugin& p) {
                             static std::string handed;
                             handed = test.File("scan/handed.txt", kWormContent);
                             test.fail_event = "infected:scan/handed.txt:Worm.Y";
                             p.config.consult_result = 1102;
                             p.config.scan_file = handed.c_str();
                           },
                           {"infected:scan/handed.txt:Worm.Y"},
                           // The handed-over file has a consult stage of its own.
                           {"A", "B", "A", "B", "C"}}),
    [](const ::testing::TestParamInfo<ConsultFailureCase>& info) {
      return std::string(info.param.description);
    });

// ---------------------------------------------------------------------------- notices

TEST_F(PluginHostTest, DetectionNoticeReachesEveryKindOnceInListOrderAfterTheReport) {
  LoadTestDatabase();
  kernel.AddUserExt(".txt");
  const std::int32_t kinds[] = {1001, 1002, 1003, 5000};
  for (int i = 0; i < 4; ++i) {
    const std::string tag(1, static_cast<char>('A' + i));
    Place("mods/" + tag + ".so", "fixture_full", tag,
          [&](FixturePlugin& p) { p.config.kind = kinds[i]; });
  }
  LoadModules();
  const std::vector<std::string> order = ListedTags();
  File("scan/bad.txt", kInfectedContent);
  File("scan/good.txt", kCleanContent);

  kernel.ScanDir(dir.path() + "scan/");

  const std::vector<std::string> events = log.Events();
  auto report = std::find(events.begin(), events.end(), "infected:scan/bad.txt:Trojan.X");
  ASSERT_NE(report, events.end());
  std::vector<std::string> expected;
  for (const std::string& tag : order)
    expected.push_back(tag + ":ApiPlugSendInfected:scan/bad.txt");
  EXPECT_EQ(std::vector<std::string>(report + 1, report + 5), expected);
  EXPECT_EQ(CallsOf("ApiPlugSendInfected").size(), 4u);  // the clean file told no one
}

TEST_F(PluginHostTest, AFailingDetectionNoticeStopsTheNoticeButNotTheWalk) {
  LoadTestDatabase();
  kernel.AddUserExt(".txt");
  for (const char* tag : {"A", "B"}) Place(std::string("mods/") + tag + ".so", "fixture_full", tag);
  LoadModules();
  const std::vector<std::string> order = ListedTags();
  FixturePlugin& first = fixtures[order[0] == "A" ? 0 : 1];
  first.config.throw_in = "ApiPlugSendInfected";
  first.Apply();
  File("scan/a/bad.txt", kInfectedContent);
  File("scan/b/bad.txt", kWormContent);

  kernel.ScanDir(dir.path() + "scan/");

  EXPECT_EQ(log.Matching("infected:").size(), 2u);
  EXPECT_EQ(CallsOf("ApiPlugSendInfected"), std::vector<std::string>(2, order[0]));
}

TEST_F(PluginHostTest, ExaminationStartedInsideTheNoticeIsNestedSafely) {
  LoadTestDatabase();
  const std::string first = File("scan/first.txt", kInfectedContent);
  const std::string second = File("scan/second.txt", kWormContent);
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 5000;
    p.action = [&](const std::string& entry, const char* argument) -> const char* {
      if (entry == "ApiPlugSendInfected" && argument == first) {
        ApiScanFileInThread(second.c_str());
        // The plug-in cleans the file it is told of and examines it again: the file is
        // already under examination further out, and still examined.
        std::ofstream(first, std::ios::trunc) << kCleanContent;
        ApiScanFileInThread(argument);
      }
      return nullptr;
    };
  });
  LoadModules();

  kernel.ExamineFile(first);

  const std::vector<std::string> events = log.Events();
  ASSERT_EQ(events.size(), 5u + 5u);
  EXPECT_THAT(std::vector<std::string>(events.end() - 5, events.end()),
              ElementsAre("infected:scan/first.txt:Trojan.X",
                          "A:ApiPlugSendInfected:scan/first.txt", "infected:scan/second.txt:Worm.Y",
                          "A:ApiPlugSendInfected:scan/second.txt", "clean:scan/first.txt"));
}

// ApiScanFileInThread and ApiScanDirInThread count toward the nesting depth: a plug-in that
// examines the very file (or folder) it is consulted about, on every consult, stops there.
TEST_F(PluginHostTest, ExaminingFromTheConsultWhatIsConsultedStopsAtTheDepthLimit) {
  kernel.AddUserExt(".txt");
  const std::string file = File("loop/f.txt", kCleanContent);
  bool by_folder = false;
  Place("mods/a.so", "fixture_full", "A", [&](FixturePlugin& p) {
    p.config.kind = 1001;
    p.action = [&](const std::string& entry, const char*) -> const char* {
      if (entry != "ApiPlugScanFile") return nullptr;
      if (by_folder) {
        ApiScanDirInThread((dir.path() + "loop/").c_str());
      } else {
        ApiScanFileInThread(file.c_str());
      }
      return nullptr;
    };
  });
  LoadModules();

  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "ApiScanDirInThread" : "ApiScanFileInThread");
    by_folder = folder;
    const std::size_t before = log.Matching("clean:").size();

    kernel.ExamineFile(file);

    // The outer examination and 16 nested ones, each reporting the file once.
    EXPECT_EQ(log.Matching("clean:").size() - before, 17u);
  }
}

struct JobStartCase {
  const char* description;
  bool notify_plugins;
  bool expect_told;
};
void PrintTo(const JobStartCase& c, std::ostream* os) { *os << c.description; }

class JobStartTest : public PluginHostTest, public ::testing::WithParamInterface<JobStartCase> {};

TEST_P(JobStartTest, Kind1002ToldBeforeTheFirstFileOnlyWithNotifyPlugins) {
  const JobStartCase& c = GetParam();
  kernel.AddUserExt(".txt");
  File("scan/one.txt", kCleanContent);
  const std::int32_t kinds[] = {1002, 1001, 1002, 1003};
  for (int i = 0; i < 4; ++i) {
    const std::string tag(1, static_cast<char>('A' + i));
    Place("mods/" + tag + ".so", "fixture_full", tag,
          [&](FixturePlugin& p) { p.config.kind = kinds[i]; });
  }
  LoadModules();
  std::vector<std::string> told;
  for (const std::string& tag : ListedTags()) {
    if (tag == "A" || tag == "C") told.push_back(tag + ":APIPlugInitOnScan");
  }

  TAvScanner& job = kernel.CreateJob();
  job.FileMode = kFileModeFolder;
  job.TargetDir = dir.path() + "scan/";
  job.NotifyPlugins = c.notify_plugins;
  job.Start();
  job.Wait();

  std::vector<std::string> events;
  for (const std::string& event : log.Events()) {
    if (event.find("APIPlugInitOnScan") != std::string::npos || event.rfind("clean:", 0) == 0 ||
        event == "end") {
      events.push_back(event);
    }
  }
  std::vector<std::string> expected = c.expect_told ? told : std::vector<std::string>{};
  expected.push_back("clean:scan/one.txt");
  expected.push_back("end");
  EXPECT_EQ(events, expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, JobStartTest,
                         ::testing::Values(JobStartCase{"NotifyPlugins", true, true},
                                           JobStartCase{"Quiet", false, false}),
                         [](const ::testing::TestParamInfo<JobStartCase>& info) {
                           return std::string(info.param.description);
                         });

TEST_F(PluginHostTest, AFailingJobStartNoticeEndsTheJobWithoutItsEnd) {
  kernel.AddUserExt(".txt");
  File("scan/one.txt", kCleanContent);
  Place("mods/a.so", "fixture_full", "A", [](FixturePlugin& p) {
    p.config.kind = 1002;
    p.config.throw_in = "APIPlugInitOnScan";
  });
  LoadModules();

  TAvScanner& job = kernel.CreateJob();
  job.FileMode = kFileModeFolder;
  job.TargetDir = dir.path() + "scan/";
  job.NotifyPlugins = true;
  job.Start();
  job.Wait();

  EXPECT_EQ(log.Events().back(), "A:APIPlugInitOnScan");
  EXPECT_THAT(log.Matching("clean:"), IsEmpty());
  EXPECT_THAT(log.Matching("end"), IsEmpty());
  EXPECT_EQ(job.GetEndState(), EndState::Active);
  EXPECT_TRUE(job.RequestStop());  // the host can still close the scan itself
}

TEST_F(PluginHostTest, WaitForPluginReturnsOnceTheFlagIsCleared) {
  host.WaitForPlugin();  // clear: returns at once
  host.PluginWait = true;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    host.WaitForPlugin();
    returned = true;
  });
  EXPECT_FALSE(returned.load());
  ExitWaitForPlugin();
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(host.PluginWait.load());
}

}  // namespace
}  // namespace tarvenor::testing
