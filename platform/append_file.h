#pragma once
// A text file written at its end, such as a log that collects the runs of many days.

#include <cstdio>
#include <string>
#include <system_error>

namespace tarvenor::platform {

// Opens path for writing at its end, never truncating it; a missing file is created (mode 0666
// less the umask). Null, with the reason in error, when it cannot be opened. The caller closes
// the stream with std::fclose.
std::FILE* OpenForAppending(const std::string& path, std::error_code& error);

}  // namespace tarvenor::platform
