// The PE section-hash (.mdb, .msb) and import-hash (.imp) sources: each line form imported into
// its own list, skipped with its reason or refused as malformed; and a set of them compiled,
// written and read back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/match/compiled_db.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/signature_sources.h"
#include "tests/support/held_bytes.h"

namespace tarvenor::sigsource {
namespace {

// Runs PE section-hash and import-hash lines through AddSource and checks where each ends up: in
// the set the builder finishes, in the report's skipped reasons, or in a MalformedSourceError. The
// second test carries such a set on through SerializeCompiledDatabase and
// CompiledDatabase::FromBytes, then looks the hashes up again. Both tests call Finish only after
// the last source has been added.
const std::string kMd5 = "0123456789abcdef0123456789abcdef";
const std::string kSha1 = "00112233445566778899aabbccddeeff00112233";
// 40 digits plus 24 make the 64 of a SHA-256; it shares its first bytes with kSha1.
const std::string kSha256 = kSha1 + "445566778899aabbccddeeff";

// Section lines put the size before the hash and import lines put it after, so the two "Swapped"
// rows give each file kind the other's order and must fail on the hash.
TEST(PeHashSources, EachLineFormImportedSkippedOrRefused) {
  enum Outcome { kSection, kImport, kSkipped, kMalformed };
  const struct {
    const char* file;
    std::string line;
    Outcome outcome;
    HashKind kind;
    std::uint64_t size;
    const char* reason;  // of a skip or a refusal
  } cases[] = {
      {"a.mdb", "4096:" + kMd5 + ":Sec.Md5", kSection, HashKind::kMd5, 4096, ""},
      {"a.mdb", "*:" + kMd5 + ":Sec.Any:73", kSection, HashKind::kMd5, kAnySize, ""},
      {"a.msb", "512:" + kSha1 + ":Sec.Sha1", kSection, HashKind::kSha1, 512, ""},
      {"a.MSB", "512:" + kSha256 + ":Sec.Sha256:73:255", kSection, HashKind::kSha256, 512, ""},
      {"a.imp", kMd5 + ":31:Imp.Md5", kImport, HashKind::kMd5, 31, ""},
      {"a.imp", kSha256 + ":*:Imp.Any", kImport, HashKind::kSha256, kAnySize, ""},
      {"a.mdb", "512:" + kMd5 + ":Sec.Later:999", kSkipped, {}, 0, "functionality level"},
      {"a.mdb", kMd5 + ":512:Sec.Swapped", kMalformed, {}, 0, "bad hash"},
      {"a.imp", "31:" + kMd5 + ":Imp.Swapped", kMalformed, {}, 0, "bad hash"},
      {"a.msb", "512:" + kMd5, kMalformed, {}, 0, "expected SIZE:HASH:NAME"},
      {"a.imp", kMd5 + ":x1:Imp.Size", kMalformed, {}, 0, "bad size"},
  };
  for (const auto& c : cases) {
    SignatureSetBuilder builder;
    SourceReport report;
    try {
      AddSource(builder, c.file, c.line + "\n", report);
    } catch (const MalformedSourceError& error) {
      EXPECT_EQ(c.outcome, kMalformed) << c.line << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(std::string(c.file) + ":1: "), std::string::npos);
      continue;
    }
    const SignatureSet set = builder.Finish();
    // A malformed row that did not throw is caught here, before its empty expectations are
    // compared.
    ASSERT_NE(c.outcome, kMalformed) << c.line;
    if (c.outcome == kSkipped) {
      EXPECT_EQ(set.names.size(), 0u) << c.line;
      // The skipped map is keyed by the reason text, hence the search in its first key.
      ASSERT_EQ(report.skipped.size(), 1u) << c.line;
      EXPECT_NE(report.skipped.begin()->first.find(c.reason), std::string::npos)
          << report.skipped.begin()->first;
      continue;
    }
    const auto& list = c.outcome == kSection ? set.section_hashes : set.import_hashes;
    EXPECT_TRUE(set.hashes.empty()) << c.line;
    // Together with the size check on the chosen list, a sum of 1 proves that the other list
    // stayed empty.
    EXPECT_EQ(set.section_hashes.size() + set.import_hashes.size(), 1u) << c.line;
    ASSERT_EQ(list.size(), 1u) << c.line;
    EXPECT_EQ(list[0].kind, c.kind) << c.line;
    EXPECT_EQ(list[0].size, c.size) << c.line;
    // kMd5 starts with byte 01 and both SHA values with 00; the comparison is 1 for them, giving 1
    // - 1 = 0.
    EXPECT_EQ(list[0].digest[0], 0x01 - (c.kind != HashKind::kMd5)) << c.line;
    EXPECT_EQ(report.records, 1u);
    EXPECT_EQ(set.names.size(), 1u);
  }
}

// Records of every kind keep their names and numbers through the compiled file, also when an
// ignore list drops one before them.
TEST(PeHashSources, CompiledAndReadBack) {
  // File.Md5 goes in first and is dropped by the .ign2 source, so the three records left must keep
  // their names although one before them is gone.
  SignatureSetBuilder builder;
  SourceReport report;
  AddSource(builder, "x.hdb", kMd5 + ":10:File.Md5\n", report);
  AddSource(builder, "x.mdb", "4096:" + kMd5 + ":Sec.Md5\n*:" + kMd5 + ":Sec.Any:73\n", report);
  AddSource(builder, "x.imp", kSha256 + ":31:Imp.Sha256\n", report);
  AddSource(builder, "x.ign2", "File.Md5\n", report);
  SignatureSet set = builder.Finish();
  const std::string image = SerializeCompiledDatabase(set, nullptr, nullptr);
  const auto db = CompiledDatabase::FromBytes(
      platform::FileSystem::Default(), std::make_unique<testing::HeldBytes>(image), "x.avc", "");
  std::uint8_t md5[16], sha256[32];
  // An MD5 fills only the first 16 bytes of the digest field, while the SHA-256 below takes the
  // whole of it.
  std::copy(set.section_hashes[0].digest.begin(), set.section_hashes[0].digest.begin() + 16, md5);
  std::copy(set.import_hashes[0].digest.begin(), set.import_hashes[0].digest.end(), sha256);
  ASSERT_EQ(db->RecordCount(), 3u);
  // Both section records have the same digest: size 4096 must give the record with that exact
  // size, and 77 falls back to the one for any size.
  EXPECT_EQ(db->Name(db->FindSectionHash(HashKind::kMd5, md5, 4096)), "Sec.Md5");
  EXPECT_EQ(db->Name(db->FindSectionHash(HashKind::kMd5, md5, 77)), "Sec.Any");
  EXPECT_EQ(db->Name(db->FindImportHash(HashKind::kSha256, sha256, 31)), "Imp.Sha256");
  // The import record was stored with size 31, so the same digest with 32 finds nothing.
  EXPECT_EQ(db->FindImportHash(HashKind::kSha256, sha256, 32), -1);
  EXPECT_EQ(db->FindHash(HashKind::kMd5, md5, 10), -1);  // dropped by the ignore list
}

}  // namespace
}  // namespace tarvenor::sigsource
