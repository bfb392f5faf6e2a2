#pragma once
// Shared set-up of the plug-in host tests: a kernel with recording callbacks, a plug-in host
// installed on it and set as the services' host, and configured copies of fixture plug-ins.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/fixture_config.h"
#include "kernel/kernel.h"
#include "plugins/host_services.h"
#include "plugins/plugin_host.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::testing {

// Everything the kernel reported and every fixture entry called, in order, from any thread.
// Paths under the test's folder are written relative to it.
//   kernel:  "clean:P", "infected:P:NAME", "unreadable:P", "end", "log:TEXT:ICON", "start"
//   plug-in: "TAG:ENTRY" or "TAG:ENTRY:ARGUMENT"
class EventLog {
 public:
  explicit EventLog(std::string root) : root_(std::move(root)) {}
  void Add(const std::string& event);
  std::vector<std::string> Events() const;
  // Events that begin with prefix, in order.
  std::vector<std::string> Matching(const std::string& prefix) const;
  // Waits (up to a generous bound) until event has been recorded.
  bool WaitFor(const std::string& event) const;
  std::string Relative(const std::string& text) const;

 private:
  std::string root_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// One copy of a fixture plug-in, opened by the test itself so that it can be configured
// before the host loads it.
struct FixturePlugin {
  FixturePlugin() = default;
  FixturePlugin(const FixturePlugin&) = delete;
  FixturePlugin& operator=(const FixturePlugin&) = delete;
  ~FixturePlugin();
  // Hands config (with the recording hook) to the library; call again after changing it.
  void Apply();
  // The test's own reference to the library; closing it leaves only the host's.
  void Close();

  std::string tag;
  std::string path;
  FixtureConfig config;
  // Runs inside each entry after it was recorded; may call services or throw. For the
  // hand-over entries a non-null result replaces the configured path.
  std::function<const char*(const std::string& entry, const char* argument)> action;
  EventLog* log = nullptr;
  void* handle = nullptr;
};

// Members are public: the table-driven cases set up failures through them.
class PluginHostTest : public ::testing::Test {
 public:
  PluginHostTest();
  ~PluginHostTest() override;

  // Copies the fixture library variant (for instance "fixture_full") to relative under the
  // test folder, opens and configures it; setup may change the configuration first.
  FixturePlugin& Place(const std::string& relative, const std::string& variant,
                       const std::string& tag,
                       const std::function<void(FixturePlugin&)>& setup = {});
  // Copies a fixture variant without opening it.
  std::string CopyFixture(const std::string& relative, const std::string& variant);
  // Loads the tree under "mods/".
  void LoadModules() { host.LoadPlugins(ModulesDir()); }
  std::string ModulesDir() const { return dir.path() + "mods/"; }

  // A database of one byte-pattern record: files holding "EVIL" are "Trojan.X", files
  // holding "WORM" are "Worm.Y".
  void LoadTestDatabase();
  // Waits for every job of the kernel to end.
  void WaitForJobs();

  // Writes a file under the test folder; returns its full path.
  std::string File(const std::string& relative, const std::string& content) {
    return dir.Write(relative, content);
  }
  // The tags of the plug-ins whose entry was called, in call order.
  std::vector<std::string> CallsOf(const std::string& entry) const;
  // The tags of the listed plug-ins in list order.
  std::vector<std::string> ListedTags() const;

  TempDir dir;
  EventLog log{dir.path()};
  // A kernel event (as recorded, e.g. "log:x:1") whose host routine throws after recording.
  std::string fail_event;
  Kernel kernel;
  PluginHost host{kernel};
  std::deque<FixturePlugin> fixtures;
};

// Whether the library at path is still loaded in this process.
bool IsLoaded(const std::string& path);

// The text of a test file that the test database finds, or does not.
inline constexpr const char* kInfectedContent = "xxEVILxx";
inline constexpr const char* kWormContent = "..WORM..";
inline constexpr const char* kCleanContent = "nothing here";

}  // namespace tarvenor::testing
