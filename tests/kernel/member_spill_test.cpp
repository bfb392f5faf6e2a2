// A nested container above the memory a member may be held in goes on to a nameless temporary
// file and is still looked into; no named file ever appears in the temporary folder, and a
// folder that cannot take such a file ends in "partly scanned", never in "clean".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel/containers/container_walk.h"
#include "kernel/containers/member_hold.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"
#include "tests/kernel/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::BuildArchive;
using testing::TempDir;
namespace fs = std::filesystem;

// MD5 and size of "abc".
constexpr const char* kAbcFingerprint = "900150983CD24FB0D6963F7D28E17F72:3";
constexpr std::size_t kBudget = 64 * 1024;

// Points TMPDIR at a folder for the life of the object.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const std::string& folder) {
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Bytes that deflate does not shrink much, so sizes stay above the budget inside a zip.
std::string Noise(std::size_t size) {
  std::string data;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    data.push_back(static_cast<char>(x >> 24));
  }
  return data;
}

// What the temporary folder holds now: its named entries, and the open files of this process
// that live in it (a nameless file shows as "FOLDER/#INODE (deleted)").
struct TempFolderLook {
  std::size_t names = 0;
  std::size_t open_files = 0;
};

TempFolderLook Look(const std::string& folder) {
  TempFolderLook look;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++look.names;
  }
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(fd.path(), ignored).string();
    if (target.starts_with(folder)) ++look.open_files;
  }
  return look;
}

TEST(MemberHold, KeepsInMemoryThenInANamelessFile) {
  TempDir dir;
  const std::string folder = dir.MakeDir("tmp");
  TmpdirOverride tmpdir(folder);
  const std::string bytes = Noise(3 * kBudget);
  MemberHold hold(kBudget);
  hold.Append(bytes.data(), kBudget);
  EXPECT_EQ(hold.Spilled(), nullptr);
  EXPECT_EQ(hold.MemoryBytes(), kBudget);
  hold.Append(bytes.data() + kBudget, bytes.size() - kBudget);
  ASSERT_TRUE(hold.Whole());
  ASSERT_NE(hold.Spilled(), nullptr);
  EXPECT_EQ(hold.MemoryBytes(), 0u);
  const TempFolderLook look = Look(folder);
  EXPECT_EQ(look.names, 0u);
  EXPECT_EQ(look.open_files, 1u);
  platform::ReadableFile& file = *hold.Spilled();
  ASSERT_EQ(file.Size(), static_cast<std::int64_t>(bytes.size()));
  std::string back(bytes.size(), '\0');
  ASSERT_TRUE(file.Seek(0));
  ASSERT_EQ(file.Read(back.data(), back.size()), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(back, bytes);

  // A folder that cannot take a nameless file: the hold keeps what fitted and says so.
  TmpdirOverride missing(folder + "missing/");
  MemberHold refused(kBudget);
  refused.Append(bytes.data(), bytes.size());
  EXPECT_FALSE(refused.Whole());
  EXPECT_EQ(refused.Spilled(), nullptr);
}

class MemberSpill : public ::testing::Test {
 protected:
  void SetUp() override {
    SignatureTable table;
    table.AppendSignature(
        TSignatureRecord::Make("Abc.Print", kSigKindFingerprint, kAbcFingerprint));
    // "TAIL-MARK"
    table.AppendSignature(
        TSignatureRecord::Make("Tail.Mark", kSigKindHexPattern, "5441494C2D4D41524B"));
    index_.Build(table);
    folder_ = dir_.MakeDir("tmp");
  }

  // Walks bytes with the lowered memory budget, looking at the temporary folder between blocks.
  ContainerVerdict Walk(const std::string& bytes) {
    ContainerLimits limits;
    limits.memory_hold_bytes = kBudget;
    const std::function<bool()> stopped = [this] {
      const TempFolderLook look = Look(folder_);
      most_names_ = std::max(most_names_, look.names);
      most_open_ = std::max(most_open_, look.open_files);
      return false;
    };
    return ExamineContainerBytes(index_, bytes.data(), bytes.size(), limits, stopped);
  }

  TempDir dir_;
  std::string folder_;
  SignatureIndex index_;
  std::size_t most_names_ = 0;
  std::size_t most_open_ = 0;
};

TEST_F(MemberSpill, NestedContainerAboveTheBudgetIsLookedIntoFromANamelessFile) {
  TmpdirOverride tmpdir(folder_);
  // The inner zip is several budgets long and holds the member to find after its filler.
  const std::string inner =
      BuildArchive("zip", "", {{"filler", Noise(4 * kBudget)}, {"evil.exe", "abc"}});
  ASSERT_GT(inner.size(), 3 * kBudget);
  const std::string outer = BuildArchive("zip", "", {{"readme", "hello"}, {"in.zip", inner}});
  const ContainerVerdict verdict = Walk(outer);
  EXPECT_EQ(verdict.record, 0);
  EXPECT_EQ(verdict.member, "in.zip//evil.exe");
  EXPECT_EQ(verdict.partial, PartialReason::None);
  EXPECT_EQ(most_open_, 1u);
  EXPECT_EQ(most_names_, 0u);
}

TEST_F(MemberSpill, LargePlainMemberIsStreamedWithoutATemporaryFile) {
  TmpdirOverride tmpdir(folder_);
  const std::string outer =
      BuildArchive("zip", "", {{"big.bin", Noise(4 * kBudget) + "TAIL-MARK"}});
  const ContainerVerdict verdict = Walk(outer);
  EXPECT_EQ(verdict.record, 1);
  EXPECT_EQ(verdict.member, "big.bin");
  EXPECT_EQ(most_open_, 0u);
}

// A zip keeps its directory at its end, so a large member whose first bytes start no container
// may still be one: an executable (a self-extracting zip) is held on disk and opened, and any
// other member that ends in a zip's end record is reported, never passed as clean.
TEST_F(MemberSpill, LargeMemberWithItsContainerAtTheEndIsNotPassedAsClean) {
  TmpdirOverride tmpdir(folder_);
  const std::string zip = BuildArchive("zip", "", {{"evil.exe", "abc"}});
  struct Case {
    const char* name;
    std::string member;
    std::int32_t record;
    const char* found_in;
    PartialReason partial;
  } const cases[] = {
      {"sfx.exe", "MZ" + Noise(4 * kBudget) + zip, 0, "sfx.exe//evil.exe", PartialReason::None},
      {"blob.bin", Noise(4 * kBudget) + zip, -1, "", PartialReason::MemberTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compressed, so the member comes in blocks far smaller than itself.
    const ContainerVerdict verdict = Walk(BuildArchive("tar", "gzip", {{c.name, c.member}}));
    EXPECT_EQ(verdict.record, c.record);
    EXPECT_EQ(verdict.member, c.found_in);
    EXPECT_EQ(verdict.partial, c.partial);
  }
  EXPECT_EQ(most_names_, 0u);
}

TEST_F(MemberSpill, NoNamelessFileMeansPartlyScanned) {
  TmpdirOverride tmpdir(folder_ + "missing/");
  const std::string inner =
      BuildArchive("zip", "", {{"filler", Noise(4 * kBudget)}, {"evil.exe", "abc"}});
  const ContainerVerdict verdict = Walk(BuildArchive("zip", "", {{"in.zip", inner}}));
  EXPECT_EQ(verdict.record, -1);
  EXPECT_EQ(verdict.partial, PartialReason::MemberTooLarge);
  EXPECT_STREQ(PartialReasonText(verdict.partial), "nested container too large");
}

}  // namespace
}  // namespace tarvenor
