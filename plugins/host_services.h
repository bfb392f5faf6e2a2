#pragma once
// The eleven host services that plug-ins call back into, exported by name with C linkage
// from every program that hosts plug-ins (see tarvenor/plugin_api.h for their contracts).
// They act on the program's one kernel and plug-in host, set with SetHostKernel.

#include <cstdint>

namespace tarvenor {

class Kernel;
class PluginHost;

// Sets the kernel and plug-in host that the services act on (nullptr: the services do
// nothing). Call it before loading plug-ins, since their InitApiPlug may call services.
void SetHostKernel(Kernel* kernel, PluginHost* plugins);
Kernel* HostKernel();
PluginHost* HostPlugins();

}  // namespace tarvenor

extern "C" {
void ApiOnVirFound(const char* file, const char* name);
void ApiOnAddToLogString(const char* text);
void ApiAddToExtList(const char* ext);
void ApiScanFile(const char* file);
void ApiScanDir(const char* folder);
void ApiOnScanStart(void);
std::uint8_t ApiScanFileInPlugin(const char* file, const char** vir_name);
void ExitWaitForPlugin(void);
void ApiScanDirInThread(const char* folder);
void ApiScanFileInThread(const char* file);
void ApiOnReadError(const char* file);
}
