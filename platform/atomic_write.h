#pragma once
// How the real file system replaces a file's content (FileSystem::WriteFileAtomically states
// the contract). Everything outside platform/ writes through FileSystem, so tests can make a
// write fail; this is the routine behind the default file system.

#include <string>
#include <system_error>

namespace tarvenor::platform {

// FileSystem::WriteFileAtomically for the real file system.
bool WriteFileReplacing(const std::string& path, const std::string& content,
                        std::error_code& error);

}  // namespace tarvenor::platform
