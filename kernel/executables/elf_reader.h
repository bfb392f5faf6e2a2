#pragma once
// The structure of ELF files (32 and 64 bit, either byte order): entry point and section table,
// read from bytes in memory.
//
// A small parser of our own rather than libelf: elf_memory() takes a non-const image that it
// treats as a private writable mapping, so the scanner's read-only mapping would need a copy of
// the whole file, and libelf keeps process-wide state (elf_version) that the examination threads
// would share; what is needed here is three fixed-size tables, read with every field checked.

#include <cstdint>
#include <optional>
#include <span>

#include "kernel/executables/byte_view.h"
#include "kernel/executables/executable_info.h"

namespace tarvenor::executables {

// Returns the structure of the ELF file in bytes, or nothing when bytes are not one: no ELF
// magic, an unknown class or byte order, a program or section header table past the end (or
// with entries too small, or more than kMaxSections sections), a section's file bytes past the
// end, or an entry point that no loadable segment maps to a byte of the file. Sections are given
// in header order, the null section 0 included; a file without a section table (e_shoff 0) has
// none, and so has one that counts its sections in section 0 (e_shnum 0, for more than 65279). The
// entry point maps through the PT_LOAD program headers (through the allocated sections when there
// are none); an e_entry of 0 means the file declares none.
std::optional<ExecutableInfo> ReadElf(std::span<const std::uint8_t> bytes);
// The same over a file of which only the first and last bytes are at hand: nothing when the
// headers need bytes that are not (section names not at hand are left empty).
std::optional<ExecutableInfo> ReadElfImage(const FileImage& image);

}  // namespace tarvenor::executables
