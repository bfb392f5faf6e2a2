#pragma once
// Waiting in tests without a time-based guess: the condition is polled until it holds, with a
// bound generous enough for a slow shared machine, after which the test fails instead of
// hanging.

#include <chrono>
#include <thread>

namespace tarvenor::testing {

template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace tarvenor::testing
