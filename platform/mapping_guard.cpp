#include "platform/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarvenor::platform {
namespace {

// A fixed table, read by the handler without a lock: a slot is published by storing its
// length last and withdrawn by clearing its length first.
constexpr int kSlots = 256;
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> length{0};
  std::atomic<bool> taken{false};
  std::atomic<bool> faulted{false};
};
Slot slots[kSlots];

struct sigaction previous_action;
std::once_flag installed;

void PassOn(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN &&
      previous_action.sa_handler != nullptr) {
    previous_action.sa_handler(signal);
    return;
  }
  // The default action: once this handler returns, the access faults again and ends the
  // process with SIGBUS, as it would have without the guard.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const std::size_t length = slot.length.load(std::memory_order_acquire);
    if (length == 0) continue;
    const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    if (address < begin || address - begin >= length) continue;
    const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    // Zeros in place of the page that is gone; the rest of the mapping stays as it is.
    if (mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      break;
    }
    slot.faulted.store(true, std::memory_order_release);
    return;
  }
  PassOn(signal, info, context);
}

void Install() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_action);
}

}  // namespace

int RegisterMapping(const void* begin, std::size_t length) {
  if (begin == nullptr || length == 0) return -1;
  std::call_once(installed, Install);
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    slots[i].faulted.store(false, std::memory_order_relaxed);
    slots[i].begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_relaxed);
    slots[i].length.store(length, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnregisterMapping(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].length.store(0, std::memory_order_release);
  slots[slot].begin.store(0, std::memory_order_relaxed);
  slots[slot].faulted.store(false, std::memory_order_relaxed);
  slots[slot].taken.store(false, std::memory_order_release);
}

bool MappingFaulted(int slot) {
  if (slot < 0 || slot >= kSlots) return false;
  return slots[slot].faulted.load(std::memory_order_acquire);
}

}  // namespace tarvenor::platform
