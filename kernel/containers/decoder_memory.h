#pragma once
// The memory the decoders of an archive's members will ask for, read from the archive's own
// headers before libarchive opens it. libarchive's readers of 7z, zip and xar set up an LZMA,
// LZMA2 or xz decoder with whatever dictionary a member's properties name and a PPMd model of
// whatever size they name (up to 4 GiB), from a file of a few kilobytes; the walk reads those
// properties here first and leaves an archive that asks for more than the memory left to its
// decoders unopened (partly scanned: memory limit).
//
// Every read is bounds-checked: the bytes are hostile. What cannot be read (a damaged header)
// asks for nothing here, since libarchive refuses it too, except where libarchive would still
// decode: a 7z header packed with a coder this reader does not decode, or a zip xz member whose
// index cannot be read, count as asking for more than any limit.

#include <cstdint>

#include "platform/file_system.h"

namespace tarvenor::containers {

// Returned by ArchiveDecoderBytes when the archive asks for more than any limit or for an
// amount that cannot be known without decoding it.
inline constexpr std::uint64_t kUnknownDecoderBytes = ~std::uint64_t{0};

// The most memory the decoders of one member of the 7z, zip, xar or RAR archive in input
// (read from its start, a self-extracting program's included) take at once:
// - 7z: the coders of a folder together (with the buffers of BCJ2's side streams) and the
//   decoding of its header;
// - zip (bytes that start with a zip signature or hold an end of central directory): the
//   largest LZMA (method 14), xz (95) or PPMd (98) member whose local header stands anywhere
//   in the file, since libarchive may read a zip from header to header without its directory;
// - xar: the largest xz or lzma member its table of contents names, or the table itself;
// - RAR: as rar_decoder_memory.h describes.
// 0 for any other bytes, and for decoders that take a fixed, small amount (deflate, bzip2,
// copy, branch filters). A 7z header packed with LZMA is decoded here under limit; past limit
// the reading stops and a value above limit is returned.
std::uint64_t ArchiveDecoderBytes(platform::ReadableFile& input, std::uint64_t limit);

}  // namespace tarvenor::containers
