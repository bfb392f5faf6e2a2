// The look inside containers: every format through the same index as files, nesting, the
// order that decides, and the limits that end in "partly scanned", never in "clean".
#include <gtest/gtest.h>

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
