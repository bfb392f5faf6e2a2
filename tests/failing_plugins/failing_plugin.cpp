// Fixture plug-ins that misbehave in every way a plug-in can short of crashing the process.
// One source, one variant per build (a compile definition picks it):
//   FP_THROW_AT_LOAD      ApiPluginGetName throws
//   FP_NULL_NAME          ApiPluginGetName returns null
//   FP_THROW_EVERYWHERE   kind 1001: every entry after loading throws (the consult answers
//                         1101, 1102 or throws in turn; the hand-over entries throw)
//   FP_THROW_ON_SCAN_START kind 1002: APIPlugInitOnScan throws
//   FP_NULL_TEXTS         kind 1001: null description, null hand-over paths
//   FP_HUGE_TEXTS         kind 1001: 100-KiB name, author, description, log line and path
//   FP_ABSURD_SERVICES    kind 1001: calls every host service with null and absurd arguments
//   FP_OWN_THREAD         kind 1001: calls the host services from a thread of its own, from
//                         its InitApiPlug on (while the host is still loading) and while scan
//                         jobs run; FixtureStopThread ends it
//   FP_OWN_FILE           kind 1001: hands back its own library file on every consult

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "tarvenor/plugin_api.h"

namespace {

void* host = nullptr;

template <class Service>
Service Find(const char* name) {
  return reinterpret_cast<Service>(dlsym(host, name));
}

[[maybe_unused]] const std::string& Huge() {
  static const std::string text(100 * 1024, 'H');
  return text;
}

// "/" and 100 KiB of one name: no file system has such a name.
[[maybe_unused]] const std::string& HugePath() {
  static const std::string text = "/" + std::string(100 * 1024, 'p');
  return text;
}

// The path of this library as the host loaded it.
const char* OwnFile() {
  static std::string path = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&OwnFile), &info);
    return std::string(info.dli_fname != nullptr ? info.dli_fname : "");
  }();
  return path.c_str();
}

[[noreturn, maybe_unused]] void Fail(const char* entry) { throw std::runtime_error(entry); }

#ifdef FP_ABSURD_SERVICES
// Every service, with null, empty, huge and nonsense arguments. Never a path of the scanned
// tree, so the tree's outcomes stay the test's to predict.
void CallEveryServiceAbsurdly() {
  const char* name = nullptr;
  const std::string control = "/nonexistent/\x01\x02\xff\n\r\t";
  Find<TApiOnVirFound>(TRV_API_ON_VIR_FOUND)(nullptr, nullptr);
  Find<TApiOnVirFound>(TRV_API_ON_VIR_FOUND)("", Huge().c_str());
  Find<TApiOnAddToLogString>(TRV_API_ON_ADD_TO_LOG_STRING)(nullptr);
  Find<TApiOnAddToLogString>(TRV_API_ON_ADD_TO_LOG_STRING)(Huge().c_str());
  Find<TApiAddToExtList>(TRV_API_ADD_TO_EXT_LIST)(nullptr);
  Find<TApiAddToExtList>(TRV_API_ADD_TO_EXT_LIST)(Huge().c_str());
  Find<TApiScanFile>(TRV_API_SCAN_FILE)(nullptr);
  Find<TApiScanFile>(TRV_API_SCAN_FILE)(control.c_str());
  Find<TApiScanDir>(TRV_API_SCAN_DIR)(nullptr);
  Find<TApiScanDir>(TRV_API_SCAN_DIR)(HugePath().c_str());
  Find<TApiOnScanStart>(TRV_API_ON_SCAN_START)();
  Find<TApiScanFileInPlugin>(TRV_API_SCAN_FILE_IN_PLUGIN)(nullptr, nullptr);
  Find<TApiScanFileInPlugin>(TRV_API_SCAN_FILE_IN_PLUGIN)(control.c_str(), &name);
  Find<TApiScanFileInPlugin>(TRV_API_SCAN_FILE_IN_PLUGIN)(HugePath().c_str(), nullptr);
  Find<TExitWaitForPlugin>(TRV_EXIT_WAIT_FOR_PLUGIN)();
  Find<TExitWaitForPlugin>(TRV_EXIT_WAIT_FOR_PLUGIN)();
  Find<TApiScanDirInThread>(TRV_API_SCAN_DIR_IN_THREAD)(nullptr);
  Find<TApiScanDirInThread>(TRV_API_SCAN_DIR_IN_THREAD)(control.c_str());
  Find<TApiScanDirInThread>(TRV_API_SCAN_DIR_IN_THREAD)(HugePath().c_str());
  Find<TApiScanFileInThread>(TRV_API_SCAN_FILE_IN_THREAD)(nullptr);
  Find<TApiScanFileInThread>(TRV_API_SCAN_FILE_IN_THREAD)(HugePath().c_str());
  Find<TApiOnReadError>(TRV_API_ON_READ_ERROR)(nullptr);
  Find<TApiOnReadError>(TRV_API_ON_READ_ERROR)(Huge().c_str());
}
std::atomic<bool> called_from_consult{false};
#endif

#ifdef FP_OWN_THREAD
std::atomic<bool> stop{false};
std::thread worker;

void Hammer() {
  const char* name = nullptr;
  for (int round = 0; !stop.load(); ++round) {
    Find<TApiOnAddToLogString>(TRV_API_ON_ADD_TO_LOG_STRING)("from the plug-in's thread");
    Find<TApiOnVirFound>(TRV_API_ON_VIR_FOUND)("/thread/reported", "Thread.Report");
    Find<TApiOnReadError>(TRV_API_ON_READ_ERROR)("/thread/unreadable");
    Find<TApiScanFileInThread>(TRV_API_SCAN_FILE_IN_THREAD)(OwnFile());
    Find<TApiScanDirInThread>(TRV_API_SCAN_DIR_IN_THREAD)("/nonexistent/thread/");
    Find<TApiScanFileInPlugin>(TRV_API_SCAN_FILE_IN_PLUGIN)(OwnFile(), &name);
    if (round < 50) Find<TApiAddToExtList>(TRV_API_ADD_TO_EXT_LIST)(".thread");
    Find<TExitWaitForPlugin>(TRV_EXIT_WAIT_FOR_PLUGIN)();
    std::this_thread::yield();
  }
}
#endif

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* ApiPluginGetName(void) {
#if defined(FP_THROW_AT_LOAD)
  Fail("ApiPluginGetName");
#elif defined(FP_NULL_NAME)
  return nullptr;
#elif defined(FP_HUGE_TEXTS)
  return Huge().c_str();
#else
  return "failing fixture";
#endif
}

__attribute__((visibility("default"))) const char* ApiPluginGetAutor(void) {
#if defined(FP_HUGE_TEXTS)
  return Huge().c_str();
#else
  return "tests";
#endif
}

__attribute__((visibility("default"))) const char* ApiPluginGetInfo(void) {
#if defined(FP_HUGE_TEXTS)
  return Huge().c_str();
#elif defined(FP_NULL_TEXTS)
  return nullptr;
#else
  return "a plug-in that fails";
#endif
}

__attribute__((visibility("default"))) int32_t ApiPluginGetType(void) {
#if defined(FP_THROW_ON_SCAN_START)
  return TRV_PLUGIN_KIND_SCAN_START;
#else
  return TRV_PLUGIN_KIND_SCANNER;
#endif
}

__attribute__((visibility("default"))) void InitApiPlug(void* host_module) {
  host = host_module;
#if defined(FP_ABSURD_SERVICES)
  CallEveryServiceAbsurdly();
#elif defined(FP_OWN_THREAD)
  worker = std::thread(Hammer);
#endif
}

__attribute__((visibility("default"))) int32_t ApiPlugScanFile(const char* path) {
  (void)path;
#if defined(FP_THROW_EVERYWHERE)
  static std::atomic<int> calls{0};
  switch (calls.fetch_add(1) % 3) {
    case 0:
      return TRV_RESULT_SCAN_DIR;
    case 1:
      return TRV_RESULT_SCAN_FILE;
    default:
      Fail("ApiPlugScanFile");
  }
#elif defined(FP_NULL_TEXTS)
  static std::atomic<int> calls{0};
  return calls.fetch_add(1) % 2 == 0 ? TRV_RESULT_SCAN_DIR : TRV_RESULT_SCAN_FILE;
#elif defined(FP_HUGE_TEXTS)
  Find<TApiOnAddToLogString>(TRV_API_ON_ADD_TO_LOG_STRING)(Huge().c_str());
  return TRV_RESULT_SCAN_FILE;
#elif defined(FP_ABSURD_SERVICES)
  if (!called_from_consult.exchange(true)) CallEveryServiceAbsurdly();
  return TRV_RESULT_NONE;
#elif defined(FP_OWN_FILE)
  return TRV_RESULT_SCAN_FILE;
#else
  return TRV_RESULT_NONE;
#endif
}

__attribute__((visibility("default"))) const char* ApiPlugGetScanDir(void) {
#if defined(FP_THROW_EVERYWHERE)
  Fail("ApiPlugGetScanDir");
#elif defined(FP_HUGE_TEXTS)
  return HugePath().c_str();
#else
  return nullptr;
#endif
}

__attribute__((visibility("default"))) const char* ApiPlugGetScanFile(void) {
#if defined(FP_THROW_EVERYWHERE)
  Fail("ApiPlugGetScanFile");
#elif defined(FP_HUGE_TEXTS)
  return HugePath().c_str();
#elif defined(FP_OWN_FILE)
  return OwnFile();
#else
  return nullptr;
#endif
}

__attribute__((visibility("default"))) void ApiPlugSendInfected(const char* path) {
  (void)path;
#if defined(FP_THROW_EVERYWHERE)
  Fail("ApiPlugSendInfected");
#endif
}

__attribute__((visibility("default"))) void APIPlugInitOnScan(void) {
#if defined(FP_THROW_EVERYWHERE) || defined(FP_THROW_ON_SCAN_START)
  Fail("APIPlugInitOnScan");
#endif
}

#ifdef FP_OWN_THREAD
// Called by the test before its kernel goes away: the thread must not outlive the host.
__attribute__((visibility("default"))) void FixtureStopThread(void) {
  stop.store(true);
  if (worker.joinable()) worker.join();
}
#endif

}  // extern "C"
