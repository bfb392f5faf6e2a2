/*
 * Lays out tiny PE, ELF and Mach-O images by writing header fields at computed offsets into a
 * zero-filled string, so a field that is not written reads as 0. Multi-byte numbers go through
 * PutNumber, mostly by way of a local lambda that fixes the byte order, and names go through
 * PutText. Offsets that tests later overwrite are kept in the returned image beside the bytes, and
 * some must be set before the lambdas that write section headers can use them. BuildFatMachO takes
 * finished Mach-O images and copies them in behind an architecture table.
 */
#include "tests/kernel/executable_builders.h"

#include <algorithm>

namespace tarvenor::testing {
namespace {

// Copies the string's full length, including zero bytes inside it, and adds no terminator. The
// names end because the bytes after them are already zero.
void PutText(std::string& bytes, std::size_t at, const std::string& text) {
  if (bytes.size() < at + text.size()) bytes.resize(at + text.size(), '\0');
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

void PutNumber(std::string& bytes, std::size_t at, std::uint64_t value, int width,
               bool big_endian) {
  // Growing comes first, so a test can write past the end to append. Existing bytes keep their
  // values.
  if (bytes.size() < at + width) bytes.resize(at + width, '\0');
  for (int i = 0; i < width; ++i) {
    // Picks which byte of the value goes to position i. With width 4, 0x140 becomes 40 01 00 00 in
    // little-endian order and 00 00 01 40 in big-endian order. Bits above the width are dropped,
    // and the width may be at most 8, or the shift would be too large.
    const int shift = 8 * (big_endian ? width - 1 - i : i);
    bytes[at + i] = static_cast<char>(value >> shift);
  }
}

PeImage BuildPe(bool pe32_plus) {
  PeImage pe;
  std::string& b = pe.bytes;
  // 0x200 bytes of headers and two sections of 0x200 bytes.
  b.assign(0x600, '\0');
  const auto put = [&](std::size_t at, std::uint64_t v, int width) {
    PutNumber(b, at, v, width, false);
  };
  PutText(b, 0, "MZ");
  // e_lfanew points to the signature at 0x40. Four signature bytes and the 20-byte file header
  // follow, which puts the optional header at 0x58, the value of kPeOptionalAt.
  put(0x3c, 0x40, 4);
  // The length is given because a string made from the bare literal would stop at the first zero
  // byte.
  PutText(b, 0x40, std::string("PE\0\0", 4));
  // The fixed part plus 16 directory entries of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128 = 224
  // for PE32. The section table starts right after it.
  const std::size_t optional_size = pe32_plus ? 240 : 224;
  put(0x44, pe32_plus ? 0x8664 : 0x14c, 2);
  put(0x46, 2, 2);  // sections
  put(0x54, optional_size, 2);
  put(0x56, pe32_plus ? 0x22 : 0x102, 2);
  const std::size_t o = kPeOptionalAt;
  put(o, pe32_plus ? 0x20b : 0x10b, 2);
  put(o + 4, 0x200, 4);    // SizeOfCode
  put(o + 8, 0x200, 4);    // SizeOfInitializedData
  put(o + 16, 0x1010, 4);  // AddressOfEntryPoint
  put(o + 20, 0x1000, 4);  // BaseOfCode
  // PE32+ has no BaseOfData and uses those bytes for an 8-byte image base. Both forms meet again
  // at o + 32, so the fields below share their offsets.
  if (pe32_plus) {
    put(o + 24, 0x140000000, 8);
  } else {
    put(o + 24, 0x2000, 4);  // BaseOfData
    put(o + 28, 0x400000, 4);
  }
  put(o + 32, 0x1000, 4);  // SectionAlignment
  put(o + 36, 0x200, 4);   // FileAlignment
  put(o + 40, 4, 2);
  put(o + 48, 4, 2);
  put(o + 56, 0x3000, 4);  // SizeOfImage
  put(o + 60, 0x200, 4);   // SizeOfHeaders
  put(o + 68, 2, 2);       // Subsystem: GUI
  const std::size_t directories = o + (pe32_plus ? 112 : 96);
  // The count of directory entries lies just before the first one. The import entry is the second,
  // hence the 8 added below.
  put(directories - 4, 16, 4);
  pe.import_directory_at = directories + 8;
  put(pe.import_directory_at, 0x2000, 4);
  // Two descriptors of 20 bytes: the real one and the zero one that ends the list.
  put(pe.import_directory_at + 4, 40, 4);

  // Has to be set before section() runs, since SectionAt adds to it.
  pe.section_table_at = o + optional_size;
  const auto section = [&](std::size_t index, const char* name, std::uint32_t vsize,
                           std::uint32_t va, std::uint32_t raw_size, std::uint32_t raw_at,
                           std::uint32_t flags) {
    const std::size_t at = pe.SectionAt(index);
    PutText(b, at, name);
    put(at + 8, vsize, 4);
    put(at + 12, va, 4);
    put(at + 16, raw_size, 4);
    put(at + 20, raw_at, 4);
    put(at + 36, flags, 4);
  };
  // The entry RVA 0x1010 falls in this section, so its file offset is 0x1010 - 0x1000 + 0x200 =
  // 0x210.
  section(0, ".text", 0x100, 0x1000, 0x200, 0x200, 0x60000020);
  section(1, ".idata", 0x200, 0x2000, 0x200, 0x400, 0xc0000040);
  for (std::size_t i = 0x200; i < 0x220; ++i) b[i] = '\x90';
  b[0x210] = '\xc3';

  // One descriptor (then a zero one): lookup table at RVA 0x2040, address table at 0x2060.
  put(kPeImportsAt + 0, 0x2040, 4);
  put(kPeImportsAt + 12, 0x2080, 4);
  put(kPeImportsAt + 16, 0x2060, 4);
  const int thunk = pe32_plus ? 8 : 4;
  // The top bit of a thunk marks an import by ordinal, so its place depends on the thunk's width.
  const std::uint64_t by_ordinal = pe32_plus ? (std::uint64_t{1} << 63) : 0x80000000u;
  // The lookup and address tables get the same two thunks, and the zero after them ends each list.
  // Even with 8-byte thunks the first table takes 24 bytes and ends at 0x458, before the second
  // starts at 0x460.
  for (std::size_t table : {0x440u, 0x460u}) {
    // RVA 0x2090 is file offset 0x490: a two-byte hint, then the name at 0x492.
    put(table, 0x2090, thunk);
    put(table + thunk, by_ordinal | 17, thunk);
  }
  PutText(b, 0x480, "USER32.dll");
  PutText(b, 0x492, "MessageBoxA");  // after a two-byte hint of 0
  return pe;
}

ElfImage BuildElf(bool is_64, bool big_endian) {
  ElfImage elf{};
  elf.is_64 = is_64;
  elf.big_endian = big_endian;
  std::string& b = elf.bytes;
  // The width of ELF's address and offset fields. Offsets below are written in terms of it, so one
  // set of lines serves both classes.
  const int w = is_64 ? 8 : 4;
  const auto put = [&](std::size_t at, std::uint64_t v, int width) {
    PutNumber(b, at, v, width, big_endian);
  };
  const std::size_t header_size = is_64 ? 64 : 52;
  elf.section_header_size = is_64 ? 64 : 40;
  const std::size_t file_size = 0x140 + 4 * elf.section_header_size;
  b.assign(file_size, '\0');
  // The literal is split because "\x7fE" would read the E as another hexadecimal digit.
  PutText(b, 0,
          "\x7f"
          "ELF");
  b[4] = static_cast<char>(is_64 ? 2 : 1);
  b[5] = static_cast<char>(big_endian ? 2 : 1);
  b[6] = 1;
  put(16, 2, 2);  // ET_EXEC
  put(18, big_endian ? (is_64 ? 0x15 : 0x14) : (is_64 ? 0x3e : 3), 2);
  put(20, 1, 4);
  elf.entry_at = 24;
  elf.phoff_at = 24 + w;
  elf.shoff_at = 24 + 2 * w;
  // Three fields of width w and the 4-byte flags come before it, giving 52 in a 64-bit file and 40
  // in a 32-bit one.
  const std::size_t sizes_at = 24 + 3 * w + 4;  // e_ehsize
  elf.phnum_at = sizes_at + 4;
  elf.shentsize_at = sizes_at + 6;
  elf.shnum_at = sizes_at + 8;
  elf.shstrndx_at = sizes_at + 10;
  put(elf.entry_at, 0x10108, w);
  put(elf.phoff_at, header_size, w);
  put(elf.shoff_at, 0x140, w);
  put(sizes_at, header_size, 2);
  put(sizes_at + 2, is_64 ? 56 : 32, 2);
  put(elf.phnum_at, 1, 2);
  put(elf.shentsize_at, elf.section_header_size, 2);
  // The count includes the null section at index 0. Index 3, written next, is the table that holds
  // the section names.
  put(elf.shnum_at, 4, 2);
  put(elf.shstrndx_at, 3, 2);

  elf.program_header_at = header_size;
  const std::size_t p = header_size;
  put(p, 1, 4);  // PT_LOAD
  // The two classes order the program header differently: the flags come second in 64-bit files
  // and next to last in 32-bit ones. p_offset stays 0 in both, so a file offset is the address
  // less 0x10000.
  if (is_64) {
    put(p + 4, 5, 4);
    put(p + 16, 0x10000, 8);
    put(p + 24, 0x10000, 8);
    put(p + 32, file_size, 8);
    put(p + 40, file_size + 0x100, 8);
    put(p + 48, 0x1000, 8);
  } else {
    put(p + 8, 0x10000, 4);
    put(p + 12, 0x10000, 4);
    put(p + 16, file_size, 4);
    put(p + 20, file_size + 0x100, 4);
    put(p + 24, 5, 4);
    put(p + 28, 0x1000, 4);
  }

  for (std::size_t i = 0x100; i < 0x120; ++i) b[i] = '\x60';
  // The length keeps the zero bytes in. The names start at 1, 7 and 12, which are the name offsets
  // passed to section() below.
  const std::string names("\0.text\0.bss\0.shstrtab\0", 22);
  PutText(b, 0x120, names);
  const auto section = [&](std::size_t index, std::uint32_t name, std::uint32_t type,
                           std::uint64_t flags, std::uint64_t addr, std::uint64_t offset,
                           std::uint64_t size) {
    const std::size_t at = elf.SectionAt(index);
    put(at, name, 4);
    put(at + 4, type, 4);
    put(at + 8, flags, w);
    put(at + 8 + w, addr, w);
    put(at + 8 + 2 * w, offset, w);
    put(at + 8 + 3 * w, size, w);
  };
  section(1, 1, 1, 6, 0x10100, 0x100, 0x20);     // .text: PROGBITS, ALLOC|EXEC
  // Shares its file offset with ".shstrtab" without a clash, because a NOBITS section takes no
  // file bytes.
  section(2, 7, 8, 3, 0x10200, 0x120, 0x100);    // .bss: NOBITS
  section(3, 12, 3, 0, 0, 0x120, names.size());  // .shstrtab
  return elf;
}

MachOImage BuildMachO(bool is_64, bool big_endian, bool thread_entry) {
  MachOImage m{};
  m.big_endian = big_endian;
  std::string& b = m.bytes;
  b.assign(0x400, '\0');
  const int w = is_64 ? 8 : 4;
  const auto put = [&](std::size_t at, std::uint64_t v, int width) {
    PutNumber(b, at, v, width, big_endian);
  };
  m.cpu_type = big_endian ? (is_64 ? 0x01000012 : 18) : (is_64 ? 0x01000007 : 7);
  m.base_address = is_64 ? 0x100000000 : 0x1000;
  const std::size_t header_size = is_64 ? 32 : 28;
  const std::size_t segment_fixed = is_64 ? 72 : 56;
  m.section_size = is_64 ? 80 : 68;
  m.section_offset_field = is_64 ? 48 : 40;
  // The thread state: flavor, its size in 32-bit words, where the program counter lies.
  const std::uint32_t flavor = big_endian ? (is_64 ? 5 : 1) : (is_64 ? 4 : 1);
  const std::uint32_t words = big_endian ? (is_64 ? 76 : 40) : (is_64 ? 42 : 16);
  const std::size_t pc_in_state = big_endian ? 0 : (is_64 ? 128 : 40);
  // A thread command is 16 bytes of fixed fields and then the state, so 42 words make 16 + 168 =
  // 184 bytes. LC_MAIN takes 24.
  const std::size_t entry_size = thread_entry ? 16 + 4 * words : 24;

  m.segment_at = header_size;
  m.first_section_at = m.segment_at + segment_fixed;
  // The entry command follows the segment command and its two section headers: 32 + 72 + 2 * 80 =
  // 264 in a 64-bit file. Even the longest thread command ends at 584, before the section data at
  // 0x300.
  m.entry_command_at = m.first_section_at + 2 * m.section_size;
  put(0, is_64 ? 0xfeedfacf : 0xfeedface, 4);
  put(4, m.cpu_type, 4);
  put(8, big_endian ? 0 : 3, 4);
  put(12, 2, 4);  // MH_EXECUTE
  m.ncmds_at = 16;
  m.sizeofcmds_at = 20;
  put(m.ncmds_at, 2, 4);
  put(m.sizeofcmds_at, segment_fixed + 2 * m.section_size + entry_size, 4);

  const std::size_t s = m.segment_at;
  put(s, is_64 ? 0x19 : 0x1, 4);
  // The command's size covers its section headers too, so stepping by it from the segment lands on
  // the entry command.
  put(s + 4, segment_fixed + 2 * m.section_size, 4);
  PutText(b, s + 8, "__TEXT");
  put(s + 24, m.base_address, w);
  put(s + 24 + w, 0x1000, w);     // vmsize
  put(s + 24 + 2 * w, 0, w);      // fileoff
  put(s + 24 + 3 * w, 0x400, w);  // filesize
  put(s + 24 + 4 * w, 5, 4);
  put(s + 28 + 4 * w, 5, 4);
  m.nsects_at = s + 32 + 4 * w;
  put(m.nsects_at, 2, 4);
  const auto section = [&](std::size_t index, const char* name, std::uint64_t offset,
                           std::uint64_t size, std::uint32_t flags) {
    const std::size_t at = m.first_section_at + index * m.section_size;
    PutText(b, at, name);
    PutText(b, at + 16, "__TEXT");
    put(at + 32, m.base_address + offset, w);
    put(at + 32 + w, size, w);
    // This field is 4 bytes wide in both widths, unlike the address and size before it.
    put(at + m.section_offset_field, offset, 4);
    put(at + m.section_offset_field + 16, flags, 4);
  };
  section(0, "__text", 0x300, 0x40, 0x80000400);
  section(1, "__cstring", 0x340, 0x20, 0x2);
  for (std::size_t i = 0x300; i < 0x340; ++i) b[i] = '\x90';
  PutText(b, 0x340, "known text");

  const std::size_t e = m.entry_command_at;
  if (thread_entry) {
    put(e, 0x5, 4);
    put(e + 4, entry_size, 4);
    put(e + 8, flavor, 4);
    put(e + 12, words, 4);
    m.pc_at = e + 16 + pc_in_state;
    // A program counter is an address, so the base is added: 0x100000310 in a 64-bit file. LC_MAIN
    // below holds the plain file offset 0x310.
    put(m.pc_at, m.base_address + kMachOEntryOffset, w);
  } else {
    put(e, 0x80000028, 4);
    put(e + 4, 24, 4);
    put(e + 8, kMachOEntryOffset, 8);
  }
  return m;
}

std::string BuildFatMachO(const std::vector<MachOImage>& slices, bool fat64,
                          std::vector<std::uint64_t>* slice_offsets) {
  std::string b;
  // The universal header and its table are big-endian whatever the byte order of the slices.
  PutNumber(b, 0, fat64 ? 0xcafebabf : 0xcafebabe, 4, true);
  PutNumber(b, 4, slices.size(), 4, true);
  const std::size_t arch_size = fat64 ? 32 : 20;
  // The table has to end before this offset, since the first slice is placed here.
  std::uint64_t offset = 0x1000;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const std::size_t at = 8 + i * arch_size;
    PutNumber(b, at, slices[i].cpu_type, 4, true);
    if (fat64) {
      PutNumber(b, at + 8, offset, 8, true);
      PutNumber(b, at + 16, slices[i].bytes.size(), 8, true);
      // The alignment is given as a power of two: 2 to the 12th is 0x1000.
      PutNumber(b, at + 24, 12, 4, true);
    } else {
      PutNumber(b, at + 8, offset, 4, true);
      PutNumber(b, at + 12, slices[i].bytes.size(), 4, true);
      PutNumber(b, at + 16, 12, 4, true);
    }
    b.resize(offset, '\0');
    b += slices[i].bytes;
    if (slice_offsets) slice_offsets->push_back(offset);
    // Rounds up to the next multiple of 0x1000. A 0x400-byte slice at 0x1000 ends at 0x1400, and
    // 0x1400 + 0xfff with the low 12 bits cleared is 0x2000.
    offset = (b.size() + 0xfff) & ~std::uint64_t{0xfff};
  }
  return b;
}

}  // namespace tarvenor::testing
