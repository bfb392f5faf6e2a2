#pragma once
// Small executables written byte by byte, with known entry points, sections and imports: PE32
// and PE32+ with an import table, ELF of either class and byte order, Mach-O of either width and
// byte order, and universal Mach-O files. The layouts are fixed so that tests can damage one
// field at a known place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvenor::testing {

// Writes value as width bytes at `at`, growing bytes with zeros when it is shorter.
void PutNumber(std::string& bytes, std::size_t at, std::uint64_t value, int width, bool big_endian);

// PE: headers in the first 0x200 bytes, ".text" (RVA 0x1000, file 0x200..0x400) and ".idata"
// (RVA 0x2000, file 0x400..0x600). The entry point is RVA 0x1010, file offset 0x210. The import
// table imports USER32.dll!MessageBoxA by name and USER32.dll ordinal 17.
inline constexpr std::size_t kPeOptionalAt = 0x58;
inline constexpr std::size_t kPeImportsAt = 0x400;  // the import descriptors, RVA 0x2000
struct PeImage {
  std::string bytes;
  std::size_t section_table_at;
  std::size_t import_directory_at;  // the import entry of the data directories
  std::size_t SectionAt(std::size_t index) const { return section_table_at + 40 * index; }
};
PeImage BuildPe(bool pe32_plus);

// ELF: one PT_LOAD segment mapping the whole file at 0x10000, sections null, ".text" (file
// 0x100, 0x20 bytes), ".bss" (no file bytes) and ".shstrtab" (file 0x120); section headers at
// 0x140. The entry point is 0x10108, file offset 0x108.
struct ElfImage {
  std::string bytes;
  bool is_64, big_endian;
  // Where the header's fields lie.
  std::size_t entry_at, phoff_at, shoff_at, phnum_at, shentsize_at, shnum_at, shstrndx_at;
  std::size_t program_header_at;
  std::size_t section_header_size;
  std::size_t SectionAt(std::size_t index) const { return 0x140 + section_header_size * index; }
  int word() const { return is_64 ? 8 : 4; }
  // Offsets of sh_offset and sh_size within a section header.
  std::size_t sh_offset() const { return is_64 ? 24 : 16; }
  std::size_t sh_size() const { return is_64 ? 32 : 20; }
  // Offsets of p_offset within a program header.
  std::size_t p_offset() const { return is_64 ? 8 : 4; }
};
ElfImage BuildElf(bool is_64, bool big_endian);

// Mach-O: one segment "__TEXT" mapping the file's 0x400 bytes, sections "__text" (file 0x300,
// 0x40 bytes) and "__cstring" (file 0x340, 0x20 bytes), and the entry point at file offset 0x310,
// given by LC_MAIN or by LC_UNIXTHREAD (x86 and x86-64 little-endian, PowerPC big-endian).
inline constexpr std::uint64_t kMachOEntryOffset = 0x310;
struct MachOImage {
  std::string bytes;
  bool big_endian;
  std::uint32_t cpu_type;
  std::uint64_t base_address;  // the segment's vmaddr
  std::size_t ncmds_at;        // header field offsets
  std::size_t sizeofcmds_at;
  std::size_t segment_at;  // the LC_SEGMENT(_64) command
  std::size_t nsects_at;
  std::size_t first_section_at;
  std::size_t section_size;          // 68 or 80
  std::size_t section_offset_field;  // offset of a section's "offset" field in its header
  std::size_t entry_command_at;      // LC_MAIN or LC_UNIXTHREAD
  std::size_t pc_at;                 // LC_UNIXTHREAD's program counter, 0 with LC_MAIN
};
MachOImage BuildMachO(bool is_64, bool big_endian, bool thread_entry);

// A universal file holding slices, each at the next multiple of 0x1000; fat64 writes the
// 64-bit architecture table. slice_offsets receives where each one lies.
std::string BuildFatMachO(const std::vector<MachOImage>& slices, bool fat64,
                          std::vector<std::uint64_t>* slice_offsets = nullptr);

}  // namespace tarvenor::testing
