#pragma once
// Which files a walk a person started examines although the extension filter passes over them:
// on Linux a program or a script carries no extension, so it is told by its first bytes.

#include <cstddef>
#include <string>

#include "platform/file_system.h"

namespace tarvenor {

// Bytes of a file's start that the content rule looks at: enough for a PE header after a
// stub, for a tar header and for the containers' own recognition.
inline constexpr std::size_t kContentHeadBytes = 4096;

enum class ContentKind { kNone, kExecutable, kScript, kContainer };

// What head (a file's first bytes) shows: an executable (PE whose e_lfanew points at
// "PE\0\0" inside head, ELF, Mach-O, universal Mach-O), a script ("#!/"), or, when containers
// is true, a container the examination opens (a format recognised by content, an archive or a
// compressed stream libarchive reads). kNone otherwise.
ContentKind TellContentKind(std::string_view head, bool containers);

// Reads the first bytes of the file at path as an examination opens it (listed_regular: a
// directory search has just listed it as a regular file) and tells them. A file that cannot be
// opened or read (not a regular file, no permission, locked) is kNone.
ContentKind TellFileContentKind(platform::FileSystem& fs, const std::string& path,
                                bool listed_regular, bool containers);

}  // namespace tarvenor
