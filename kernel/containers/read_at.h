#pragma once
// Positioned reads of a small stretch of an archive, for the readers of its headers.

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace tarvenor::containers {

// Up to count bytes of input at offset; fewer at its end, none when it cannot be read.
std::string ReadAt(platform::ReadableFile& input, std::uint64_t offset, std::size_t count);

}  // namespace tarvenor::containers
