#pragma once
// The terminal a command-line program writes to, and its interrupt key.

#include <cstdio>

namespace tarvenor::platform {

// True iff stream writes to a terminal.
bool IsTerminal(std::FILE* stream);

// The width in columns of the terminal stream writes to; 80 when it cannot be told.
int TerminalColumns(std::FILE* stream);

// From now on the first interrupt (Ctrl-C, SIGINT) only sets the flag InterruptRequested reads,
// so the program can stop in order; the catch then ends, and a second interrupt ends the
// program at once (for instance while a huge file is still being examined).
void CatchFirstInterrupt();

// True once an interrupt has been caught. Safe from any thread.
bool InterruptRequested();

}  // namespace tarvenor::platform
