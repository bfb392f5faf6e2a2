// PE section and import hashes taken from bytes that arrive in pieces of any size: the same
// records are found as from the whole file, a section that the file cuts short matches
// nothing, and a file that is no PE costs nothing.
#include "kernel/match/pe_hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec/digest.h"
#include "kernel/match/compiled_db.h"
#include "sigsource/compiled_db_writer.h"
#include "tests/kernel/executable_builders.h"
#include "tests/support/held_bytes.h"

namespace tarvenor {
namespace {

HashRecord Record(HashKind kind, std::string_view data, std::uint64_t size, std::uint32_t record) {
  HashRecord h;
  h.kind = kind;
  ComputeDigest(kind == HashKind::kMd5    ? DigestKind::kMd5
                : kind == HashKind::kSha1 ? DigestKind::kSha1
                                          : DigestKind::kSha256,
                data.data(), data.size(), h.digest.data());
  h.size = size;
  h.record = record;
  return h;
}

// The records the scan finds, fed in pieces of `piece` bytes.
std::vector<std::int64_t> Scan(const CompiledDatabase& db, const std::string& file,
                               std::size_t piece) {
  PeHashScan scan;
  scan.Start({&db}, false);
  for (std::size_t at = 0; at < file.size(); at += piece) {
    EXPECT_TRUE(scan.Feed(file.data() + at, std::min(piece, file.size() - at)));
  }
  EXPECT_TRUE(scan.Finish());
  std::vector<std::int64_t> found = scan.Found(0);
  std::sort(found.begin(), found.end());
  return found;
}

TEST(PeHashScan, PiecesOfAnySizeFindWhatTheWholeFileFinds) {
  // The built PE: ".text" at 0x200..0x400, ".idata" at 0x400..0x600; it imports
  // USER32.dll!MessageBoxA and USER32.dll ordinal 17.
  const std::string pe = testing::BuildPe(false).bytes;
  const std::string text = pe.substr(0x200, 0x200);
  const std::string idata = pe.substr(0x400, 0x200);
  const std::string imports = "user32.messageboxa,user32.ord17";
  const std::vector<executables::ImportedDll> dlls = {
      {"USER32.dll", {{"MessageBoxA", 0, false}, {"", 17, true}}}};
  EXPECT_EQ(ImportHashText(dlls), imports);
  SignatureSet set;
  for (int i = 0; i < 6; ++i) set.names.push_back("R" + std::to_string(i));
  set.section_hashes = {Record(HashKind::kMd5, text, 0x200, 0),
                        Record(HashKind::kSha256, idata, kAnySize, 1),
                        Record(HashKind::kSha1, text, 0x201, 2)};  // size one off
  set.import_hashes = {Record(HashKind::kMd5, imports, imports.size(), 3),
                       Record(HashKind::kMd5, imports, imports.size() + 1, 4)};
  const std::string image = SerializeCompiledDatabase(set, nullptr, nullptr);
  const auto db = CompiledDatabase::FromBytes(platform::FileSystem::Default(),
                                              std::make_unique<testing::HeldBytes>(image), "t", "");
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{0x1ff},
                                  std::size_t{0x200}, std::size_t{4096}, pe.size()}) {
    EXPECT_EQ(Scan(*db, pe, piece), (std::vector<std::int64_t>{0, 1, 3})) << piece;
  }
  // The PE32+ build: the same ".text" (its ".idata" holds 8-byte thunks), and no import hash,
  // though its import text is the same.
  const std::string pe64 = testing::BuildPe(true).bytes;
  EXPECT_EQ(Scan(*db, pe64, 100), (std::vector<std::int64_t>{0}));
  // Cut inside ".idata": its hash is not taken, nor is the import table read.
  EXPECT_EQ(Scan(*db, pe.substr(0, 0x500), 64), (std::vector<std::int64_t>{0}));
  // Not a PE: nothing.
  EXPECT_TRUE(Scan(*db, "NZ" + pe.substr(2), 64).empty());
}

}  // namespace
}  // namespace tarvenor
