// PE section hashes (.mdb, .msb) and import hashes (.imp) held against the open-source scanner:
// PE32 and PE32+ programs built here by the MinGW cross compilers, signatures written from what
// Python's pefile reads of them (an independent reader), with near misses; clamscan and
// tarvenor-scan must name the same files with the same names, inside a zip too. The compile
// report counts every line of the new kinds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

const std::string kSigtool = TRAV_SIGTOOL_BIN;
const std::string kScan = TARVENOR_SCAN_BIN;

// Four small programs with imports of their own.
const std::map<std::string, std::string> kPrograms = {
    {"a", "#include <windows.h>\nint main(void){ return MessageBoxA(0, \"a\", \"a\", 0); }\n"},
    {"b", "#include <windows.h>\nint main(void){ Sleep(1); return GetTickCount() & 1; }\n"},
    {"c",
     "#include <windows.h>\nint main(void){ HANDLE h = CreateFileA(\"x\", 0, 0, 0, 3, 0, 0);\n"
     "  return CloseHandle(h); }\n"},
    {"d",
     "#include <windows.h>\nint main(void){ MessageBeep(0); return GetCurrentProcessId(); }\n"},
    {"e", "#include <windows.h>\nint main(void){ return GetSystemMetrics(0) + GetACP(); }\n"},
};

// The cases: file (program and 32/64), source kind, what is hashed, how the line is spoiled,
// and the name the file must be found as ("" clean). One line a case; each file is found by
// at most one line, so the name either scanner reports is never a choice between two.
//   section: the first section whose size and data no other file's section shares
//   import: the import text ("dll.function" lower-cased, ".dll" cut, joined by ",")
//   spoil: exact, any (size "*"), size+1, bit (a digest bit flipped)
constexpr const char* kCasesAndWriter = R"py(
CASES = [
  ("a64", "mdb", "md5",    "section", "exact",  "Sec.A64.Md5"),
  ("a32", "msb", "sha256", "section", "exact",  "Sec.A32.Sha256"),
  ("b32", "msb", "sha1",   "section", "any",    "Sec.B32.Sha1Any"),
  ("b64", "mdb", "md5",    "section", "size+1", ""),
  ("b64", "msb", "sha256", "section", "bit",    ""),
  ("c32", "imp", "md5",    "import",  "exact",  "Imp.C32.Md5"),
  ("c64", "imp", "md5",    "import",  "exact",  ""),  # import hashes are taken of PE32 only
  ("d32", "imp", "sha256", "import",  "any",    "Imp.D32.Sha256Any"),
  ("e32", "imp", "md5",    "import",  "size+1", ""),
  ("e32", "imp", "md5",    "import",  "bit",    ""),
]
import sys, os, hashlib, pefile, zipfile
folder = sys.argv[1]
files = sorted(f for f in os.listdir(folder + "/files") if f.endswith(".exe"))
pes = {f[:-4]: pefile.PE(folder + "/files/" + f) for f in files}
def sections(pe):
    return [s.get_data()[:s.SizeOfRawData] for s in pe.sections if s.SizeOfRawData]
owners = {}
for name, pe in pes.items():
    for data in sections(pe):
        owners.setdefault(data, set()).add(name)
def import_text(pe):
    parts = []
    for dll in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        stem = dll.dll.decode("latin-1").lower()
        if stem.endswith((".dll", ".ocx", ".sys")):
            stem = stem[:-4]
        for f in dll.imports:
            parts.append(stem + "." + (f.name.decode("latin-1").lower() if f.name else "ord%d" % f.ordinal))
    return ",".join(parts).encode("latin-1")
lines = {"mdb": [], "msb": [], "imp": []}
for n, (file, kind, algo, what, spoil, found) in enumerate(CASES):
    pe = pes[file]
    data = import_text(pe) if what == "import" else next(d for d in sections(pe) if owners[d] == {file})
    digest = bytearray(hashlib.new(algo, data).digest())
    if spoil == "bit":
        digest[0] ^= 1
    size = "*" if spoil == "any" else str(len(data) + (1 if spoil == "size+1" else 0))
    name = found or "Miss.%d" % n
    fields = [digest.hex(), size] if kind == "imp" else [size, digest.hex()]
    lines[kind].append(":".join(fields + [name] + (["73"] if spoil == "any" else [])))
for kind, text in lines.items():
    with open("%s/set/peer.%s" % (folder, kind), "w") as out:
        out.write("\n".join(text) + "\n")
with zipfile.ZipFile(folder + "/files/a64.zip", "w") as z:
    z.write(folder + "/files/a64.exe", "inner/a64.exe")
for file in sorted(pes):
    expected = [c[5] for c in CASES if c[0] == file and c[5]]
    print("%s.exe|%s" % (file, expected[0] if expected else ""))
print("a64.zip|Sec.A64.Md5")
)py";

bool ToolsInstalled() {
  for (const char* tool : {"/usr/bin/clamscan", "/usr/bin/x86_64-w64-mingw32-gcc",
                           "/usr/bin/i686-w64-mingw32-gcc", "/usr/bin/python3"}) {
    if (!std::filesystem::exists(tool)) return false;
  }
  return RunProgram({"/usr/bin/python3", "-c", "import pefile"}).exit_code == 0;
}

TEST(PeerPeHashes, SectionAndImportHashesNameTheSameFilesAsThePeer) {
  if (!ToolsInstalled()) GTEST_SKIP() << "clamscan, the MinGW compilers or pefile are missing";
  TempDir dir;
  std::filesystem::create_directories(dir / "files");
  for (const auto& [program, source] : kPrograms) {
    const std::string c = dir.Write(program + ".c", source);
    for (const auto& [bits, compiler] :
         {std::pair{"32", "i686-w64-mingw32-gcc"}, std::pair{"64", "x86_64-w64-mingw32-gcc"}}) {
      const RunResult build =
          RunProgram({std::string("/usr/bin/") + compiler, "-O1", "-o",
                      dir / ("files/" + program + bits + ".exe"), c, "-luser32"});
      ASSERT_EQ(build.exit_code, 0) << build.err;
    }
  }
  std::filesystem::create_directories(dir / "set");
  std::filesystem::create_directories(dir / "db");
  const RunResult written =
      RunProgram({"/usr/bin/python3", "-c", kCasesAndWriter, dir.path().string()});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  std::map<std::string, std::string> expected;
  for (const std::string& line : Lines(written.out)) {
    const auto bar = line.find('|');
    if (bar != std::string::npos && bar + 1 < line.size())
      expected[line.substr(0, bar)] = line.substr(bar + 1);
  }
  ASSERT_EQ(expected.size(), 6u) << written.out;

  const RunResult peer =
      RunProgram({"/usr/bin/clamscan", "--no-summary", "--infected", "--heuristic-alerts=no",
                  "--bytecode=no", "-d", dir / "set", dir / "files"});
  ASSERT_TRUE(peer.exit_code == 0 || peer.exit_code == 1) << peer.out << peer.err;
  // The set means to the peer what the cases say, so the comparison below tests something.
  EXPECT_EQ(FoundByFileName(peer.out), expected) << peer.out;

  const RunResult compile = RunProgram({kSigtool, "compile", dir / "db/peer.avc", dir / "set"});
  ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;
  EXPECT_THAT(compile.out, ::testing::HasSubstr("set/peer.mdb: 2 record(s), 0 skipped"));
  EXPECT_THAT(compile.out, ::testing::HasSubstr("set/peer.msb: 3 record(s), 0 skipped"));
  EXPECT_THAT(compile.out, ::testing::HasSubstr("set/peer.imp: 5 record(s), 0 skipped"));
  const RunResult ours =
      RunProgram({kScan, "--no-summary", "--all-files", "-d", dir / "db", dir / "files"});
  ASSERT_TRUE(ours.exit_code == 0 || ours.exit_code == 1) << ours.out << ours.err;
  EXPECT_EQ(FoundByFileName(ours.out), FoundByFileName(peer.out)) << ours.out;
}

}  // namespace
}  // namespace tarvenor::testing
