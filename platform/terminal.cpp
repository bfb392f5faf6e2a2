/*
 * Answers questions about a stream's terminal and records the first SIGINT in a flag the program
 * polls.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace tarvenor::platform {
namespace {

volatile std::sig_atomic_t interrupt_requested = 0;

// A handler may do very little safely; storing to a volatile sig_atomic_t is allowed.
void OnInterrupt(int) { interrupt_requested = 1; }

}  // namespace

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int TerminalColumns(std::FILE* stream) {
  struct winsize size {};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 80;
}

void CatchFirstInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // SA_RESETHAND restores the default action as the handler is entered, so the next SIGINT ends
  // the process.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return interrupt_requested != 0; }

}  // namespace tarvenor::platform
