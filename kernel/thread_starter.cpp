/*
 * Creates real threads through an overridable call; one shared starter is built on first use.
 */
#include "kernel/thread_starter.h"

namespace tarvenor {

std::thread ThreadStarter::Start(std::function<void()> body) {
  return std::thread(std::move(body));
}

ThreadStarter& ThreadStarter::Default() {
  static ThreadStarter starter;
  return starter;
}

}  // namespace tarvenor
