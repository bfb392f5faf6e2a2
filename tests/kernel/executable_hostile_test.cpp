// The executable readers on truncated and contradictory headers: each damaged file is either
// refused or read with every offset inside its bytes, as the readers' contracts say, and never
// makes a reader fault (the AddressSanitizer stage runs these too).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/executables/elf_reader.h"
#include "kernel/executables/executable_kind.h"
#include "kernel/executables/macho_reader.h"
#include "kernel/executables/pe_reader.h"
#include "tests/kernel/executable_builders.h"

namespace tarvenor {
namespace {

using executables::ExecutableInfo;
using executables::ExecutableKind;
using testing::PutNumber;

// Copies into a vector of exactly the text's length, without the string's terminating zero, so a
// read past the end leaves the buffer and AddressSanitizer can see it.
std::vector<std::uint8_t> AsBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Every offset a result gives lies inside the bytes it was read from.
void ExpectInside(const ExecutableInfo& info, std::uint64_t size) {
  // An entry offset must name a byte that exists, so it is strictly below the size. The end of a
  // section may equal the size.
  if (info.entry_offset) {
    EXPECT_LT(*info.entry_offset, size);
  }
  EXPECT_LE(info.end_of_last_section, size);
  for (const auto& s : info.sections) {
    // A section without file bytes may carry any offset, as the zero-fill Mach-O case below does.
    if (s.raw_size == 0) continue;
    EXPECT_LE(s.raw_offset, size) << s.name;
    // Subtracting avoids a sum that wraps. An offset of 0xfffffffffffff000 plus 0x2000 would come
    // to 0x1000 and look as if it lay inside.
    EXPECT_LE(s.raw_size, size - s.raw_offset) << s.name;
  }
}

// A damaged file: how it is made, whether it is still read, and what must hold when it is.
template <typename Image>
struct HostileCase {
  // The image is made by a function so that each case damages a fresh copy, and damage receives
  // the image itself so that it can use the field offsets stored in it. A case without a check
  // still goes through ExpectInside when it is read.
  const char* name;
  std::function<Image()> build;
  std::function<void(Image&)> damage;
  bool readable;
  std::function<void(const ExecutableInfo&)> check = nullptr;
};

template <typename Image>
void RunCases(
    const std::vector<HostileCase<Image>>& cases,
    const std::function<std::optional<ExecutableInfo>(std::span<const std::uint8_t>)>& read) {
  // Takes each case through the same steps: build, read whole, damage, read again, compare with
  // what the case expects. The assertions are fatal, so the first case that fails one ends the run
  // for that format.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = c.build();
    // A refusal after the damage proves something only if the file was accepted before it.
    ASSERT_TRUE(read(AsBytes(image.bytes)).has_value()) << "the undamaged file must be read";
    c.damage(image);
    const auto bytes = AsBytes(image.bytes);
    const auto info = read(bytes);
    ASSERT_EQ(info.has_value(), c.readable);
    // A refused file has no result to look into, and the assertion above has already confirmed
    // that the refusal was expected.
    if (!info) continue;
    ExpectInside(*info, bytes.size());
    if (c.check) c.check(*info);
  }
}

// --- PE -------------------------------------------------------------------------------------

using testing::PeImage;

// PE fields are little-endian for either width, and most fields damaged below are 4 bytes wide,
// hence the default.
void Put(PeImage& p, std::size_t at, std::uint64_t value, int width = 4) {
  PutNumber(p.bytes, at, value, width, false);
}
PeImage Pe32() { return testing::BuildPe(false); }
PeImage Pe64() { return testing::BuildPe(true); }

void ExpectNoImports(const ExecutableInfo& info) { EXPECT_TRUE(info.imports.empty()); }
// The fatal checks guard the indexing below them. They return from this helper, not from the test
// that called it.
void ExpectBothImports(const ExecutableInfo& info) {
  ASSERT_EQ(info.imports.size(), 1u);
  ASSERT_EQ(info.imports[0].functions.size(), 2u);
  EXPECT_EQ(info.imports[0].functions[0].name, "MessageBoxA");
  EXPECT_EQ(info.imports[0].functions[1].ordinal, 17);
}

// Points the first descriptor's lookup table at `count` thunks (each naming MessageBoxA) in
// bytes added to the end of ".idata".
void LongLookupTable(PeImage& p, bool wide, std::size_t count) {
  // A table of count thunks needs one more, a zero, to end it. The added bytes start at file
  // offset 0x600, which is RVA 0x2000 + 0x600 - 0x400 = 0x2200.
  const std::size_t width = wide ? 8 : 4;
  const std::size_t added = (count + 1) * width;
  const std::size_t table_at = p.bytes.size();
  // Put grows the file as it goes, so no space is reserved first.
  for (std::size_t i = 0; i < count; ++i) Put(p, table_at + i * width, 0x2090, width);
  // Adds the ending zero thunk. Without it the table would run to the end of the file and test
  // something else.
  p.bytes.resize(table_at + added, '\0');
  // Both sizes have to grow with the file, or RVA 0x2200 would lie outside the section and the
  // table could not be found.
  Put(p, p.SectionAt(1) + 8, 0x200 + added);   // VirtualSize
  Put(p, p.SectionAt(1) + 16, 0x200 + added);  // SizeOfRawData
  Put(p, testing::kPeImportsAt, 0x2200);       // OriginalFirstThunk: the added bytes
}

TEST(HostileExecutables, PeHeaders) {
  // The start of the optional header, captured by the cases that damage a field in it: o + 16 is
  // the entry point and o + 92 the PE32 count of directory entries.
  const std::size_t o = testing::kPeOptionalAt;
  const std::vector<HostileCase<PeImage>> cases{
      {"e_lfanew past the end", Pe32, [](PeImage& p) { Put(p, 0x3c, 0xfffffff0); }, false},
      {"e_lfanew at the largest value", Pe64, [](PeImage& p) { Put(p, 0x3c, 0xffffffff); }, false},
      {"no PE signature", Pe32, [](PeImage& p) { p.bytes[0x41] = 'X'; }, false},
      {"65535 sections", Pe32, [](PeImage& p) { Put(p, 0x46, 0xffff, 2); }, false},
      {"more sections than the loader takes", Pe32,
       [](PeImage& p) {
         // Makes room for the larger table: 97 headers of 40 bytes from 0x138 end at 0x1060. The
         // file is long enough, so running past its end is not what gets it refused.
         p.bytes.resize(0x2000, '\0');
         Put(p, 0x46, 97, 2);
       },
       false},
      {"section table past the end", Pe64, [](PeImage& p) { Put(p, 0x54, 0xfff0, 2); }, false},
      {"optional header too short", Pe32, [](PeImage& p) { Put(p, 0x54, 0x40, 2); }, false},
      {"unknown optional header magic", Pe32, [o](PeImage& p) { Put(p, o, 0x107, 2); }, false},
      {"section data past the end", Pe32, [](PeImage& p) { Put(p, p.SectionAt(1) + 20, 0x500); },
       false},
      {"section offset plus size wraps 32 bits", Pe64,
       [](PeImage& p) {
         // 0xfffffe00 + 0x400 is 0x200 in 32 bits, which would pass a check made on the wrapped
         // sum.
         Put(p, p.SectionAt(1) + 20, 0xfffffe00);
         Put(p, p.SectionAt(1) + 16, 0x400);
       },
       false},
      {"entry point outside every section", Pe32, [o](PeImage& p) { Put(p, o + 16, 0x9000); },
       false},
      {"entry point in a section's zero-filled tail", Pe64,
       [o](PeImage& p) {
         // The section now covers RVA 0x1000 to 0x2000 in memory but still has 0x200 bytes in the
         // file. The entry at 0x1800 is therefore inside the section with no file byte behind it.
         Put(p, p.SectionAt(0) + 8, 0x1000);
         Put(p, o + 16, 0x1800);
       },
       false},
      {"entry point at the largest address", Pe32, [o](PeImage& p) { Put(p, o + 16, 0xffffffff); },
       false},
      {"overlapping sections", Pe32, [](PeImage& p) { Put(p, p.SectionAt(0) + 16, 0x400); }, true,
       [](const ExecutableInfo& info) {
         // ".text" now runs from 0x200 to 0x600 and covers all of ".idata". Overlap is accepted,
         // and the end is the largest one, not the sum of the sizes.
         EXPECT_EQ(info.end_of_last_section, 0x600u);
         ExpectBothImports(info);
       }},
      {"import directory outside the file", Pe64,
       [](PeImage& p) { Put(p, p.import_directory_at, 0x7fff0000); }, true, ExpectNoImports},
      {"no import directory entry", Pe32, [o](PeImage& p) { Put(p, o + 92, 1); }, true,
       ExpectNoImports},
      {"DLL name outside the file", Pe32,
       [](PeImage& p) { Put(p, testing::kPeImportsAt + 12, 0x90000); }, true, ExpectNoImports},
      {"DLL name without its end", Pe64,
       [](PeImage& p) {
         // RVA 0x21ff is file offset 0x5ff, the last byte of the file. Once it holds a letter, no
         // zero follows to end the name.
         Put(p, testing::kPeImportsAt + 12, 0x21ff);
         p.bytes[0x5ff] = 'A';
       },
       true, ExpectNoImports},
      {"function name outside the file", Pe32, [](PeImage& p) { Put(p, 0x440, 0x7fffff00); }, true,
       ExpectNoImports},
      {"lookup table that never ends", Pe32,
       [](PeImage& p) {
         // Fills the section with thunks from the lookup table to its end, 112 of them, so no zero
         // is left to stop at. The names and the address table are overwritten as well.
         for (std::size_t at = 0x440; at < 0x600; at += 4) Put(p, at, 0x2090);
       },
       true, ExpectNoImports},
      {"more functions than the limit, all one name", Pe32,
       [](PeImage& p) { LongLookupTable(p, false, executables::kMaxImportedFunctions + 1); }, true,
       ExpectNoImports},
      {"as many functions as the limit", Pe64,
       [](PeImage& p) { LongLookupTable(p, true, executables::kMaxImportedFunctions); }, true,
       [](const ExecutableInfo& info) {
         // Exactly the limit is read in full, while one function more, in the case above, gives no
         // imports at all. The two cases together fix the boundary.
         ASSERT_EQ(info.imports.size(), 1u);
         EXPECT_EQ(info.imports[0].functions.size(), executables::kMaxImportedFunctions);
       }},
      {"more DLLs than the limit, all one table", Pe32,
       [](PeImage& p) {
         // Builds one descriptor more than the limit. They all point to the same lookup table,
         // name and address table, so the file stays small while the import count grows.
         const std::size_t count = executables::kMaxImportedDlls + 1;
         const std::size_t table_at = p.bytes.size();
         for (std::size_t i = 0; i < count; ++i) {
           Put(p, table_at + 20 * i, 0x2040);
           Put(p, table_at + 20 * i + 12, 0x2080);
           Put(p, table_at + 20 * i + 16, 0x2060);
         }
         // The extra 20 zero bytes are the descriptor that ends the list.
         p.bytes.resize(table_at + 20 * (count + 1), '\0');
         // ".idata" starts at file offset 0x400, so this stretches it to the new end of the file.
         Put(p, p.SectionAt(1) + 8, p.bytes.size() - 0x400);
         Put(p, p.SectionAt(1) + 16, p.bytes.size() - 0x400);
         // Moves the import directory to the new descriptors: file offset 0x600 is RVA 0x2200.
         Put(p, p.import_directory_at, 0x2200);
       },
       true, ExpectNoImports},
  };
  // The type is spelled out because it cannot be deduced: ReadPe is a function, and it has to be
  // converted to the std::function parameter.
  RunCases<PeImage>(cases, executables::ReadPe);
}

// --- ELF ------------------------------------------------------------------------------------

using testing::ElfImage;

// The byte order comes from the image, so one damage function works on either order. The width has
// no default, as many ELF fields change size with the class, and word() gives that size.
void Put(ElfImage& e, std::size_t at, std::uint64_t value, int width) {
  PutNumber(e.bytes, at, value, width, e.big_endian);
}
// Between them these two cover both classes and both byte orders.
ElfImage Elf64() { return testing::BuildElf(true, false); }
ElfImage Elf32Be() { return testing::BuildElf(false, true); }

TEST(HostileExecutables, ElfHeaders) {
  const std::vector<HostileCase<ElfImage>> cases{
      {"section table past the end", Elf64,
       [](ElfImage& e) { Put(e, e.shoff_at, 0x10000, e.word()); }, false},
      {"section table offset wraps", Elf64,
       [](ElfImage& e) { Put(e, e.shoff_at, 0xffffffffffffff00, 8); }, false},
      {"65535 sections", Elf32Be, [](ElfImage& e) { Put(e, e.shnum_at, 0xffff, 2); }, false},
      {"section headers too small", Elf64, [](ElfImage& e) { Put(e, e.shentsize_at, 8, 2); },
       false},
      {"program headers past the end", Elf32Be,
       [](ElfImage& e) { Put(e, e.phoff_at, 0xfffffff0, 4); }, false},
      {"65535 program headers", Elf64, [](ElfImage& e) { Put(e, e.phnum_at, 0xffff, 2); }, false},
      {"entry point outside every segment", Elf32Be,
       [](ElfImage& e) { Put(e, e.entry_at, 0x900000, 4); }, false},
      {"segment offset plus entry wraps", Elf64,
       [](ElfImage& e) { Put(e, e.program_header_at + e.p_offset(), 0xffffffffffffff00, 8); },
       false},
      {"section offset plus size wraps 32 bits", Elf32Be,
       [](ElfImage& e) { Put(e, e.SectionAt(1) + e.sh_offset(), 0xfffffff0, 4); }, false},
      {"section size wraps", Elf64,
       [](ElfImage& e) { Put(e, e.SectionAt(1) + e.sh_size(), 0xfffffffffffffff0, 8); }, false},
      {"unknown class", Elf64, [](ElfImage& e) { e.bytes[4] = 3; }, false},
      {"overlapping sections", Elf32Be,
       [](ElfImage& e) { Put(e, e.SectionAt(1) + e.sh_size(), 0x30, 4); }, true,
       [](const ExecutableInfo& info) {
         // ".text" now runs from 0x100 to 0x130, over the start of ".shstrtab" at 0x120. The count
         // of 4 includes the null section.
         ASSERT_EQ(info.sections.size(), 4u);
         EXPECT_EQ(info.sections[1].name, ".text");
         EXPECT_EQ(info.sections[1].raw_size, 0x30u);
       }},
      {"section-name table index out of range", Elf64,
       [](ElfImage& e) { Put(e, e.shstrndx_at, 9, 2); }, true,
       [](const ExecutableInfo& info) {
         // Index 9 names none of the 4 sections. The file is still read, with every section left
         // nameless.
         for (const auto& s : info.sections) EXPECT_EQ(s.name, "");
       }},
      {"section name past its table", Elf32Be,
       [](ElfImage& e) { Put(e, e.SectionAt(1), 0x1000, 4); }, true,
       [](const ExecutableInfo& info) {
         // The offset 0x1000 lies far past the 22-byte name table. Just the section that carries
         // it, index 1, loses its name; the others keep theirs.
         EXPECT_EQ(info.sections[1].name, "");
         EXPECT_EQ(info.sections[3].name, ".shstrtab");
       }},
      {"no entry point", Elf64, [](ElfImage& e) { Put(e, e.entry_at, 0, 8); }, true,
       [](const ExecutableInfo& info) { EXPECT_FALSE(info.entry_offset.has_value()); }},
      {"huge section without file bytes", Elf64,
       [](ElfImage& e) { Put(e, e.SectionAt(2) + e.sh_size(), 0xffffffffffffffff, 8); }, true,
       [](const ExecutableInfo& info) { EXPECT_EQ(info.sections[2].raw_size, 0u); }},
  };
  // Each case gets its own build function, so 32-bit and 64-bit files share this one run.
  RunCases<ElfImage>(cases, executables::ReadElf);
}

// --- Mach-O ---------------------------------------------------------------------------------

using testing::MachOImage;

// Takes the byte order from the image, as the builder did. Command and count fields are 4 bytes
// wide in both widths, and the cases that damage a wider field pass 8.
void Put(MachOImage& m, std::size_t at, std::uint64_t value, int width = 4) {
  PutNumber(m.bytes, at, value, width, m.big_endian);
}
// Three variants, so that the cases reach LC_MAIN and thread entries, both widths and both byte
// orders.
MachOImage MachO64() { return testing::BuildMachO(true, false, false); }
MachOImage MachO32Thread() { return testing::BuildMachO(false, false, true); }
MachOImage MachO64BeThread() { return testing::BuildMachO(true, true, true); }

TEST(HostileExecutables, MachOHeaders) {
  const std::vector<HostileCase<MachOImage>> cases{
      {"ncmds at the largest value", MachO64, [](MachOImage& m) { Put(m, m.ncmds_at, 0xffffffff); },
       false},
      {"more commands than sizeofcmds holds", MachO32Thread,
       [](MachOImage& m) { Put(m, m.ncmds_at, 3); }, false},
      {"sizeofcmds past the end", MachO64,
       [](MachOImage& m) { Put(m, m.sizeofcmds_at, 0xffffff00); }, false},
      {"a command of size 0", MachO64BeThread, [](MachOImage& m) { Put(m, m.segment_at + 4, 0); },
       false},
      {"a command past sizeofcmds", MachO64,
       [](MachOImage& m) { Put(m, m.segment_at + 4, 0x10000); }, false},
      {"nsects at the largest value", MachO32Thread,
       [](MachOImage& m) { Put(m, m.nsects_at, 0xffffffff); }, false},
      {"more sections than the segment holds", MachO64,
       [](MachOImage& m) { Put(m, m.nsects_at, 3); }, false},
      {"section offset plus size wraps 32 bits", MachO32Thread,
       [](MachOImage& m) { Put(m, m.first_section_at + m.section_offset_field, 0xfffffff0); },
       false},
      {"section size wraps", MachO64,
       [](MachOImage& m) { Put(m, m.first_section_at + 40, 0xfffffffffffffff0, 8); }, false},
      {"LC_MAIN entry past the end", MachO64,
       [](MachOImage& m) { Put(m, m.entry_command_at + 8, 0x10000, 8); }, false},
      {"thread program counter outside every segment", MachO32Thread,
       [](MachOImage& m) { Put(m, m.pc_at, 0x90000); }, false},
      {"thread state past its command", MachO64BeThread,
       [](MachOImage& m) { Put(m, m.entry_command_at + 12, 0xffffffff); }, false},
      {"overlapping sections", MachO64,
       [](MachOImage& m) {
         // Steps over the first section header to the second one's offset field. "__cstring" then
         // covers 0x300 to 0x320, inside "__text".
         Put(m, m.first_section_at + m.section_size + m.section_offset_field, 0x300);
       },
       true,
       [](const ExecutableInfo& info) {
         // The overlap is reported as it stands in the header, neither moved nor dropped.
         ASSERT_EQ(info.sections.size(), 2u);
         EXPECT_EQ(info.sections[1].raw_offset, 0x300u);
       }},
      {"zero-fill section with a far offset", MachO32Thread,
       [](MachOImage& m) {
         // The same offset is refused for "__text" in an earlier case. Here it is accepted because
         // of the flags written next.
         Put(m, m.first_section_at + m.section_size + m.section_offset_field, 0xfffffff0);
         // The flags lie 16 bytes after the offset field. The zero-fill type means the section has
         // no file bytes, so its offset is not held against the file's size.
         Put(m, m.first_section_at + m.section_size + m.section_offset_field + 16, 0x1);
       },
       true, [](const ExecutableInfo& info) { EXPECT_EQ(info.sections[1].raw_size, 0u); }},
      {"thread state of an unknown flavor", MachO64BeThread,
       [](MachOImage& m) { Put(m, m.entry_command_at + 8, 99); }, true,
       [](const ExecutableInfo& info) { EXPECT_FALSE(info.entry_offset.has_value()); }},
  };
  RunCases<MachOImage>(cases, executables::ReadMachO);
}

// A universal file can be read in part, so a case states how many of its two slices survive in
// place of a plain yes or no.
struct FatCase {
  const char* name;
  std::function<void(std::string&)> damage;
  std::size_t slices_read;
};

TEST(HostileExecutables, UniversalHeaders) {
  // Universal headers are big-endian even when the slices are not, so the order is fixed here and
  // not taken from an image.
  const auto put = [](std::string& b, std::size_t at, std::uint64_t v, int width) {
    PutNumber(b, at, v, width, true);
  };
  const std::vector<FatCase> cases{
      {"architecture count at the largest value", [&](std::string& b) { put(b, 4, 0xffffffff, 4); },
       0},
      {"architecture count of 0", [&](std::string& b) { put(b, 4, 0, 4); }, 0},
      {"a Java class file",
       [&](std::string& b) {
         // Java class files start with the same 0xcafebabe. Their version numbers lie where the
         // architecture count would be, so this one would claim 52 architectures.
         b.resize(64);
         put(b, 4, 0x00000034, 4);  // minor version 0, major version 52
       },
       0},
      {"architecture table past the end",
       [&](std::string& b) {
         // The count itself is kept at the limit, so what is wrong is the table's length: after
         // the 8-byte header, 64 bytes leave room for two entries of 20 bytes.
         put(b, 4, executables::kMaxFatArchitectures, 4);
         b.resize(64);
       },
       0},
      {"slice offset plus size past the end", [&](std::string& b) { put(b, 8 + 8, 0xfffffff0, 4); },
       1},
      {"a slice that is not Mach-O", [&](std::string& b) { b[0x1000] = 'X'; }, 1},
  };
  // Both slices are 0x400 bytes long, so they lie at 0x1000 and 0x2000. The cases that expect 1
  // damage the first slice or its entry, which shows that the second is still read.
  const std::vector<MachOImage> slices{MachO64(), MachO32Thread()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the damage changes it in place.
    std::string fat = testing::BuildFatMachO(slices, false);
    c.damage(fat);
    const auto bytes = AsBytes(fat);
    const auto read = executables::ReadFatMachO(bytes);
    EXPECT_EQ(read.size(), c.slices_read);
    // A file that yields no slices must not be called universal either, so the kind check and the
    // reader have to agree. Where one slice is left, the kind is not checked.
    if (c.slices_read == 0) {
      EXPECT_EQ(executables::TellExecutableKind(bytes), ExecutableKind::kNone);
    }
    // The offsets in a slice's info count from the slice's own start, so they are held against its
    // size and not the file's.
    for (const auto& slice : read) ExpectInside(slice.info, slice.size);
  }

  // The 64-bit table: an offset that wraps when the size is added.
  std::string fat = testing::BuildFatMachO(slices, true);
  // The first entry begins at 8, with its offset 8 bytes in and its size 16 bytes in.
  // 0xfffffffffffff000 + 0x2000 wraps to 0x1000, which is inside the file, so the bounds check
  // must not rely on the plain sum.
  put(fat, 8 + 8, 0xfffffffffffff000, 8);
  put(fat, 8 + 16, 0x2000, 8);
  // The first slice is dropped and the second, whose entry was not touched, is still read.
  EXPECT_EQ(executables::ReadFatMachO(AsBytes(fat)).size(), 1u);
}

// Every prefix of every well-formed file: refused, or read with every offset inside the prefix.
TEST(HostileExecutables, EveryTruncationIsRefusedOrStaysInside) {
  // Pairs a file with the reader for its format, so one loop can cut them all short.
  struct Whole {
    std::string bytes;
    std::function<std::optional<ExecutableInfo>(std::span<const std::uint8_t>)> read;
  };
  std::vector<Whole> files;
  // The loops give 2 PE, 4 ELF and 8 Mach-O files, one for every combination the builders offer.
  // The universal file below makes 15.
  for (const bool wide : {false, true}) {
    files.push_back({testing::BuildPe(wide).bytes, executables::ReadPe});
    for (const bool big : {false, true}) {
      files.push_back({testing::BuildElf(wide, big).bytes, executables::ReadElf});
      for (const bool thread : {false, true}) {
        files.push_back({testing::BuildMachO(wide, big, thread).bytes, executables::ReadMachO});
      }
    }
  }
  // ReadFatMachO returns a list, so this wraps it in the shape the other readers have. It checks
  // every slice against its own size, then hands back the first one's info, or nothing when no
  // slice was read.
  files.push_back({testing::BuildFatMachO({MachO64(), MachO64BeThread()}, false),
                   [](std::span<const std::uint8_t> b) -> std::optional<ExecutableInfo> {
                     const auto slices = executables::ReadFatMachO(b);
                     for (const auto& s : slices) ExpectInside(s.info, s.size);
                     if (slices.empty()) return std::nullopt;
                     return slices.front().info;
                   }});
  for (const auto& file : files) {
    const auto bytes = AsBytes(file.bytes);
    // The whole file must be read, or the loop below could pass with every prefix refused for an
    // unrelated reason.
    ASSERT_TRUE(file.read(bytes).has_value());
    // Starts with the empty file and stops one byte short of the whole, which was read just above.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      // Either answer is accepted for a prefix, as a cut after the last byte a reader needs may
      // leave a readable file. What is not allowed is an offset at or past the cut, taken from a
      // header that describes the longer file.
      const auto info = file.read(std::span(bytes).first(size));
      if (info) ExpectInside(*info, size);
    }
  }
}

TEST(ExecutableKinds, ToldFromContent) {
  struct KindCase {
    const char* name;
    std::string bytes;
    ExecutableKind kind;
  };
  // Keeps "MZ" and a valid e_lfanew but spoils the first letter of the signature at 0x40, so the
  // first two bytes alone are not enough to be called PE.
  std::string mz_only = testing::BuildPe(false).bytes;
  mz_only[0x40] = 'X';
  std::string lfanew_past_end = testing::BuildPe(false).bytes;
  // The signature is intact here, but the pointer to it leads far outside the file.
  PutNumber(lfanew_past_end, 0x3c, 0x7ffffff0, 4, false);
  // The Java case gives its length explicitly, because the header has zero bytes that would
  // otherwise end the string. Its 600 bytes of filler leave the count of 52 as the thing to be
  // judged, not a short file.
  const std::vector<KindCase> cases{
      {"PE32", testing::BuildPe(false).bytes, ExecutableKind::kPe},
      {"PE32+", testing::BuildPe(true).bytes, ExecutableKind::kPe},
      {"MZ without a PE header", mz_only, ExecutableKind::kNone},
      {"e_lfanew past the end", lfanew_past_end, ExecutableKind::kNone},
      {"ELF", testing::BuildElf(false, true).bytes, ExecutableKind::kElf},
      {"Mach-O, big-endian", testing::BuildMachO(false, true, false).bytes, ExecutableKind::kMachO},
      {"Mach-O, little-endian", testing::BuildMachO(true, false, true).bytes,
       ExecutableKind::kMachO},
      {"universal", testing::BuildFatMachO({MachO64()}, true), ExecutableKind::kFatMachO},
      {"Java class", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x34", 8) + std::string(600, 'j'),
       ExecutableKind::kNone},
      {"text", "#!/bin/sh\necho hello\n", ExecutableKind::kNone},
      {"empty", "", ExecutableKind::kNone},
  };
  for (const auto& c : cases) {
    // A non-fatal check, so one wrong kind does not hide the cases after it.
    EXPECT_EQ(executables::TellExecutableKind(AsBytes(c.bytes)), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace tarvenor
