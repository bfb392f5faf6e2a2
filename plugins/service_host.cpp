#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kernel/kernel.h"
#include "plugins/host_services.h"

namespace tarvenor {

namespace {
std::atomic<Kernel*> g_kernel{nullptr};
std::atomic<PluginHost*> g_plugins{nullptr};

// Service calls under way, and the wake-up of CloseHostServices when the last one returns.
// A call counts itself before it reads the kernel, and the closing clears the kernel before
// it reads the count (both sequentially consistent), so either the call sees no kernel or
// the closing sees the call.
std::atomic<int> g_calls{0};
std::mutex g_calls_mutex;
std::condition_variable g_calls_done;
}  // namespace

void SetHostKernel(Kernel* kernel, PluginHost* plugins) {
  g_kernel.store(kernel);
  g_plugins.store(plugins);
}

Kernel* HostKernel() { return g_kernel.load(); }
PluginHost* HostPlugins() { return g_plugins.load(); }

ServiceCall::ServiceCall() {
  g_calls.fetch_add(1);
  host_ = g_kernel.load();
}

ServiceCall::~ServiceCall() {
  // Only the closing waits, and it clears the kernel before it tests the count: a last call
  // that still sees the kernel set has left before that test.
  if (g_calls.fetch_sub(1) == 1 && g_kernel.load() == nullptr) {
    // Under the lock, so the closing cannot miss the notice between its test and its wait.
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    g_calls_done.notify_all();
  }
}

bool CloseHostServices(Kernel& kernel, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  };
  // A walk a plug-in runs on its own thread stops at its next entry and is refused anew.
  bool ended = kernel.CloseForeignWork(left());
  SetHostKernel(nullptr, nullptr);
  {
    std::unique_lock<std::mutex> lock(g_calls_mutex);
    ended = g_calls_done.wait_for(lock, left(), [] { return g_calls.load() == 0; }) && ended;
  }
  return kernel.WaitUntilNoJobRuns(left()) && ended;
}

}  // namespace tarvenor
