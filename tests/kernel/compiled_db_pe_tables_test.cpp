// The tables a compiled database keeps beside the file hashes: PE section hashes, PE import
// hashes and the records of potentially unwanted programs, written and read back; files of the
// previous format still load, with none of them; damaged tables are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/digest.h"
#include "kernel/match/compiled_db.h"
#include "sigsource/compiled_db_writer.h"
#include "tests/support/held_bytes.h"

namespace tarvenor {
namespace {

using namespace compiled_format;

// Builds a small signature set, serialises it, and checks the image by loading it and by running
// VerifyCompiledDatabase on altered copies. Digests made here differ only in their first byte, so
// the lookups depend on table, kind and size being kept apart. The damage cases find their targets
// through the image's own section directory and renew the checksum after each change.
HashRecord Hash(HashKind kind, std::uint8_t first, std::uint64_t size, std::uint32_t record) {
  HashRecord h;
  h.kind = kind;
  h.digest.fill(0x5a);
  h.digest[0] = first;
  h.size = size;
  h.record = record;
  return h;
}

// The digest Hash gives, for lookups.
const std::uint8_t* D(HashKind kind, std::uint8_t first) {
  // Static so that the returned pointer outlives the call. The next call on the same thread
  // overwrites the digest, so use each result before asking for another.
  static thread_local HashRecord h;
  h = Hash(kind, first, 0, 0);
  return h.digest.data();
}

std::unique_ptr<CompiledDatabase> Load(const std::string& image) {
  return CompiledDatabase::FromBytes(platform::FileSystem::Default(),
                                     std::make_unique<testing::HeldBytes>(image), "t.avc", "");
}

// The last 32 bytes are the SHA-256 of all before them. Renewing them lets a damaged image get
// past the checksum to the structural checks. The image must hold at least 32 bytes, or the
// subtraction wraps.
std::string Resealed(std::string image) {
  std::uint8_t digest[32];
  ComputeDigest(DigestKind::kSha256, image.data(), image.size() - 32, digest);
  image.replace(image.size() - 32, 32, reinterpret_cast<const char*>(digest), 32);
  return image;
}

// Reads eight bytes, lowest first, so 00 02 followed by zeros gives 512. The cast keeps bytes from
// 0x80 up from being sign-extended.
std::uint64_t Field(const std::string& image, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(image[at + i]);
  return value;
}

SignatureSet Sample() {
  SignatureSet set;
  for (int i = 0; i < 8; ++i) set.names.push_back("Rec." + std::to_string(i));
  set.hashes = {Hash(HashKind::kMd5, 1, 100, 0)};
  // Records 3 and 1 share one key, to show that the lowest is kept. The size 0x100000000 needs
  // more than 32 bits, which forces a wide entry.
  set.section_hashes = {Hash(HashKind::kMd5, 1, 512, 3), Hash(HashKind::kMd5, 1, 512, 1),
                        Hash(HashKind::kSha256, 2, 4096, 2), Hash(HashKind::kSha1, 3, kAnySize, 4),
                        Hash(HashKind::kMd5, 4, 0x100000000ull, 5)};
  set.import_hashes = {Hash(HashKind::kMd5, 1, 100, 6), Hash(HashKind::kMd5, 5, kAnySize, 7)};
  // Given out of order on purpose: the table read back must be ascending.
  set.unwanted_records = {6, 2, 4};
  return set;
}

TEST(CompiledDatabasePeTables, SectionImportAndUnwantedTablesReadBack) {
  SignatureSet set = Sample();
  CompiledDbFigures figures;
  const std::string image = SerializeCompiledDatabase(set, nullptr, &figures);
  ASSERT_EQ(VerifyCompiledDatabase(image), "");
  // One sized MD5 entry (the key given twice is kept once) of 24 bytes, one wide of 28.
  EXPECT_EQ(figures.hash_records[1][0], 2u);
  // A sized entry is 16 digest bytes, 4 of size and 4 of record; a wide one has 8 of size, hence
  // 28.
  EXPECT_EQ(figures.hash_table_bytes[1][0], 24u + 28u);
  EXPECT_EQ(figures.hash_table_bytes[1][2] / figures.hash_records[1][2], 40u);
  const auto db = Load(image);
  const struct {
    const char* name;
    std::int64_t found;
    std::int64_t expected;
  } cases[] = {
      // The lowest record of a repeated key; the file-hash table is a table of its own.
      {"section md5", db->FindSectionHash(HashKind::kMd5, D(HashKind::kMd5, 1), 512), 1},
      {"section md5 other size", db->FindSectionHash(HashKind::kMd5, D(HashKind::kMd5, 1), 511),
       -1},
      {"file md5 is no section hash",
       db->FindSectionHash(HashKind::kMd5, D(HashKind::kMd5, 1), 100), -1},
      {"section sha256", db->FindSectionHash(HashKind::kSha256, D(HashKind::kSha256, 2), 4096), 2},
      {"section sha1 any size", db->FindSectionHash(HashKind::kSha1, D(HashKind::kSha1, 3), 77), 4},
      {"section md5 wide",
       db->FindSectionHash(HashKind::kMd5, D(HashKind::kMd5, 4), 0x100000000ull), 5},
      {"import md5", db->FindImportHash(HashKind::kMd5, D(HashKind::kMd5, 1), 100), 6},
      {"import md5 any size", db->FindImportHash(HashKind::kMd5, D(HashKind::kMd5, 5), 9), 7},
      {"section hash is no import hash",
       db->FindImportHash(HashKind::kMd5, D(HashKind::kMd5, 1), 512), -1},
      {"file hash", db->FindHash(HashKind::kMd5, D(HashKind::kMd5, 1), 100), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found, c.expected) << c.name;
  EXPECT_TRUE(db->HasSectionHashes());
  EXPECT_TRUE(db->HasImportHashes());
  // Tells whether a digest is worth computing for that size: an MD5 entry has size 512, none has
  // 513.
  EXPECT_TRUE(db->SectionSizeNeedsDigest(HashKind::kMd5, 512));
  EXPECT_FALSE(db->SectionSizeNeedsDigest(HashKind::kMd5, 513));
  EXPECT_TRUE(db->SectionSizeNeedsDigest(HashKind::kSha1, 513));  // any size
  EXPECT_TRUE(db->ImportSizeNeedsDigest(HashKind::kMd5, 1));      // any size
  EXPECT_FALSE(db->ImportSizeNeedsDigest(HashKind::kSha256, 100));
  EXPECT_EQ(std::vector<std::uint32_t>(db->UnwantedRecords().begin(), db->UnwantedRecords().end()),
            (std::vector<std::uint32_t>{2, 4, 6}));
  EXPECT_TRUE(db->IsUnwanted(4));
  EXPECT_FALSE(db->IsUnwanted(3));
  int listed_sections = 0, listed_unwanted = 0;
  db->ForEach([&](std::uint32_t, std::string_view kind, const std::string&) {
    listed_sections += kind.starts_with("section-");
    listed_unwanted += kind == "unwanted";
  });
  EXPECT_EQ(listed_sections, 4);  // one entry per key
  EXPECT_EQ(listed_unwanted, 3);
}

TEST(CompiledDatabasePeTables, PreviousFormatLoadsWithoutTheNewTables) {
  SignatureSet set = Sample();
  // Format 3 has no place for these tables, so writing must fail rather than drop them silently.
  EXPECT_THROW(SerializeCompiledDatabase(set, nullptr, nullptr, 3), CompiledDbError);
  set.section_hashes.clear();
  set.import_hashes.clear();
  set.unwanted_records.clear();
  const std::string image = SerializeCompiledDatabase(set, nullptr, nullptr, 3);
  // The version is four bytes wide but Field reads eight, so the upper half is masked off.
  ASSERT_EQ(Field(image, 8) & 0xffffffff, 3u);
  ASSERT_EQ(VerifyCompiledDatabase(image), "");
  const auto db = Load(image);
  EXPECT_FALSE(db->HasSectionHashes());
  EXPECT_FALSE(db->HasImportHashes());
  EXPECT_TRUE(db->UnwantedRecords().empty());
  EXPECT_EQ(db->FindHash(HashKind::kMd5, D(HashKind::kMd5, 1), 100), 0);
}

TEST(CompiledDatabasePeTables, DamagedTablesAreRefused) {
  SignatureSet set = Sample();
  const std::string image = SerializeCompiledDatabase(set, nullptr, nullptr);
  // A directory entry is 16 bytes: the section's offset, then its length 8 bytes further on.
  const std::size_t unwanted = Field(image, kSectionTableOffset + 16 * kUnwantedRecords);
  const std::size_t sections = Field(image, kSectionTableOffset + 16 * kSectionHashTables);
  auto damaged = [&](std::size_t at, std::string_view bytes) {
    std::string copy = image;
    copy.replace(at, bytes.size(), bytes);
    return Resealed(copy);
  };
  // The unwanted records are stored as 2, 4, 6. Writing 5 over the first makes record 1 (4) the
  // one out of order; writing 8 over the third goes past the eight names, 0 to 7. The section
  // entry's record follows 16 digest and 4 size bytes. Explicit lengths keep the zero bytes in the
  // replacements.
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"unwanted out of order", damaged(unwanted, std::string("\x05\0\0\0", 4)),
       "unwanted record 1 out of order or range"},
      {"unwanted out of range", damaged(unwanted + 8, std::string("\x08\0\0\0", 4)),
       "unwanted record 2 out of order or range"},
      {"section entry record", damaged(sections + 16 + 4, std::string("\x09\0\0\0", 4)),
       "section-md5 entry names record 9"},
      {"section table length",
       damaged(kSectionTableOffset + 16 * kSectionHashTables + 8, std::string("\x05", 1)),
       "not whole entries"},
  };
  for (const auto& c : cases) {
    const std::string fault = VerifyCompiledDatabase(c.bytes);
    // An image wrongly accepted yields an empty fault, which contains no reason, so it fails here
    // too.
    EXPECT_NE(fault.find(c.reason), std::string::npos) << c.name << ": " << fault;
  }
}

}  // namespace
}  // namespace tarvenor
