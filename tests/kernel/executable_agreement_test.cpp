// The executable readers against independent readers: real PE files built by the MinGW cross
// compilers and real ELF files built by gcc, read by Python's pefile and pyelftools; hand-written
// files of the byte orders no compiler here produces, read by the same; Mach-O files written
// byte by byte, against the values they were written with.

#include <gtest/gtest.h>

#include <filesystem>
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
#include "tests/tools/run_program.h"

namespace tarvenor {
namespace {

using executables::ExecutableInfo;
using executables::ExecutableKind;
using testing::RunProgram;
using testing::TempDir;

// The facts both sides print, one a line, fields split by "|".
std::vector<std::string> Describe(const ExecutableInfo& info) {
  // The lines come out in the order entry, sections, end, imports, and the scripts print in that
  // same order. The test compares whole vectors, so a section or import listed in another order
  // counts as a difference, as does a missing one.
  std::vector<std::string> lines;
  // A missing entry offset becomes the word "none", which is also what the pyelftools script
  // prints when e_entry is 0 or no loaded segment holds it.
  lines.push_back("ENTRY|" +
                  (info.entry_offset ? std::to_string(*info.entry_offset) : std::string("none")));
  for (const auto& s : info.sections) {
    // All numbers are printed in decimal, as "%d" does in the scripts. The ".text" section of the
    // hand-written PE gives "SECTION|.text|512|512|4096|256".
    lines.push_back("SECTION|" + s.name + "|" + std::to_string(s.raw_offset) + "|" +
                    std::to_string(s.raw_size) + "|" + std::to_string(s.virtual_address) + "|" +
                    std::to_string(s.virtual_size));
  }
  lines.push_back("END|" + std::to_string(info.end_of_last_section));
  // A DLL without functions leaves no line here, and the nested loop of the pefile script leaves
  // none either.
  for (const auto& dll : info.imports) {
    for (const auto& f : dll.functions) {
      lines.push_back("IMPORT|" + dll.name + "|" +
                      (f.by_ordinal ? "#" + std::to_string(f.ordinal) : f.name));
    }
  }
  return lines;
}

// The end of the last section is worked out here from the section headers, as the largest raw
// offset plus raw size, so it checks the reader's own sum. Sections without raw data are left out
// of it. pefile sets DIRECTORY_ENTRY_IMPORT only when it finds imports, hence the getattr with an
// empty list. Ordinal imports print as "#17", matching Describe.
constexpr const char* kPefileScript = R"py(
import sys, pefile
pe = pefile.PE(sys.argv[1])
print("ENTRY|%d" % pe.get_offset_from_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint))
end = 0
for s in pe.sections:
    print("SECTION|%s|%d|%d|%d|%d" % (s.Name.rstrip(b"\0").decode("latin-1"), s.PointerToRawData,
          s.SizeOfRawData, s.VirtualAddress, s.Misc_VirtualSize))
    if s.SizeOfRawData:
        end = max(end, s.PointerToRawData + s.SizeOfRawData)
print("END|%d" % end)
for dll in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
    for f in dll.imports:
        name = f.name.decode("latin-1") if f.name is not None else "#%d" % f.ordinal
        print("IMPORT|%s|%s" % (dll.dll.decode("latin-1"), name))
)py";

// The entry address is turned into a file offset through the PT_LOAD segment that holds it: for
// the hand-written files 0 + 0x10108 - 0x10000 = 0x108, printed as 264. A NOBITS section counts as
// 0 raw bytes but keeps sh_size as its virtual size. No import lines are printed, so ReadElf must
// leave the imports empty to agree.
constexpr const char* kPyelftoolsScript = R"py(
import sys
from elftools.elf.elffile import ELFFile
elf = ELFFile(open(sys.argv[1], "rb"))
entry = elf["e_entry"]
offset = "none"
if entry:
    for seg in elf.iter_segments():
        if seg["p_type"] == "PT_LOAD" and seg["p_vaddr"] <= entry < seg["p_vaddr"] + seg["p_filesz"]:
            offset = str(seg["p_offset"] + entry - seg["p_vaddr"])
            break
print("ENTRY|" + offset)
end = 0
for s in elf.iter_sections():
    raw = 0 if s["sh_type"] == "SHT_NOBITS" else s["sh_size"]
    print("SECTION|%s|%d|%d|%d|%d" % (s.name, s["sh_offset"], raw, s["sh_addr"], s["sh_size"]))
    if raw:
        end = max(end, s["sh_offset"] + raw)
print("END|%d" % end)
)py";

// Selects the reader to call, the kind expected from TellExecutableKind and the source of the
// expected lines.
enum class Format { kPe, kElf, kMachO };

// One file to compare. The name becomes the last part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct AgreementCase {
  const char* name;
  Format format;
  // Writes the file into dir and returns its path; nothing when the tool that makes it is absent.
  std::function<std::optional<std::string>(const TempDir& dir)> make;
};

// Looks in /usr/bin alone, because Compile starts the program by that absolute path and not
// through PATH.
bool Installed(const std::string& program) {
  return std::filesystem::exists("/usr/bin/" + program);
}

// An absent compiler gives nullopt, which the test turns into a skip. A compiler that runs and
// fails records a failure and still returns the output path, so the caller has to check for
// failures before it opens the file.
std::optional<std::string> Compile(const TempDir& dir, const std::string& compiler,
                                   const std::string& source, std::vector<std::string> options) {
  if (!Installed(compiler)) return std::nullopt;
  const std::string in = dir.Write("program.c", source);
  // The MinGW drivers add ".exe" to an output name without one.
  const std::string out =
      dir / (compiler.find("mingw") != std::string::npos ? "program.exe" : "program");
  // The options follow the source file because the linker resolves libraries in order: "-luser32"
  // has to come after the code that uses MessageBoxA.
  std::vector<std::string> argv{"/usr/bin/" + compiler, "-O1", "-o", out, in};
  argv.insert(argv.end(), options.begin(), options.end());
  const auto result = RunProgram(argv);
  // The non-fatal form is needed here, since GoogleTest's ASSERT macros can only be used in
  // functions returning void.
  EXPECT_EQ(result.exit_code, 0) << compiler << ": " << result.err;
  return out;
}

// Calls into two system DLLs, so the linked file has import entries to compare.
constexpr const char* kWindowsProgram = R"c(
#include <windows.h>
int main(void) {
  MessageBoxA(NULL, "structure", "test", MB_OK);
  return (int)GetTickCount();
}
)c";
constexpr const char* kLinuxProgram = "#include <stdio.h>\nint main(void) { puts(\"hi\"); }\n";
// Never run: a 32-bit ELF linked without the C library, which needs no 32-bit libraries.
constexpr const char* kBareProgram = "void _start(void) { for (;;) {} }\n";

// Needs no outside tool and gives a path, so these cases are not skipped for want of a compiler.
std::optional<std::string> Written(const TempDir& dir, const std::string& bytes) {
  return dir.Write("written", bytes);
}

// The list holds functions, not files: nothing is compiled or written until a test calls make with
// its own directory. The static is built on the first call, so it does not depend on the order in
// which other globals are initialised.
const std::vector<AgreementCase>& Cases() {
  static const std::vector<AgreementCase> cases{
      {"Pe64MinGW", Format::kPe,
       [](const TempDir& d) {
         return Compile(d, "x86_64-w64-mingw32-gcc", kWindowsProgram, {"-luser32"});
       }},
      {"Pe32MinGW", Format::kPe,
       [](const TempDir& d) {
         return Compile(d, "i686-w64-mingw32-gcc", kWindowsProgram, {"-luser32"});
       }},
      {"Pe32Written", Format::kPe,
       [](const TempDir& d) { return Written(d, testing::BuildPe(false).bytes); }},
      {"Pe64Written", Format::kPe,
       [](const TempDir& d) { return Written(d, testing::BuildPe(true).bytes); }},
      {"Elf64Gcc", Format::kElf,
       [](const TempDir& d) { return Compile(d, "gcc", kLinuxProgram, {}); }},
      {"Elf32Gcc", Format::kElf,
       [](const TempDir& d) {
         // With "-nostdlib" no start files are linked, so the source has to supply _start itself,
         // and the linker takes that as the entry point.
         return Compile(d, "gcc", kBareProgram,
                        {"-m32", "-ffreestanding", "-nostdlib", "-static", "-no-pie"});
       }},
      {"Elf32BigEndianWritten", Format::kElf,
       [](const TempDir& d) { return Written(d, testing::BuildElf(false, true).bytes); }},
      {"Elf64BigEndianWritten", Format::kElf,
       [](const TempDir& d) { return Written(d, testing::BuildElf(true, true).bytes); }},
      {"Elf32LittleEndianWritten", Format::kElf,
       [](const TempDir& d) { return Written(d, testing::BuildElf(false, false).bytes); }},
      {"MachO64Main", Format::kMachO,
       [](const TempDir& d) { return Written(d, testing::BuildMachO(true, false, false).bytes); }},
      {"MachO32Thread", Format::kMachO,
       [](const TempDir& d) { return Written(d, testing::BuildMachO(false, false, true).bytes); }},
      {"MachO64Thread", Format::kMachO,
       [](const TempDir& d) { return Written(d, testing::BuildMachO(true, false, true).bytes); }},
      {"MachO32BigEndianThread", Format::kMachO,
       [](const TempDir& d) { return Written(d, testing::BuildMachO(false, true, true).bytes); }},
      {"MachO64BigEndianThread", Format::kMachO,
       [](const TempDir& d) { return Written(d, testing::BuildMachO(true, true, true).bytes); }},
      {"MachO32BigEndianMain", Format::kMachO,
       [](const TempDir& d) { return Written(d, testing::BuildMachO(false, true, false).bytes); }},
  };
  return cases;
}

// What the Mach-O builder wrote, whatever its width, byte order and entry command.
std::vector<std::string> WrittenMachO(const std::vector<std::uint8_t>& bytes) {
  // Tells the width from the magic number. 0xfeedfacf is stored as cf fa ed fe in little-endian
  // files and fe ed fa cf in big-endian ones, so 0xcf at either end means 64-bit. The 32-bit magic
  // has 0xce in those places and gets the base 0x1000.
  const std::uint64_t base = bytes[0] == 0xcf || bytes[3] == 0xcf ? 0x100000000 : 0x1000;
  // The decimal values are the builder's hexadecimal ones: 768 is 0x300 and 832 is 0x340. The end
  // is 832 + 32 = 864, although the file goes on to 1024 bytes, because padding after the last
  // section does not count.
  return {"ENTRY|" + std::to_string(testing::kMachOEntryOffset),
          "SECTION|__text|768|64|" + std::to_string(base + 0x300) + "|64",
          "SECTION|__cstring|832|32|" + std::to_string(base + 0x340) + "|32", "END|864"};
}

// Gives the expected lines. Mach-O has no outside reader here, so its lines come from the
// builder's known layout, and the bytes serve just to tell the width.
std::vector<std::string> Oracle(Format format, const std::string& path,
                                const std::vector<std::uint8_t>& bytes) {
  if (format == Format::kMachO) return WrittenMachO(bytes);
  // With "-c", Python puts the next argument in sys.argv[1], which is where both scripts look for
  // the path. A missing python3 or module fails the test; there is no skip for it.
  const auto result = RunProgram(
      {"/usr/bin/python3", "-c", format == Format::kPe ? kPefileScript : kPyelftoolsScript, path});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return testing::Lines(result.out);
}

class AgreesWithIndependentReader : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(AgreesWithIndependentReader, EntrySectionsAndImports) {
  const AgreementCase& c = GetParam();
  // The directory object has to outlive the whole body, as Oracle opens the file a second time by
  // its path.
  TempDir dir;
  const auto path = c.make(dir);
  if (!path) GTEST_SKIP() << "the compiler for " << c.name << " is not installed";
  // Stops when Compile recorded a failure, since the path may then name no file.
  ASSERT_FALSE(HasFailure());
  const std::string text = testing::ReadFile(*path);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The view borrows from bytes, which stays alive and unchanged until the test ends.
  const std::span<const std::uint8_t> view(bytes);

  std::optional<ExecutableInfo> info;
  ExecutableKind kind = ExecutableKind::kNone;
  switch (c.format) {
    case Format::kPe:
      info = executables::ReadPe(view);
      kind = ExecutableKind::kPe;
      break;
    case Format::kElf:
      info = executables::ReadElf(view);
      kind = ExecutableKind::kElf;
      break;
    case Format::kMachO:
      info = executables::ReadMachO(view);
      kind = ExecutableKind::kMachO;
      break;
  }
  // The kind is told from content alone, apart from the reader chosen above, so this checks that
  // both accept the same file.
  EXPECT_EQ(executables::TellExecutableKind(view), kind);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(Describe(*info), Oracle(c.format, *path, bytes));
  // Without this, a PE reader and a script that both found no imports would agree and pass. Each
  // PE case here does import something.
  if (c.format == Format::kPe) {
    EXPECT_FALSE(info->imports.empty());
  }
}

// Uses the case name in place of an index, giving names such as
// Executables/AgreesWithIndependentReader.EntrySectionsAndImports/Pe64MinGW.
INSTANTIATE_TEST_SUITE_P(Executables, AgreesWithIndependentReader, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each architecture of a universal file is read as a file of its own, at its own offset, in
// both forms of the architecture table.
TEST(ExecutableStructure, UniversalFileListsEachArchitectureOnItsOwn) {
  // The two slices differ in width, byte order and entry command, so settings carried over from
  // the first slice to the second would show.
  const std::vector<testing::MachOImage> slices{testing::BuildMachO(true, false, false),
                                                testing::BuildMachO(false, true, true)};
  for (const bool fat64 : {false, true}) {
    SCOPED_TRACE(fat64 ? "fat64" : "fat32");
    std::vector<std::uint64_t> offsets;
    const std::string fat = testing::BuildFatMachO(slices, fat64, &offsets);
    const std::vector<std::uint8_t> bytes(fat.begin(), fat.end());
    EXPECT_EQ(executables::TellExecutableKind(bytes), ExecutableKind::kFatMachO);
    const auto read = executables::ReadFatMachO(bytes);
    // Must be fatal, because the loop below indexes read by the positions in slices.
    ASSERT_EQ(read.size(), slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      EXPECT_EQ(read[i].cpu_type, slices[i].cpu_type);
      EXPECT_EQ(read[i].offset, offsets[i]);
      EXPECT_EQ(read[i].size, slices[i].bytes.size());
      const std::vector<std::uint8_t> slice(slices[i].bytes.begin(), slices[i].bytes.end());
      // The expected lines are those of the slice as a separate file: the entry is 784, not 0x1000
      // + 784, so the slice's offset must not be added to what its info holds.
      EXPECT_EQ(Describe(read[i].info), WrittenMachO(slice));
    }
  }
}

}  // namespace
}  // namespace tarvenor
