#pragma once
// The plug-in host: the list of loaded plug-in modules, their loading and description, and
// the three plug-in steps of scanning (consult, detection notice, job-start notice) that the
// kernel calls through PluginHooks.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/plugin_hooks.h"
#include "platform/dynamic_library.h"
#include "tarvenor/plugin_api.h"

namespace tarvenor {

inline constexpr std::int32_t kPluginKindScanner = TRV_PLUGIN_KIND_SCANNER;       // 1001
inline constexpr std::int32_t kPluginKindScanStart = TRV_PLUGIN_KIND_SCAN_START;  // 1002
inline constexpr std::int32_t kPluginKindScanner2 = TRV_PLUGIN_KIND_SCANNER_2;    // 1003

inline constexpr std::int32_t kResultScanDir = TRV_RESULT_SCAN_DIR;    // 1101
inline constexpr std::int32_t kResultScanFile = TRV_RESULT_SCAN_FILE;  // 1102
inline constexpr std::int32_t kResultWait = TRV_RESULT_WAIT;           // 1103
inline constexpr std::int32_t kResultTakeOver = TRV_RESULT_TAKE_OVER;  // 1104

// Name and author texts are cut to this many bytes.
inline constexpr std::size_t kPluginTextCapacity = 255;

// One loaded plug-in. Entry addresses are null when the library does not export them; the
// host never calls a null entry.
struct TApiPlugin {
  std::string PluginPath;            // as the folder walk formed it
  std::string PluginName;            // code page 1251, at most 255 bytes
  std::string PluginAutor;           // code page 1251, at most 255 bytes
  const char* PluginInfo = nullptr;  // the plug-in's own text, read when asked for
  std::int32_t PluginType = 0;
  platform::LibraryHandle PluginHandle = nullptr;
  TAPIPlugInitOnScan APIPlugInitOnScan = nullptr;
  void* ApiPlugMessage = nullptr;  // recorded, never called
  void* ApiPlugScanDir = nullptr;  // recorded, never called
  TApiPlugScanFile ApiPlugScanFile = nullptr;
  TApiPlugGetScanFile ApiPlugGetScanFile = nullptr;
  TApiPlugGetScanDir ApiPlugGetScanDir = nullptr;
  TApiPlugSendInfected ApiPlugSendInfected = nullptr;
};

// The plug-in list in load order (index 0 loaded first).
using TApiPlugins = std::vector<std::unique_ptr<TApiPlugin>>;

// True for a plug-in file name: its extension, lower-cased in ASCII, is ".dll" or ".so".
bool IsPluginFileName(const std::string& path);

// Threads: InitPlugins, LoadPlugins and the destructor run on the host's thread while no job
// runs; the plug-in steps (PluginHooks) run on the kernel's job threads; the host services a
// plug-in calls from a thread of its own read the list at any time but are refused while it is
// being filled (Loading), and PluginWait is cleared from any thread.
class PluginHost final : public PluginHooks {
 public:
  // The kernel whose examinations the plug-ins take part in. Listed plug-ins stay loaded
  // until the program ends, even after this object is gone.
  //
  // Lifetime: the kernel's jobs call into this object once it is installed (InitPlugins).
  // Destroy it before the kernel and while none of the kernel's jobs runs; the destructor
  // uninstalls it from the kernel.
  explicit PluginHost(Kernel& kernel) : kernel_(kernel) {}
  ~PluginHost() override;
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Creates the empty plug-in list and installs this host as the kernel's plug-in steps.
  void InitPlugins();
  // Loads every plug-in file of folder's tree (folder ends with "/"), walked as FolderWalk
  // walks (depth first in directory order, symbolic links passed over, other mounts not
  // entered). Nothing fails out of it: modules that fail are passed over, and a failure of the
  // walk itself ends the loading, keeping what was listed. Requests to start a job made
  // meanwhile are held and handled, in the order made, once the list is complete and before
  // this returns (see HoldWhileLoading).
  void LoadPlugins(const std::string& folder);
  // Loads one library file; lists it when it is a plug-in and loads without failure. A
  // library that turns out not to be a plug-in, or fails before its InitApiPlug is called, is
  // released; one whose InitApiPlug ran stays loaded even when it is not listed, since it may
  // have started a thread or kept the host's addresses.
  void LoadPlugin(const std::string& path);
  // A request that starts a job (the services ApiScanFile, ApiScanDir, ApiOnScanStart), made
  // on any thread: while LoadPlugins runs it is held and true is returned; LoadPlugins runs
  // the held requests in the order made once the list is complete, so no job reads a list
  // that is still being filled. False when no loading is under way: the caller runs it now.
  // A failure raised by a held request is dropped, as for a service called outside an entry.
  bool HoldWhileLoading(std::function<void()> request);

  // Index of the last plug-in (count - 1; -1 with none).
  std::int32_t GetPluginHigh() const;
  // The accessors throw std::out_of_range for an index outside 0..GetPluginHigh().
  std::string GetPluginName(std::int32_t index) const;
  std::string GetPluginAutor(std::int32_t index) const;
  // The description text read from the plug-in now; empty when its address was null.
  std::string GetPluginInfo(std::int32_t index) const;
  std::string GetPluginPath(std::int32_t index) const;
  const TApiPlugins& Plugins() const { return plugins_; }

  // --- PluginHooks
  bool ConsultPlugins(const std::string& path) override;
  void NotifyInfected(const std::string& path) override;
  void NotifyScanStart() override;
  bool HasConsultingPlugins() const override;

  // Returns once PluginWait is clear, testing it every 100 ms. Nothing in the host sets the
  // flag, so with no one setting it this returns at once.
  void WaitForPlugin();
  // Cleared by the host service ExitWaitForPlugin from any thread.
  std::atomic<bool> PluginWait{false};

  Kernel& HostKernel() { return kernel_; }

  // True while LoadPlugins runs: the plug-in list is being filled, so the services that read
  // it from a thread of a plug-in's own (started in its InitApiPlug) are refused meanwhile.
  bool Loading() const { return loading_.load(); }

 private:
  void LoadFolder(const std::string& folder);
  // The loading of one plug-in once its file is open and ApiPluginGetInfo found: reads its
  // name, author, description and kind, looks up its other entries, calls InitApiPlug and lists
  // the record, or throws. initialised is set once InitApiPlug is about to be called.
  void ListPlugin(const std::string& path, platform::LibraryHandle library,
                  TApiPluginGetInfo get_info, bool& initialised);
  // Runs the held requests in order, then stops holding.
  void HandleHeldRequests();
  const TApiPlugin& At(std::int32_t index) const;
  void HandOverFolder(const TApiPlugin& plugin);
  void HandOverFile(const TApiPlugin& plugin);

  Kernel& kernel_;
  TApiPlugins plugins_;
  bool consulting_ = false;  // some plug-in is consulted about files
  std::atomic<bool> loading_{false};
  std::mutex held_mutex_;
  bool holding_ = false;  // under held_mutex_
  std::deque<std::function<void()>> held_;
};

}  // namespace tarvenor
