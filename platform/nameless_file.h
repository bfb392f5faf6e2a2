#pragma once
// A file with no name for data a client streams to a service: it never appears in a folder and
// its blocks are freed when the last descriptor closes.

#include <cstddef>
#include <string>
#include <system_error>

namespace tarvenor::platform {

// A read-write, close-on-exec descriptor of a nameless file in $TMPDIR (or /tmp), made with
// O_TMPFILE; where that file system cannot, an anonymous memory file. -1 with the reason.
int OpenNamelessFile(std::error_code& error);

// Appends count bytes to fd; false with the reason (a full disk) when they were not all written.
bool AppendToFile(int fd, const char* data, std::size_t count, std::error_code& error);

// Opens path for reading with the calling thread's file identity and closes it again: the
// reason it cannot be opened (EACCES: the identity may not read it), empty when it can. A
// folder is opened as a folder; a FIFO is never waited on.
std::error_code TryOpenForReading(const std::string& path);

}  // namespace tarvenor::platform
