#pragma once
// The structure of Mach-O files (32 and 64 bit, either byte order) and of universal ("fat")
// files, which hold one Mach-O file per architecture: entry point and sections, read from bytes
// in memory.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel/executables/byte_view.h"
#include "kernel/executables/executable_info.h"

namespace tarvenor::executables {

// Returns the structure of the Mach-O file in bytes, or nothing when bytes are not one: an
// unknown magic, more than kMaxLoadCommands load commands, a load command that runs past
// sizeofcmds or the end, a segment whose sections do not fit in it, a section's file bytes past
// the end, or an entry point that maps to no byte of the file. The entry point is LC_MAIN's
// entryoff, else LC_UNIXTHREAD's program counter (x86, x86-64, ARM, ARM64, PowerPC) mapped
// through the segments' file ranges; a file with neither (a library, an object) declares none.
// Sections are given in load-command order.
std::optional<ExecutableInfo> ReadMachO(std::span<const std::uint8_t> bytes);
// The same over a file of which only the first and last bytes are at hand: nothing when the
// load commands need bytes that are not.
std::optional<ExecutableInfo> ReadMachOImage(const FileImage& image);

struct MachOSlice {
  std::uint32_t cpu_type = 0;
  // Where the architecture's Mach-O file lies in the universal file.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Offsets here are relative to the slice: each slice is a file of its own.
  ExecutableInfo info;
};

// Returns the architectures of the universal file in bytes, in header order, each read by
// ReadMachO on its own. Empty when bytes are not a universal file: an unknown magic, an
// architecture count of 0 or above kMaxFatArchitectures (a Java class file shares the magic),
// or an architecture table past the end. A slice past the end or not readable is left out, and
// the list stops where the slices' sections together would pass kMaxSections.
std::vector<MachOSlice> ReadFatMachO(std::span<const std::uint8_t> bytes);
std::vector<MachOSlice> ReadFatMachOImage(const FileImage& image);

}  // namespace tarvenor::executables
