#pragma once
// Running another program and waiting for it to end.

#include <string>
#include <vector>

namespace tarvenor::platform {

// Runs program (a path, or a bare name looked up in PATH) with args, standard input from
// /dev/null and, unless keep_output, standard output and error to /dev/null, in this process's
// environment, and waits for it. Its exit status; -1 when it could not be started or a signal
// ended it.
int RunAndWait(const std::string& program, const std::vector<std::string>& args, bool keep_output);

}  // namespace tarvenor::platform
