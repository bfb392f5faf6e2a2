// The exported host services. Every one is a C entry reached from plug-in code, so nothing
// is allowed to leave it as a C++ exception: failures are handed back to the host (see
// plugin_call.h) or dropped.

#include "plugins/host_services.h"

#include <mutex>
#include <string>
#include <type_traits>

#include "kernel/kernel.h"
#include "kernel/scan_job.h"
#include "plugins/plugin_call.h"
#include "plugins/plugin_host.h"
#include "tarvenor/plugin_api.h"

namespace tarvenor {
namespace {

static_assert(std::is_same_v<decltype(&ApiOnVirFound), TApiOnVirFound>);
static_assert(std::is_same_v<decltype(&ApiOnAddToLogString), TApiOnAddToLogString>);
static_assert(std::is_same_v<decltype(&ApiAddToExtList), TApiAddToExtList>);
static_assert(std::is_same_v<decltype(&ApiScanFile), TApiScanFile>);
static_assert(std::is_same_v<decltype(&ApiScanDir), TApiScanDir>);
static_assert(std::is_same_v<decltype(&ApiOnScanStart), TApiOnScanStart>);
static_assert(std::is_same_v<decltype(&ApiScanFileInPlugin), TApiScanFileInPlugin>);
static_assert(std::is_same_v<decltype(&ExitWaitForPlugin), TExitWaitForPlugin>);
static_assert(std::is_same_v<decltype(&ApiScanDirInThread), TApiScanDirInThread>);
static_assert(std::is_same_v<decltype(&ApiScanFileInThread), TApiScanFileInThread>);
static_assert(std::is_same_v<decltype(&ApiOnReadError), TApiOnReadError>);

// The text a plug-in passed; a null address is an empty text.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Runs the body of a service on the host kernel and returns its result, or fallback when
// there is no kernel, when an earlier service failure in the same entry is still pending,
// or when the body failed (the failure is then handed back).
template <class Result, class Body>
Result Serve(Result fallback, Body&& body) noexcept {
  if (plugin_call::FailurePending()) return fallback;
  // Counted as under way from here, so the program's end waits for the call to return.
  const ServiceCall call;
  if (call.Host() == nullptr) return fallback;
  try {
    return body(*call.Host());
  } catch (...) {
    plugin_call::HandBack(std::current_exception());
    return fallback;
  }
}

template <class Body>
void Serve(Body&& body) noexcept {
  Serve(0, [&](Kernel& kernel) {
    body(kernel);
    return 0;
  });
}

// Admits a service that examines under the kernel's thread contract (kernel/kernel.h): work
// nested in a job's own or an entry the host called runs at once; from a thread of the
// plug-in's own it is foreign work. The plug-in list, which every examination reads, is filled
// without a lock, so foreign work is refused while plug-ins load as well.
class BesideJobs {
 public:
  explicit BesideJobs(Kernel& kernel) {
    if (plugin_call::InsideEntry() || JobOfThisThread() != nullptr) {
      admitted_ = true;
      return;
    }
    if (!kernel.BeginForeignWork()) return;
    const PluginHost* plugins = HostPlugins();
    if (plugins != nullptr && plugins->Loading()) {
      kernel.EndForeignWork();
      return;
    }
    admitted_ = true;
    foreign_ = &kernel;
  }
  ~BesideJobs() {
    if (foreign_ != nullptr) foreign_->EndForeignWork();
  }
  BesideJobs(const BesideJobs&) = delete;
  BesideJobs& operator=(const BesideJobs&) = delete;
  bool Refused() const { return !admitted_; }

 private:
  bool admitted_ = false;
  Kernel* foreign_ = nullptr;  // set when this call counts as foreign work
};

// The malware name most recently handed out by ApiScanFileInPlugin; its characters stay
// valid until the next call.
std::mutex g_last_vir_name_mutex;
std::string LastVirName;

// Runs a request that starts a job now, or holds it while plug-ins load: a job started then
// would read the plug-in list while it is still being filled.
template <class Request>
void StartOrHold(Kernel& kernel, Request request) {
  PluginHost* plugins = HostPlugins();
  if (plugins != nullptr && plugins->HoldWhileLoading([&kernel, request] { request(kernel); })) {
    return;
  }
  request(kernel);
}

void OnScanStart(Kernel& kernel) {
  if (kernel.Callbacks().OnScanStart) kernel.Callbacks().OnScanStart();
}

void StartJob(Kernel& kernel, std::uint8_t file_mode, const std::string& target) {
  TAvScanner& job = kernel.CreateJob();
  job.NotifyPlugins = true;
  job.FileMode = file_mode;
  if (file_mode == kFileModeFile) {
    job.TargetFile = target;
  } else {
    job.TargetDir = target;
  }
  if (kernel.Callbacks().OnScanStart) {
    OnScanStart(kernel);
  } else {
    // No host routine will start it: stopped, it is released once replaced.
    job.RequestStop();
  }
}

}  // namespace
}  // namespace tarvenor

using tarvenor::Kernel;
using tarvenor::Serve;
using tarvenor::Text;

extern "C" {

void ApiOnVirFound(const char* file, const char* name) {
  Serve([&](Kernel& kernel) {
    const std::string path = Text(file), vir_name = Text(name);
    if (kernel.Callbacks().OnVirFound) kernel.Callbacks().OnVirFound(path, vir_name);
  });
}

void ApiOnReadError(const char* file) {
  Serve([&](Kernel& kernel) {
    const std::string path = Text(file);
    if (kernel.Callbacks().OnReadError) kernel.Callbacks().OnReadError(path, 1);
  });
}

void ApiOnAddToLogString(const char* text) {
  Serve([&](Kernel& kernel) {
    const std::string line = Text(text);
    if (kernel.Callbacks().OnAddToLogString) kernel.Callbacks().OnAddToLogString(line, 1);
  });
}

void ApiAddToExtList(const char* ext) {
  Serve([&](Kernel& kernel) { kernel.AddPluginExt(Text(ext)); });
}

void ApiOnScanStart(void) {
  Serve([&](Kernel& kernel) { tarvenor::StartOrHold(kernel, tarvenor::OnScanStart); });
}

void ApiScanFile(const char* file) {
  if (file == nullptr) return;
  Serve([&](Kernel& kernel) {
    tarvenor::StartOrHold(kernel, [path = std::string(file)](Kernel& k) {
      tarvenor::StartJob(k, tarvenor::kFileModeFile, path);
    });
  });
}

void ApiScanDir(const char* folder) {
  if (folder == nullptr) return;
  Serve([&](Kernel& kernel) {
    tarvenor::StartOrHold(kernel, [dir = std::string(folder)](Kernel& k) {
      tarvenor::StartJob(k, tarvenor::kFileModeFolder, dir);
    });
  });
}

// The examinations a plug-in asks for count toward the nesting depth, which ends runaway
// recursion; a path already under examination is admitted (see ChainLink::Requested).
void ApiScanFileInThread(const char* file) {
  Serve([&](Kernel& kernel) {
    const tarvenor::BesideJobs admission(kernel);
    if (admission.Refused()) return;
    const std::string path = Text(file);
    const auto link = tarvenor::plugin_call::ChainLink::Requested(path);
    if (link.Refused()) return;
    kernel.ExamineFile(path);
  });
}

void ApiScanDirInThread(const char* folder) {
  Serve([&](Kernel& kernel) {
    const tarvenor::BesideJobs admission(kernel);
    if (admission.Refused()) return;
    const std::string dir = Text(folder);
    const auto link = tarvenor::plugin_call::ChainLink::Requested(dir);
    if (link.Refused()) return;
    kernel.ScanDir(dir);
  });
}

std::uint8_t ApiScanFileInPlugin(const char* file, const char** vir_name) {
  return Serve(std::uint8_t{0}, [&](Kernel& kernel) -> std::uint8_t {
    const tarvenor::BesideJobs admission(kernel);
    if (admission.Refused()) return 0;
    const std::string name = kernel.GetFileVirName(Text(file));
    if (name == "NONE") return 0;
    std::lock_guard<std::mutex> lock(tarvenor::g_last_vir_name_mutex);
    tarvenor::LastVirName = name;
    if (vir_name != nullptr) *vir_name = tarvenor::LastVirName.c_str();
    return 1;
  });
}

void ExitWaitForPlugin(void) {
  const tarvenor::ServiceCall call;
  if (call.Host() == nullptr) return;
  if (tarvenor::PluginHost* plugins = tarvenor::HostPlugins()) plugins->PluginWait.store(false);
}

}  // extern "C"
