#pragma once
// The program's own cache files (compiled pattern databases, the parsed signature index) hold
// the bytes of the patterns they search for. Kept in the clear, a scan of every file would
// find its own cache infected, so their content is masked: XORed with a fixed key stream that
// looks random (repeating every 4 KiB), which no pattern's bytes survive. The same call unmasks.

#include <cstddef>
#include <cstdint>

namespace tarvenor {

// XORs length bytes at data with the key stream from its byte offset (any offset; masking a
// file in pieces gives the same bytes as masking it whole).
void MaskCacheBytes(void* data, std::size_t length, std::uint64_t offset = 0);

// Copies length bytes from source to target masked (or unmasked), as MaskCacheBytes would
// leave a copy; target may be source itself, but the ranges must not partly overlap.
void CopyMasked(void* target, const void* source, std::size_t length, std::uint64_t offset = 0);

}  // namespace tarvenor
