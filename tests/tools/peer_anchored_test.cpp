// Anchored body signatures held against the open-source scanner: PE32 and PE32+ programs built by
// the MinGW cross compilers, an ELF program built by gcc and a Mach-O file written here. Every
// case is a copy of one of them with an 8-byte marker of its own planted at a place read by an
// independent reader (Python's pefile and pyelftools; the Mach-O writer knows its layout), and
// one signature of that marker with a target and an offset form: hits, near misses (one byte
// off, a window one short, just past the end, a missing section, another target). clamscan and
// tarvenor-scan must name the same files with the same names, also inside a zip, whose members
// are examined in pieces. One departure: the peer finds no entry point in the Mach-O file
// (neither by LC_UNIXTHREAD nor by LC_MAIN), so its EP anchors never match there; ours match at
// the entry point the Mach-O reader finds, and those cases are compared with that expectation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

const std::string kSigtool = TRAV_SIGTOOL_BIN;
const std::string kScan = TARVENOR_SCAN_BIN;

constexpr const char* kProgram =
    "#include <stdio.h>\n"
    "static const char table[4096] = {1, 2, 3};\n"
    "int main(int argc, char **argv) { puts(argv[0]); return table[argc] + argc; }\n";

// Writes the case files and the signature source, and prints "file|ours|peer" per case: the
// name each scanner must find the file as ("" when it must be clean).
constexpr const char* kCases = R"py(
import sys, os, struct, shutil, zipfile, pefile
from elftools.elf.elffile import ELFFile
folder = sys.argv[1]
base = folder + "/base/"

def macho():
    # x86-64 Mach-O: one segment mapping the file's 0x600 bytes at 0x100000000, sections
    # __text (0x400, 0x100 bytes) and __data (0x500, 0x100), entry point by LC_UNIXTHREAD at
    # 0x410.
    nsects = 2
    seg = struct.pack("<II16sQQQQiiII", 0x19, 72 + 80 * nsects, b"__TEXT", 0x100000000, 0x600,
                      0, 0x600, 7, 5, nsects, 0)
    for i, (name, off) in enumerate([(b"__text", 0x400), (b"__data", 0x500)]):
        seg += struct.pack("<16s16sQQIIIIIIII", name, b"__TEXT", 0x100000000 + off, 0x100, off,
                           4, 0, 0, 0, 0, 0, 0)
    state = [0] * 21
    state[16] = 0x100000410  # rip
    thread = struct.pack("<IIII", 0x5, 16 + 168, 4, 42) + struct.pack("<21Q", *state)
    cmds = seg + thread
    header = struct.pack("<IiiIIIII", 0xfeedfacf, 0x01000007, 3, 2, 2, len(cmds), 0, 0)
    data = bytearray(header + cmds)
    data += bytes(0x600 - len(data))
    for i in range(0x400, 0x600):
        data[i] = (i * 7) & 0xff
    return bytes(data), 0x410, [(0x400, 0x100), (0x500, 0x100)]

def structure(name):
    path = base + name
    data = open(path, "rb").read()
    if name.endswith(".exe"):
        pe = pefile.PE(path)
        ep = pe.get_offset_from_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint)
        return data, ep, [(s.PointerToRawData, s.SizeOfRawData) for s in pe.sections], 1
    elf = ELFFile(open(path, "rb"))
    ep = None
    for seg in elf.iter_segments():
        if seg["p_type"] == "PT_LOAD" and seg["p_vaddr"] <= elf.header.e_entry < seg["p_vaddr"] + seg["p_filesz"]:
            ep = elf.header.e_entry - seg["p_vaddr"] + seg["p_offset"]
            break
    sections = [(s["sh_offset"], 0 if s["sh_type"] == "SHT_NOBITS" else s["sh_size"]) for s in elf.iter_sections()]
    return data, ep, sections, 6

bases = {}
for name in ("a32.exe", "a64.exe", "e64"):
    bases[name] = structure(name)
data, ep, sections = macho()
bases["m64"] = (data, ep, sections, 9)

cases = []  # (file, target, offset, marker place, found)
for name, (data, ep, sections, target) in sorted(bases.items()):
    size = len(data)
    # A section with room for markers, another one, the last one.
    k = next(i for i, (off, sz) in enumerate(sections) if i >= 1 and sz >= 64 and off + sz <= size)
    other = next(i for i, (off, sz) in enumerate(sections) if i != k and sz >= 8)
    raw, rsz = sections[k]
    last_raw, last_size = sections[-1]
    other_target = 6 if target != 6 else 1
    c = [
        (target, "EP+0", ep, True), (target, "EP+5", ep + 5, True), (target, "EP-4", ep - 4, True),
        (target, "EP+1", ep, False), (target, "EP+2,3", ep + 5, True), (target, "EP+0,3", ep + 4, False),
        (target, "*", ep, True), (other_target, "*", ep, False),
        (target, "S%d+16" % k, raw + 16, True), (target, "S%d+17" % k, raw + 16, False),
        (target, "S%d+10,6" % k, raw + 16, True), (target, "SE%d" % k, raw + rsz // 2, True),
        (target, "SE%d" % other, raw + rsz // 2, False),
        (target, "S%d+0" % len(sections), ep, False),
        (target, "%d" % (raw + 32), raw + 32, True), (0, "%d" % (raw + 33), raw + 32, False),
        (0, "%d,2" % (raw + 30), raw + 32, True),
        (target, "EOF-24", size - 24, True), (0, "EOF-23", size - 24, False),
        (0, "%d" % size, size - 8, False),
    ]
    if raw + rsz + 16 <= size:
        # The window of SEx ends at the section's end inclusive (then the shift); Sx+n may
        # point past the section's end.
        c.append((target, "SE%d" % k, raw + rsz, True))
        c.append((target, "SE%d,2" % k, raw + rsz + 3, False))
        c.append((target, "S%d+%d" % (k, rsz + 8), raw + rsz + 8, True))
    if last_size >= 16 and last_raw + 16 <= size:
        c.append((target, "SL+8", last_raw + 8, True))
        c.append((target, "SL+9", last_raw + 8, False))
    for n, (t, offset, place, found) in enumerate(c):
        cases.append(("%s-%02d" % (name.split(".")[0], n), name, t, offset, place, found))

os.makedirs(folder + "/files", exist_ok=True)
lines = []
expected = {}
peer = {}
for file, name, target, offset, place, found in cases:
    data = bytearray(bases[name][0])
    marker = ("Q%07d" % (len(lines) * 7919 % 10000000)).encode()
    data[place:place + 8] = marker
    open(folder + "/files/" + file, "wb").write(bytes(data))
    signame = "Anch." + file.replace("-", ".")
    lines.append("%s:%d:%s:%s" % (signame, target, offset, marker.hex()))
    expected[file] = signame if found else ""
    peer[file] = "" if name == "m64" and offset.startswith("EP") else expected[file]
with open(folder + "/set/peer.ndb", "w") as out:
    out.write("\n".join(lines) + "\n")
hit = next(f for f in sorted(expected) if expected[f] and f.startswith("e64"))
miss = next(f for f in sorted(expected) if not expected[f] and f.startswith("a64"))
with zipfile.ZipFile(folder + "/files/pair.zip", "w") as z:
    z.write(folder + "/files/" + hit, "inner/" + hit)
    z.write(folder + "/files/" + miss, "inner/" + miss)
expected["pair.zip"] = peer["pair.zip"] = expected[hit]
for file in sorted(expected):
    print("%s|%s|%s" % (file, expected[file], peer[file]))
)py";

bool ToolsInstalled() {
  for (const char* tool : {"/usr/bin/clamscan", "/usr/bin/x86_64-w64-mingw32-gcc",
                           "/usr/bin/i686-w64-mingw32-gcc", "/usr/bin/gcc", "/usr/bin/python3"}) {
    if (!std::filesystem::exists(tool)) return false;
  }
  return RunProgram({"/usr/bin/python3", "-c", "import pefile, elftools"}).exit_code == 0;
}

TEST(PeerAnchored, EveryTargetAndOffsetFormNamesTheSameFilesAsThePeer) {
  if (!ToolsInstalled()) GTEST_SKIP() << "clamscan, the compilers, pefile or pyelftools are missing";
  TempDir dir;
  std::filesystem::create_directories(dir / "base");
  std::filesystem::create_directories(dir / "set");
  std::filesystem::create_directories(dir / "db");
  const std::string c = dir.Write("a.c", kProgram);
  for (const auto& [output, compiler] :
       {std::pair{"a32.exe", "i686-w64-mingw32-gcc"}, std::pair{"a64.exe", "x86_64-w64-mingw32-gcc"},
        std::pair{"e64", "gcc"}}) {
    const RunResult build = RunProgram(
        {std::string("/usr/bin/") + compiler, "-O1", "-o", dir / (std::string("base/") + output), c});
    ASSERT_EQ(build.exit_code, 0) << build.err;
  }
  const RunResult written = RunProgram({"/usr/bin/python3", "-c", kCases, dir.path().string()});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  std::map<std::string, std::string> expected;       // ours
  std::map<std::string, std::string> peer_expected;  // the peer's
  std::size_t cases = 0;
  std::size_t found = 0;
  for (const std::string& line : Lines(written.out)) {
    const auto bar = line.find('|');
    const auto second = line.find('|', bar + 1);
    if (bar == std::string::npos || second == std::string::npos) continue;
    ++cases;
    const std::string file = line.substr(0, bar);
    const std::string ours = line.substr(bar + 1, second - bar - 1);
    const std::string peers = line.substr(second + 1);
    if (!ours.empty()) expected[file] = ours;
    if (!peers.empty()) peer_expected[file] = peers;
    found += ours.empty() ? 0 : 1;
  }
  ASSERT_GT(cases, 80u) << written.out;
  ASSERT_GT(found, 40u) << written.out;

  const RunResult peer =
      RunProgram({"/usr/bin/clamscan", "--no-summary", "--infected", "--heuristic-alerts=no",
                  "--bytecode=no", "-d", dir / "set", dir / "files"});
  ASSERT_TRUE(peer.exit_code == 0 || peer.exit_code == 1) << peer.out << peer.err;
  // The set means to the peer what the cases say, so the comparison below tests something.
  EXPECT_EQ(FoundByFileName(peer.out), peer_expected) << peer.out;

  const RunResult compile = RunProgram({kSigtool, "compile", dir / "db/peer.avc", dir / "set"});
  ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;
  EXPECT_THAT(compile.out, ::testing::HasSubstr("set/peer.ndb: " + std::to_string(cases - 1) +
                                                    " record(s), 0 skipped"));
  EXPECT_THAT(compile.out, ::testing::HasSubstr(" 0 whole (0 bytes), " + std::to_string(cases - 1) +
                                                    " anchored ("));
  const RunResult listed = RunProgram({kSigtool, "list", dir / "db/peer.avc"});
  EXPECT_THAT(listed.out, ::testing::HasSubstr("\tpattern\tAnch.a64.00\t1:EP+0:"));
  const RunResult ours =
      RunProgram({kScan, "--no-summary", "--all-files", "-d", dir / "db", dir / "files"});
  ASSERT_TRUE(ours.exit_code == 0 || ours.exit_code == 1) << ours.out << ours.err;
  EXPECT_EQ(FoundByFileName(ours.out), expected) << ours.out;
  // Where the peer's answer is not the departure above, ours is the same.
  std::map<std::string, std::string> ours_but_departures = FoundByFileName(ours.out);
  for (const auto& [file, name] : expected) {
    if (peer_expected.count(file) == 0) ours_but_departures.erase(file);
  }
  EXPECT_EQ(ours_but_departures, FoundByFileName(peer.out)) << ours.out;
}

}  // namespace
}  // namespace tarvenor::testing
