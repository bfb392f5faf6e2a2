// trav-sigtool compile with packed signature sets (.cvd, .cld, .cud) and folders as sources:
// the real program on containers built at run time, and the scanner on what it wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/match/compiled_db.h"
#include "tests/sigsource/container_builder.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSigtool = TRAV_SIGTOOL_BIN;
const std::string kScan = TARVENOR_SCAN_BIN;

const std::string kHashed = std::string(16, '\0') + "a file found by its SHA-256";
const std::string kPatterned = std::string(16, '\0') + "prefix \xF1\xF2\x01\x02\xF3 suffix";

// A packed set with a hash source, a pattern source, and members of kinds not imported.
std::vector<ArchiveMember> PackedMembers() {
  std::vector<ArchiveMember> members = {
      {"set.hsb", HexDigestOf(DigestKind::kSha256, kHashed) + ":" + std::to_string(kHashed.size()) +
                      ":Packed.Hash\n"},
      {"set.ndb", "Packed.Pattern:0:*:f1f2??02f3\n"},
      {"set.ldb", "Packed.Logical;Engine:51-255,Target:0;0;f1f2\n"},
      {"set.cbc", "bytecode"},
  };
  members.insert(members.begin(), ArchiveMember{"set.info", InfoListing(members)});
  members.insert(members.begin(), ArchiveMember{"COPYING", "licence\n"});
  return members;
}

TEST(TravSigtoolCompileSources, FolderWithPackedSetIsImportedMemberByMember) {
  TempDir dir;
  dir.Write("clamav/set.cud", BuildContainer(PackedMembers()));
  dir.Write("clamav/local.hdb", HexDigestOf(DigestKind::kMd5, kPatterned) + ":" +
                                    std::to_string(kPatterned.size()) + ":Local.Hash\n");
  dir.Write("clamav/freshclam.dat", "state");
  std::filesystem::create_directories(dir / "db");
  const std::string out = dir / "db/clamav.avc";
  const RunResult compile = RunProgram({kSigtool, "compile", out, dir / "clamav"});
  ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;
  const std::string folder = dir / "clamav";
  EXPECT_THAT(compile.out,
              HasSubstr(folder + ": folder, 2 source(s) read, 1 file(s) skipped (.dat: 1), "
                                 "kinds not imported\n"));
  EXPECT_THAT(compile.out, HasSubstr("  " + folder + "/local.hdb: 1 record(s), 0 skipped\n"));
  EXPECT_THAT(compile.out,
              HasSubstr("  " + folder +
                        "/set.cud: version 7 of 16 Dec 2026 10-00 +0000 by tester, 3 signature(s), "
                        "4 member(s) checked against .info; 2 member(s) imported, 4 skipped "
                        "(no extension: 1, .cbc: 1, .info: 1, .ldb: 1), kinds not imported\n"));
  EXPECT_THAT(compile.out,
              HasSubstr("    " + folder + "/set.cud/set.hsb: 1 record(s), 0 skipped\n"));
  EXPECT_THAT(compile.out,
              HasSubstr("    " + folder + "/set.cud/set.ndb: 1 record(s), 0 skipped\n"));

  const std::string hashed = dir.Write("files/hashed", kHashed);
  const std::string patterned = dir.Write("files/patterned", kPatterned);
  const RunResult scan = RunProgram({kScan, "--no-summary", "-d", dir / "db", hashed, patterned});
  EXPECT_THAT(scan.out, HasSubstr(hashed + ": Packed.Hash FOUND"));
  // Both the pattern from the packed set and the local hash match: the earlier record wins,
  // and local.hdb comes before set.cud in the folder's name order.
  EXPECT_THAT(scan.out, HasSubstr(patterned + ": Local.Hash FOUND"));
}

// The database keeps the build time of the newest packed set it was compiled from: a folder
// of an older set with the seconds field and a newer one with only the text, then a text
// source alone, which has none.
TEST(TravSigtoolCompileSources, DatabaseKeepsNewestPackedSetBuildTime) {
  TempDir dir;
  dir.Write("clamav/daily.cld",
            BuildContainer(PackedMembers(), true, {"16 Dec 2026 10-00 +0000", "1797415200"}));
  dir.Write("clamav/main.cvd",
            BuildContainer(PackedMembers(), true, {"17 Dec 2026 09-15 +0100", ""}));
  dir.Write("local.hdb", HexDigestOf(DigestKind::kMd5, kPatterned) + ":" +
                             std::to_string(kPatterned.size()) + ":Local.Hash\n");
  const std::string packed = dir / "packed.avc";
  const std::string plain = dir / "plain.avc";
  RunResult compile = RunProgram({kSigtool, "compile", packed, dir / "clamav"});
  ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;
  compile = RunProgram({kSigtool, "compile", plain, dir / "local.hdb"});
  ASSERT_EQ(compile.exit_code, 0) << compile.out << compile.err;

  auto& fs = platform::FileSystem::Default();
  EXPECT_EQ(CompiledDatabase::Open(fs, packed, "")->BuildTime(), 1797495300);  // 17 Dec 08:15 UTC
  EXPECT_EQ(CompiledDatabase::Open(fs, plain, "")->BuildTime(), 0);
}

TEST(TravSigtoolCompileSources, DamagedPackedSetFailsNamingItAndLeavesOutAsItWas) {
  const std::string good = BuildContainer(PackedMembers());
  auto malformed_members = PackedMembers();
  malformed_members[2].bytes += "not a hash line\n";  // set.hsb, the listing made before
  malformed_members[1].bytes =
      InfoListing({malformed_members.begin() + 2, malformed_members.end()});
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"wrong_md5.cvd", good.substr(0, 600) + "x" + good.substr(601),
       "the archive does not match the header's MD5"},
      {"bad_header.cud", "ClamAV-VDB:time:seven" + good.substr(21), "bad header"},
      {"truncated.cud", good.substr(0, 512 + (good.size() - 512) / 2), "archive"},
      {"malformed.cld", BuildContainer(malformed_members, false), "/set.hsb:2:"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string source = dir.Write(c.name, c.bytes);
    const std::string out = dir.Write("out.avc", "previous content");
    const RunResult compile = RunProgram({kSigtool, "compile", out, source});
    EXPECT_EQ(compile.exit_code, 2) << c.name << compile.out;
    EXPECT_THAT(compile.err, HasSubstr(source)) << c.name;
    EXPECT_THAT(compile.err, HasSubstr(c.reason)) << c.name;
    EXPECT_EQ(ReadFile(out), "previous content") << c.name;
  }
}

}  // namespace
}  // namespace tarvenor::testing
