#pragma once
// Text from outside (file names, malware names, plug-in lines) made safe for one line of output:
// the command-line programs' output and the window's report file and saved list share it.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvenor {

// Makes text safe to print as part of one output line: control bytes (0x00-0x1F, 0x7F) become
// a backslash and three octal digits, and a backslash becomes two, so a file name holding a
// line break or a terminal escape can neither forge another output line nor drive the
// terminal, and the original bytes can still be recovered. Every other byte is kept as is.
std::string EscapeForLine(std::string_view text);

// "2026-12-16 10:55:00": seconds since 1970-01-01 as a UTC date and time, as the command-line
// programs print the times their stores keep.
std::string UtcDateText(std::int64_t seconds);

}  // namespace tarvenor
