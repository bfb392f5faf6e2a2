#pragma once
// A ThreadStarter that creates the first `allowed` threads asked for and fails every later
// start as the system does when it has no thread left (std::system_error, EAGAIN).

#include <atomic>
#include <system_error>

#include "kernel/thread_starter.h"

namespace tarvenor::testing {

class FailingThreadStarter : public ThreadStarter {
 public:
  explicit FailingThreadStarter(int allowed) : allowed_(allowed) {}
  std::thread Start(std::function<void()> body) override {
    if (allowed_.fetch_sub(1) <= 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread start refused by the test");
    }
    ++started_;
    return ThreadStarter::Start(std::move(body));
  }
  // Threads actually created.
  int Started() const { return started_.load(); }

 private:
  std::atomic<int> allowed_;
  std::atomic<int> started_{0};
};

}  // namespace tarvenor::testing
