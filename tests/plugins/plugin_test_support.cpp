/*
 * Turns kernel callbacks and fixture plug-in calls into one ordered list of text events that tests
 * compare. The PluginHostTest constructor routes the kernel's callbacks into the log, while Place
 * copies a library, opens it and hooks its entries to RecordEntry, which logs into the same list.
 * Events can come from job threads, so the list is guarded by a mutex, and teardown waits for jobs
 * before the shared objects go.
 */
#include "plugin_test_support.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kernel/match/fingerprint.h"
#include "kernel/match/signature_db.h"

namespace tarvenor::testing {

namespace {

const char* RecordEntry(void* context, const char* entry, const char* argument) {
  auto* plugin = static_cast<FixturePlugin*>(context);
  std::string event = plugin->tag + ":" + entry;
  if (argument != nullptr) event += std::string(":") + argument;
  // Recorded before the action runs, so an action that throws still leaves its event in the log.
  plugin->log->Add(event);
  return plugin->action ? plugin->action(entry, argument) : nullptr;
}

}  // namespace

void EventLog::Add(const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Relative(event));
  }
  // Notified after the inner scope has released the mutex, so a woken waiter can take it at once.
  changed_.notify_all();
}

// Add calls this while holding mutex_, so it must not lock; it reads only root_. Each occurrence
// of the root is cut, not just a leading one: with root "/t/", "clean:/t/a" becomes "clean:a". The
// root must not be empty, or the loop would never end.
std::string EventLog::Relative(const std::string& text) const {
  std::string out = text;
  for (std::size_t at; (at = out.find(root_)) != std::string::npos;) out.erase(at, root_.size());
  return out;
}

std::vector<std::string> EventLog::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> EventLog::Matching(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& event : Events()) {
    if (event.rfind(prefix, 0) == 0) out.push_back(event);
  }
  return out;
}

bool EventLog::WaitFor(const std::string& event) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so an event recorded earlier returns true at once; a
  // timeout returns false. The event must be spelled with relative paths, as stored.
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  });
}

FixturePlugin::~FixturePlugin() { Close(); }

void FixturePlugin::Apply() {
  auto configure = reinterpret_cast<TFixtureConfigure>(dlsym(handle, "FixtureConfigure"));
  ASSERT_NE(configure, nullptr) << path;
  FixtureConfig settings = config;
  settings.on_entry = &RecordEntry;
  // The library calls back with this address, so the object must stay in place while its entries
  // can run.
  settings.context = this;
  configure(&settings);
}

void FixturePlugin::Close() {
  // The null check lets the destructor follow an explicit Close without closing twice.
  if (handle != nullptr) dlclose(handle);
  handle = nullptr;
}

PluginHostTest::PluginHostTest() {
  kernel.InitExtLists();
  auto report = [this](const std::string& event) {
    log.Add(event);
    // Compared in relative form, after logging, so the failing event is itself recorded. An empty
    // fail_event never throws.
    if (!fail_event.empty() && log.Relative(event) == fail_event) {
      throw std::runtime_error("host routine failed on " + fail_event);
    }
  };
  KernelCallbacks callbacks;
  callbacks.OnScanFile = [report](const std::string& path, int) { report("clean:" + path); };
  callbacks.OnVirFound = [report](const std::string& path, const std::string& name) {
    report("infected:" + path + ":" + name);
  };
  callbacks.OnReadError = [report](const std::string& path, int code) {
    // Any code other than 1 changes the event text, so a test expecting the plain form fails.
    report("unreadable:" + path + (code == 1 ? "" : ":bad code"));
  };
  callbacks.OnScanEnd = [report] { report("end"); };
  callbacks.OnAddToLogString = [report](const std::string& text, int icon) {
    report("log:" + text + ":" + std::to_string(icon));
  };
  callbacks.OnScanStart = [report] { report("start"); };
  kernel.SetKernelCallbacks(callbacks);
  host.InitPlugins();
  SetHostKernel(&kernel, &host);
}

PluginHostTest::~PluginHostTest() {
  // Must come first: a running job may still report into the log and members destroyed after this
  // body.
  WaitForJobs();
  SetHostKernel(nullptr, nullptr);
}

void PluginHostTest::WaitForJobs() {
  // Jobs are created only by this test's thread or by a job's thread, and every job ends.
  // A running job that is no longer CurrentJob cannot be waited for by name; yield until it
  // ends.
  while (kernel.AnyJobRunning()) {
    if (TAvScanner* job = kernel.CurrentJob()) job->Wait();
    std::this_thread::yield();
  }
}

std::string PluginHostTest::CopyFixture(const std::string& relative, const std::string& variant) {
  const std::string target = dir.path() + relative;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(std::string(TARVENOR_FIXTURE_DIR) + variant + ".so", target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

FixturePlugin& PluginHostTest::Place(const std::string& relative, const std::string& variant,
                                     const std::string& tag,
                                     const std::function<void(FixturePlugin&)>& setup) {
  // A deque keeps existing elements in place when it grows, so returned references and hook
  // contexts stay valid.
  FixturePlugin& plugin = fixtures.emplace_back();
  plugin.tag = tag;
  plugin.log = &log;
  plugin.path = CopyFixture(relative, variant);
  plugin.handle = dlopen(plugin.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(plugin.handle, nullptr) << dlerror();
  // Set before setup runs, so setup can override it; Apply then hands over the final
  // configuration.
  plugin.config.name = plugin.tag.c_str();
  if (setup) setup(plugin);
  plugin.Apply();
  return plugin;
}

void PluginHostTest::LoadTestDatabase() {
  const TSignatureRecord records[] = {
      TSignatureRecord::Make("Trojan.X", kSigKindHexPattern, BytesToHex("EVIL")),
      TSignatureRecord::Make("Worm.Y", kSigKindHexPattern, BytesToHex("WORM"))};
  std::string bytes;
  for (const TSignatureRecord& record : records) {
    bytes.append(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes);
  }
  dir.Write("db/main.av", bytes);
  kernel.LoadDataBase(dir.path() + "db/");
}

std::vector<std::string> PluginHostTest::CallsOf(const std::string& entry) const {
  std::vector<std::string> tags;
  const std::string marker = ":" + entry;
  for (const std::string& event : log.Events()) {
    const std::size_t at = event.find(marker);
    if (at == std::string::npos || event.rfind("log:", 0) == 0) continue;
    const std::size_t end = at + marker.size();
    // The entry must end here, so a longer name is not counted. For entry "Scan", "a:Scan:f" has
    // at 1 and end 6, where ':' yields tag "a"; "a:ScanAll" has 'A' there and is skipped.
    if (end == event.size() || event[end] == ':') tags.push_back(event.substr(0, at));
  }
  return tags;
}

std::vector<std::string> PluginHostTest::ListedTags() const {
  std::vector<std::string> tags;
  for (std::int32_t i = 0; i <= host.GetPluginHigh(); ++i) tags.push_back(host.GetPluginName(i));
  return tags;
}

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD only finds a library already loaded, but success adds a reference, which the
  // dlclose below gives back. A fixture's own open handle also counts as loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace tarvenor::testing
