/*
 * Turns process signals into values a service loop can read. OpenServiceSignals has to run first,
 * as its descriptor is what ReadServiceSignal takes.
 */
#include "platform/service_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <pthread.h>
#include <unistd.h>

#include <initializer_list>

namespace tarvenor::platform {

int OpenServiceSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  for (int number : {SIGTERM, SIGINT, SIGUSR2, SIGHUP}) sigaddset(&set, number);
  // A signal must be blocked to stay pending for signalfd; unblocked, its default action would end
  // the process.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

ServiceSignal ReadServiceSignal(int fd) {
  signalfd_siginfo info{};
  // With nothing pending the non-blocking read fails, which gives None.
  if (read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return ServiceSignal::None;
  }
  switch (info.ssi_signo) {
    case SIGTERM:
    case SIGINT:
      return ServiceSignal::Stop;
    case SIGUSR2:
      return ServiceSignal::Reload;
    case SIGHUP:
      return ServiceSignal::ReopenLog;
    default:
      return ServiceSignal::None;
  }
}

}  // namespace tarvenor::platform
