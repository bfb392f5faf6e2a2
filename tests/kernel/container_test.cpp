// The look inside containers: every format through the same index as files, nesting, the
// order that decides, and the limits that end in "partly scanned", never in "clean".
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/kernel/archive_builder.h"
#include "tests/kernel/container_fixture.h"

namespace tarvenor {
namespace {

using testing::ArchiveMember;
using testing::BuildArchive;
using testing::ContainerFixture;
using testing::Filler;
using testing::kAbcFingerprint;
using testing::LimitCase;
using Events = std::vector<std::string>;

// "TRV-CONTAINER-MARK" and "SECOND-MARK" in hexadecimal.
constexpr const char* kMarkHex = "5452562D434F4E5441494E45522D4D41524B";
constexpr const char* kMark = "TRV-CONTAINER-MARK";
constexpr const char* kSecondHex = "5345434F4E442D4D41524B";
constexpr const char* kSecond = "SECOND-MARK";

std::string Planted() { return Filler(3000) + kMark + Filler(500); }

// A zip of one member whose central directory says it is a symbolic link (Unix mode 0120777).
std::string ZipWithLinkMode(const std::string& format, const std::string& name,
                            const std::string& bytes) {
  std::string zip = BuildArchive(format, "", {{name, bytes}});
  const std::size_t central = zip.find("PK\x01\x02");
  if (central == std::string::npos) throw std::runtime_error("no central directory");
  zip[central + 5] = 3;  // made by Unix
  const std::uint32_t attributes = 0120777u << 16;
  for (int i = 0; i < 4; ++i) zip[central + 38 + i] = static_cast<char>(attributes >> (8 * i));
  return zip;
}

// One 512-byte tar header (ustar) with its checksum.
std::string TarHeader(const std::string& name, char type, std::size_t size,
                      const std::string& link = "") {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000644");
  char field[13];
  std::snprintf(field, sizeof field, "%011zo", size);
  header.replace(124, 11, field);
  header.replace(136, 11, "00000000000");
  header[156] = type;
  header.replace(157, link.size(), link);
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  header.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(field, sizeof field, "%06o", sum);
  header.replace(148, 7, std::string(field, 6) + '\0');
  return header;
}

std::string Padded(std::string bytes) {
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

// A hard link that carries bytes: size given in a pax header only, as a pax archive may.
std::string PaxHardLinkWithData(const std::string& bytes) {
  const std::string field = " size=" + std::to_string(bytes.size()) + "\n";
  std::size_t length = field.size();  // the length counts its own digits
  while (std::to_string(length).size() + field.size() != length) ++length;
  const std::string record = std::to_string(length) + field;
  return TarHeader("PaxHeader/a.exe", 'x', record.size()) + Padded(record) +
         TarHeader("a.exe", '1', 0, "b.exe") + Padded(bytes) + std::string(1024, '\0');
}

// A tar whose one member is size bytes of hole with bytes at its very end.
std::string SparseTar(std::int64_t size, const std::string& bytes) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  std::string out;
  const auto append = [](archive*, void* data, const void* buffer, std::size_t length) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  archive_write_open2(a, &out, nullptr, append, nullptr, nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "hole.bin");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, size);
  archive_entry_sparse_add_entry(entry, size - static_cast<std::int64_t>(bytes.size()),
                                 static_cast<std::int64_t>(bytes.size()));
  archive_write_header(a, entry);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

class ContainerTest : public ContainerFixture {
 protected:
  void SetUp() override {
    LoadRecords({TSignatureRecord::Make("Abc.Print", kSigKindFingerprint, kAbcFingerprint),
                 TSignatureRecord::Make("Second.Mark", kSigKindHexPattern, kSecondHex),
                 TSignatureRecord::Make("Container.Mark", kSigKindHexPattern, kMarkHex)});
  }
};

TEST_F(ContainerTest, FindsAPlantedMemberInEveryWritableFormat) {
  struct Case {
    const char* format;
    const char* filter;
  } const cases[] = {
      {"zip", ""},         {"zip-store", ""},   {"7z", ""},      {"tar", ""},     {"tar", "gzip"},
      {"tar", "bzip2"},    {"tar", "xz"},       {"tar", "lzma"}, {"tar", "zstd"}, {"tar", "lz4"},
      {"tar", "compress"}, {"cpio", "gzip"},    {"ar", ""},      {"iso9660", ""}, {"xar", ""},
      {"raw", "gzip"},     {"raw", "bzip2"},    {"raw", "xz"},   {"raw", "lzma"}, {"raw", "zstd"},
      {"raw", "lz4"},      {"raw", "compress"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + "+" + c.filter);
    const bool raw = std::string(c.format) == "raw";
    std::vector<ArchiveMember> members;
    if (!raw) members.push_back({"clean.txt", Filler(2000)});
    // A fingerprint matches the member's bytes as a whole, never the container's own bytes,
    // so stored formats count too.
    members.push_back({raw ? "data" : "dir/evil.bin", "abc"});
    const std::string name = "c" + std::to_string(n++);
    const Events events = Examine(name, BuildArchive(c.format, c.filter, members));
    ASSERT_FALSE(events.empty());
    // ar keeps base names only.
    const std::string member = raw                             ? "data"
                               : std::string(c.format) == "ar" ? "evil.bin"
                                                               : "dir/evil.bin";
    EXPECT_EQ(events.back(), "found " + name + " Abc.Print in[" + member + "]");
  }
}

TEST_F(ContainerTest, MembersAreFingerprintedAndNestedContainersOpened) {
  // The fingerprint of a member (MD5 and size of its bytes), in a nested container.
  const std::string inner = BuildArchive("tar", "gzip", {{"x.exe", "abc"}});
  const std::string outer =
      BuildArchive("zip", "", {{"readme", Filler(100)}, {"docs/b.tar.gz", inner}});
  EXPECT_EQ(Examine("a.zip", outer), (Events{"found a.zip Abc.Print in[docs/b.tar.gz//x.exe]"}));
}

TEST_F(ContainerTest, OwnBytesDecideFirstThenTheFirstMatchInMemberOrder) {
  // The stored zip holds the mark in its own bytes: no member is named.
  EXPECT_EQ(Examine("own.zip", BuildArchive("zip-store", "", {{"m", Planted()}})),
            (Events{"found own.zip Container.Mark in[]"}));
  // The first member that matches wins, though the second holds the lower record.
  const std::string archive =
      BuildArchive("7z", "", {{"one", Filler(900) + kMark}, {"two", Filler(900) + kSecond}});
  EXPECT_EQ(Examine("order.7z", archive).back(), "found order.7z Container.Mark in[one]");
}

TEST_F(ContainerTest, PlainFilesAndDisabledLookStayAsBefore) {
  EXPECT_EQ(Examine("plain.bin", Filler(70000)), (Events{"clean plain.bin"}));
  ContainerLimits off;
  off.enabled = false;
  kernel_.SetContainerLimits(off);
  EXPECT_EQ(Examine("off.zip", BuildArchive("zip", "", {{"evil", Planted()}})).back(),
            "clean off.zip");
}

// Each hostile container ends within its limit and is reported partly scanned, never clean.
TEST_F(ContainerTest, LimitsAndDamageEndInPartlyScanned) {
  // Nested: each level holds the level below several times.
  std::string bomb = BuildArchive("raw", "gzip", {{"data", std::string(200000, '\0')}});
  for (int level = 0; level < 4; ++level) {
    std::vector<ArchiveMember> copies;
    for (int i = 0; i < 8; ++i) copies.push_back({"l" + std::to_string(i), bomb});
    bomb = BuildArchive("zip", "", copies);
  }
  std::string deep = BuildArchive("zip", "", {{"x", "nothing here"}});
  for (int level = 0; level < 12; ++level) deep = BuildArchive("zip", "", {{"n.zip", deep}});
  std::vector<ArchiveMember> many;
  for (int i = 0; i < 50; ++i) many.push_back({"f" + std::to_string(i), "x"});
  const std::string ratio = BuildArchive("raw", "gzip", {{"data", std::string(4 << 20, 'z')}});
  // The mark lies beyond the size limit: reading on would have found it.
  const std::string hidden =
      BuildArchive("raw", "xz", {{"data", std::string(3 << 20, '\0') + kMark}});
  const std::string whole = BuildArchive("zip", "", {{"a", Filler(100000)}});
  const std::string truncated = whole.substr(0, whole.size() / 2);
  // Zero blocks first, which tar alone would take for an empty archive.
  const std::string zeros =
      BuildArchive("raw", "gzip", {{"data", std::string(4096, '\0') + Planted()}});

  const LimitCase cases[] = {
      {"bomb.zip", bomb, 16 << 20, 100000, 8, "size limit"},
      {"deep.zip", deep, 1 << 30, 100000, 8, "nesting depth limit"},
      {"many.zip", many.empty() ? "" : BuildArchive("tar", "", many), 1 << 30, 20, 8,
       "member count limit"},
      {"ratio.gz", ratio, 1 << 20, 100000, 8, "size limit"},
      {"hidden.xz", hidden, 1 << 20, 100000, 8, "size limit"},
      {"crypt.zip", BuildArchive("zip-encrypted", "", {{"evil", Planted()}}), 1 << 30, 100000, 8,
       "encrypted member"},
      {"zeros.gz", zeros, 1 << 30, 100000, 8, nullptr},
      {"cut.zip", truncated, 1 << 30, 100000, 8, "damaged or unsupported entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLimits(c);
    EXPECT_EQ(Examine(c.name, c.bytes).back(),
              c.reason == nullptr ? std::string("found ") + c.name + " Container.Mark in[data]"
                                  : std::string("partly ") + c.name + " (" + c.reason + ")");
  }
}

// A member's bytes are examined whatever its type field says. Where the reader drops them (a
// link in a plain tar carries bytes no tar program reads), the file is partly scanned.
TEST_F(ContainerTest, MembersAreExaminedWhateverTheirTypeSays) {
  // Bytes with zeros in them, which a link target could not hold.
  const std::string binary = std::string("MZ\x90\0\0\0", 6) + Planted();
  struct Case {
    const char* name;
    std::string bytes;
    const char* outcome;  // after the name
  } const cases[] = {
      {"link.zip", ZipWithLinkMode("zip", "link.exe", binary), " Container.Mark in[link.exe]"},
      {"abc.zip", ZipWithLinkMode("zip-store", "dir/link", "abc"), " Abc.Print in[dir/link]"},
      {"hard.tar", PaxHardLinkWithData("abc"), " Abc.Print in[a.exe]"},
      {"gnu.tar",
       TarHeader("a.exe", '1', 3, "b.exe") + Padded("abc") + TarHeader("c", '0', 0) +
           std::string(1024, '\0'),
       " (damaged or unsupported entry)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string last = Examine(c.name, c.bytes).back();
    EXPECT_EQ(last, (last.starts_with("partly") ? "partly " : "found ") + std::string(c.name) +
                        c.outcome);
  }
}

// A hole of a sparse member costs no reading: the time limit is looked at inside it, so a tar of
// a few kilobytes that holds a terabyte of hole ends at the limit.
TEST_F(ContainerTest, TimeLimitEndsASparseHole) {
  ContainerLimits limits;
  limits.max_bytes = std::uint64_t{1} << 62;
  limits.max_time = std::chrono::milliseconds(300);
  kernel_.SetContainerLimits(limits);
  const std::string tar = SparseTar(std::int64_t{1} << 40, "abc");
  ASSERT_LT(tar.size(), 16384u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Examine("hole.tar", tar).back(), "partly hole.tar (time limit)");
  // Generous for a slow machine; reading the whole hole takes minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A decoder whose header asks for more memory than the walk's decoders may still take is not
// run: the file is partly scanned ("memory limit"). The memory counts over all levels.
TEST_F(ContainerTest, DecodersStayWithinTheirMemory) {
  // A fingerprint matches the decoded member, never bytes a compressor stored as they were.
  const std::string member = "abc";
  const std::string xz = BuildArchive("raw", "xz", {{"data", member}});     // 8 MiB dictionary
  const std::string lzma = BuildArchive("raw", "lzma", {{"data", member}});  // 8 MiB dictionary
  const std::string zstd = BuildArchive("raw", "zstd", {{"data", member}});
  const std::string nested =
      BuildArchive("tar", "xz", {{"in.tar.xz", BuildArchive("tar", "xz", {{"m", member}})}});
  // A second frame after it whose header asks for a window of 16 MiB (one empty raw block).
  const std::string two_frames =
      zstd + std::string("\x28\xB5\x2F\xFD\x00\x70\x01\x00\x00", 9);
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t memory;
    const char* outcome;
  } const cases[] = {
      {"x.xz", xz, 4 << 20, "partly x.xz (memory limit)"},
      {"y.xz", xz, 16 << 20, "found y.xz Abc.Print in[data]"},
      {"x.lzma", lzma, 4 << 20, "partly x.lzma (memory limit)"},
      {"y.lzma", lzma, 16 << 20, "found y.lzma Abc.Print in[data]"},
      {"x.zst", zstd, 1024, "partly x.zst (memory limit)"},
      {"y.zst", zstd, 16 << 20, "found y.zst Abc.Print in[data]"},
      {"two.zst", two_frames, 8 << 20, "partly two.zst (memory limit)"},
      {"both.zst", two_frames, 32 << 20, "found both.zst Abc.Print in[data]"},
      // Each level's decoder alone fits; both together do not.
      {"x.tar.xz", nested, 12 << 20, "partly x.tar.xz (memory limit)"},
      {"y.tar.xz", nested, 24 << 20, "found y.tar.xz Abc.Print in[in.tar.xz//m]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerLimits limits;
    limits.decoder_memory_bytes = c.memory;
    kernel_.SetContainerLimits(limits);
    EXPECT_EQ(Examine(c.name, c.bytes).back(), c.outcome);
  }
}

TEST_F(ContainerTest, TimeLimitAndHostsWithoutThePartlyScannedCallback) {
  ContainerLimits limits;
  limits.max_time = std::chrono::milliseconds(0);
  kernel_.SetContainerLimits(limits);
  const std::string archive = BuildArchive("zip", "", {{"a", Filler(1000)}});
  EXPECT_EQ(Examine("slow.zip", archive).back(), "partly slow.zip (time limit)");
  // A host that does not know the outcome hears "unreadable", never "clean".
  KernelCallbacks old = recorder_.Callbacks();
  kernel_.SetKernelCallbacks(old);
  EXPECT_EQ(Examine("old.zip", archive).back(), "unreadable old.zip");
}

}  // namespace
}  // namespace tarvenor
