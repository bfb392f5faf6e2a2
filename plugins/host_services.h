#pragma once
// The eleven host services that plug-ins call back into, exported by name with C linkage
// from every program that hosts plug-ins (see tarvenor/plugin_api.h for their contracts).
// They act on the program's one kernel and plug-in host, set with SetHostKernel.

#include <chrono>
#include <cstdint>

namespace tarvenor {

class Kernel;
class PluginHost;

// Sets the kernel and plug-in host that the services act on (nullptr: the services do
// nothing). Call it before loading plug-ins, since their InitApiPlug may call services.
void SetHostKernel(Kernel* kernel, PluginHost* plugins);
Kernel* HostKernel();
PluginHost* HostPlugins();

// One service call under way, from its start to its return; Host() is the kernel it acts on
// (null: none set, the call does nothing). While Host() is not null, that kernel and its
// plug-in host stay alive until this object is gone (see CloseHostServices).
class ServiceCall {
 public:
  ServiceCall();
  ~ServiceCall();
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;
  Kernel* Host() const { return host_; }

 private:
  Kernel* host_;
};

// For the program's end, once its own scans were asked to stop. Closes the kernel's foreign
// work (a plug-in thread's walk stops at its next entry, and none is admitted any more), makes
// every service do nothing from now on, then waits for the service calls under way to return
// and for the kernel's jobs to end, all within bound. True when everything ended: kernel and
// plug-in host may be destroyed. False when work still runs in them after bound: the caller
// says so and ends the process without destroying them (std::_Exit).
bool CloseHostServices(Kernel& kernel, std::chrono::milliseconds bound);

// The bound the programs give CloseHostServices.
inline constexpr std::chrono::seconds kExitWaitBound{10};

}  // namespace tarvenor

// Marks a host service: the only symbols a host program exports (plugins/host_services.list
// names the same eleven for the linker; everything else of the program stays hidden).
#define TARVENOR_HOST_SERVICE __attribute__((visibility("default")))

extern "C" {
TARVENOR_HOST_SERVICE void ApiOnVirFound(const char* file, const char* name);
TARVENOR_HOST_SERVICE void ApiOnAddToLogString(const char* text);
TARVENOR_HOST_SERVICE void ApiAddToExtList(const char* ext);
TARVENOR_HOST_SERVICE void ApiScanFile(const char* file);
TARVENOR_HOST_SERVICE void ApiScanDir(const char* folder);
TARVENOR_HOST_SERVICE void ApiOnScanStart(void);
TARVENOR_HOST_SERVICE std::uint8_t ApiScanFileInPlugin(const char* file, const char** vir_name);
TARVENOR_HOST_SERVICE void ExitWaitForPlugin(void);
TARVENOR_HOST_SERVICE void ApiScanDirInThread(const char* folder);
TARVENOR_HOST_SERVICE void ApiScanFileInThread(const char* file);
TARVENOR_HOST_SERVICE void ApiOnReadError(const char* file);
}
