#include <atomic>

#include "plugins/host_services.h"

namespace tarvenor {

namespace {
std::atomic<Kernel*> g_kernel{nullptr};
std::atomic<PluginHost*> g_plugins{nullptr};
}  // namespace

void SetHostKernel(Kernel* kernel, PluginHost* plugins) {
  g_kernel.store(kernel);
  g_plugins.store(plugins);
}

Kernel* HostKernel() { return g_kernel.load(); }
PluginHost* HostPlugins() { return g_plugins.load(); }

}  // namespace tarvenor
