#pragma once
// Cabinets (every compression method: none, MSZIP, Quantum, LZX), CHM help files, and files
// compressed by the MS-DOS tools (SZDD, KWAJ), read with libmspack. libmspack reaches its input
// and output only through the file callbacks given here: the input is the container's own
// bytes (a file or memory, read where libmspack asks), the output of every member goes straight
// to the sink; no temporary file is ever made. Its allocations are counted and bounded.

#include "kernel/containers/formats.h"

namespace tarvenor::containers {

// Bytes libmspack may hold allocated at once for one container (its largest window is 2 MiB).
inline constexpr std::size_t kMspackAllocBytes = std::size_t{64} << 20;

// Walks the members of the container of format (Cab, Chm, Szdd or Kwaj) in file: a cabinet's
// files, a help file's files (not its "::" system files), and the one file of SZDD ("data")
// and KWAJ (the name its header keeps, else "data"). A container libmspack cannot open, or a
// member it cannot extract, makes it damaged. Returns false once the walk must end.
bool WalkMspack(Format format, platform::ReadableFile& file, MemberSink& sink);

}  // namespace tarvenor::containers
