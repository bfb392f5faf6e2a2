#pragma once
// The memory libarchive's RAR readers take to decode an archive's members, read from the
// archive's headers and the first bytes of each member before libarchive opens it.
//
// RAR 4: a member that starts with a PPMd block names the size of its model, up to 256 MiB,
// which libarchive allocates as soon as the member is read. (A block of the same member that
// starts later may name another size; that cannot be known without decoding, and the model it
// asks for is bounded by the format's 256 MiB.)
// RAR 5: each member's header names a window of up to 64 MiB, which libarchive allocates
// twice (the window and a copy the filters write into).

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace tarvenor::containers {

// The most any one member of the RAR 4 or RAR 5 archive in input (at its start, or after a
// self-extracting program) takes to decode; 0 for any other bytes. head: input's first bytes.
// Stops reading once the amount passes limit.
std::uint64_t RarDecoderBytes(platform::ReadableFile& input, std::string_view head,
                              std::uint64_t limit);

}  // namespace tarvenor::containers
