#pragma once
// What the scanner needs to know of an executable's structure: where it starts running, where
// its sections lie in the file, and (for PE) what it imports. Read from bytes already in
// memory; every offset and size given here lies inside the bytes it was read from, so a caller
// may use them without checking again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvenor::executables {

// Bounds that keep a hostile header from costing more than a few MiB or a long loop. Real
// executables stay far below them; a header that asks for more is not read as an executable.
inline constexpr std::size_t kMaxSections = 8192;
inline constexpr std::size_t kMaxLoadCommands = 8192;
inline constexpr std::size_t kMaxImportedDlls = 1024;
inline constexpr std::size_t kMaxImportedFunctions = 16384;
// Section names are cut to this length.
inline constexpr std::size_t kMaxNameLength = 256;
// Longest DLL or function name an import table may hold (decorated C++ names run long), and the
// most bytes all its names may hold together.
inline constexpr std::size_t kMaxImportNameLength = 4096;
inline constexpr std::size_t kMaxImportNameBytes = 2 << 20;
// More architectures than any universal file holds; also what tells a Java class file (same
// magic, then its version numbers) from a universal Mach-O file.
inline constexpr std::size_t kMaxFatArchitectures = 30;

struct Section {
  std::string name;
  // The section's bytes in the file: [raw_offset, raw_offset + raw_size). raw_size is 0 for a
  // section that occupies no file bytes (ELF NOBITS, Mach-O zero-fill), raw_offset then as stored.
  std::uint64_t raw_offset = 0;
  std::uint64_t raw_size = 0;
  // Where the section is loaded (relative to the image base for PE) and how much memory it takes.
  std::uint64_t virtual_address = 0;
  std::uint64_t virtual_size = 0;
};

struct ImportedFunction {
  std::string name;           // empty when imported by ordinal
  std::uint16_t ordinal = 0;  // meaningful only when by_ordinal
  bool by_ordinal = false;
};

struct ImportedDll {
  std::string name;
  std::vector<ImportedFunction> functions;  // in table order
};

struct ExecutableInfo {
  bool is_64_bit = false;
  // The entry point as a file offset; empty when the file declares none (an ELF e_entry of 0, a
  // Mach-O file without LC_MAIN or LC_UNIXTHREAD). A declared entry point that maps to no byte
  // of the file makes the file unreadable instead.
  std::optional<std::uint64_t> entry_offset;
  std::vector<Section> sections;  // in header order
  // The largest raw_offset + raw_size over the sections; 0 when no section has file bytes.
  std::uint64_t end_of_last_section = 0;
  // PE only, in table order. Empty too when the import table is damaged or past a limit above:
  // the rest of the structure stays valid.
  std::vector<ImportedDll> imports;
};

}  // namespace tarvenor::executables
