#pragma once
// How the kernel starts its threads (scan jobs, the examination pool's workers). Every start
// goes through one ThreadStarter, so a test can make a start fail on demand, as the system
// does when it runs out of threads (a limit that does not bind root).

#include <functional>
#include <thread>

namespace tarvenor {

// Threads: Start is called from several threads at once (the host's thread starts jobs, a
// job's thread starts its examination workers); an override must allow it.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // A new thread running body. Throws (std::system_error, as std::thread does) when no
  // thread can be created; body is then never run.
  virtual std::thread Start(std::function<void()> body);
  // The starter that creates every thread asked for.
  static ThreadStarter& Default();
};

}  // namespace tarvenor
