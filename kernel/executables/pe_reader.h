#pragma once
// The structure of Windows PE files (PE32 and PE32+): entry point, section table and import
// table, read from bytes in memory as the Windows loader reads them.

#include <cstdint>
#include <optional>
#include <span>

#include "kernel/executables/byte_view.h"
#include "kernel/executables/executable_info.h"

namespace tarvenor::executables {

// The loader's own limit on NumberOfSections; a header asking for more is not loaded.
inline constexpr std::size_t kMaxPeSections = 96;

// Returns the structure of the PE file in bytes, or nothing when bytes are not one: no "MZ",
// e_lfanew or the "PE\0\0" signature outside the bytes, an unknown optional-header magic,
// more than kMaxPeSections sections, a section table or a section's raw data past the end,
// or an entry point that maps to no byte of the file. Relative addresses map to file offsets
// through the headers (below SizeOfHeaders) and the section table (first section that holds
// the address within its raw data), as the loader maps them. Raw offsets are used as stored.
// An import table that points outside the file or past a limit leaves imports empty.
std::optional<ExecutableInfo> ReadPe(std::span<const std::uint8_t> bytes);
// The same over a file of which only the first and last bytes are at hand: nothing when the
// headers need bytes that are not; an import table that does leaves imports empty.
std::optional<ExecutableInfo> ReadPeImage(const FileImage& image);

}  // namespace tarvenor::executables
