// Compiled databases (".avc") end to end: sources compiled, written, loaded by the kernel next
// to ".av" files, and examined. Damaged and hostile files are refused while loading goes on.
#include "kernel/match/compiled_db.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kernel/match/body_signature.h"
#include "kernel/kernel.h"
#include "kernel/match/signature_db.h"
#include "sigsource/compiled_db_writer.h"
#include "sigsource/signature_sources.h"
#include "tests/kernel/archive_builder.h"
#include "tests/support/held_bytes.h"
#include "tests/support/hex_digest.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using sigsource::AddSource;
using sigsource::SignatureSetBuilder;
using sigsource::SourceReport;
using testing::HexDigestOf;
using testing::TempDir;

// Compiles the (file name, content) sources into one database image.
std::string Compile(std::initializer_list<std::pair<std::string, std::string>> sources,
                    std::uint32_t version = kCompiledDbVersion) {
  SignatureSetBuilder builder;
  for (const auto& [name, text] : sources) {
    SourceReport report;
    AddSource(builder, name, text, report);
  }
  SignatureSet set = builder.Finish();
  return SerializeCompiledDatabase(set, nullptr, nullptr, version);
}

// The image with its checksum made to fit its bytes again, as a hostile file would have it.
std::string Resealed(std::string image) {
  std::uint8_t digest[32];
  ComputeDigest(DigestKind::kSha256, image.data(), image.size() - 32, digest);
  image.replace(image.size() - 32, 32, reinterpret_cast<const char*>(digest), 32);
  return image;
}

std::string AvImage(std::initializer_list<TSignatureRecord> records) {
  std::string bytes;
  for (const auto& r : records) bytes.append(reinterpret_cast<const char*>(r.bytes), 312);
  return bytes;
}

// The name the kernel gives the file after loading folder, "" when clean.
std::string Verdict(Kernel& kernel, const std::string& path) {
  const std::string name = kernel.GetFileVirName(path);
  return name == "NONE" ? "" : name;
}

// Writes a database image as trav-sigtool does, into a folder made for it.
void WriteDb(const std::string& path, const std::string& image) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteCompiledDatabaseFile(platform::FileSystem::Default(), path, image);
}

const std::string kSample = "header: the sample body XYZ\x01\x02\x03 and its tail";
const std::string kOther = "another file with nothing in it at all";

TEST(CompiledDatabase, EveryKindMatchesAfterWriteAndLoad) {
  TempDir dir;
  const std::string md5_file = dir.Write("files/md5", "md5 only file");
  const std::string sha1_file = dir.Write("files/sha1", "sha1 only file");
  const std::string sha256_file = dir.Write("files/sha256", "sha256 any size file");
  const std::string pattern_file = dir.Write("files/pattern", kSample);
  const std::string clean_file = dir.Write("files/clean", kOther);
  const std::string hsb = HexDigestOf(DigestKind::kSha1, "sha1 only file") + ":14:Sha1.Hit\n" +
                          HexDigestOf(DigestKind::kSha256, "sha256 any size file") +
                          ":*:Sha256.Hit\n";
  const std::string image =
      Compile({{"a.hdb", HexDigestOf(DigestKind::kMd5, "md5 only file") + ":13:Md5.Hit\n"},
               {"b.hsb", hsb},
               {"c.ndb", "Body.Hit:0:*:58595a{-2}0203(20|21)616e64\n"}});
  WriteDb(dir / "db/set.avc", image);
  EXPECT_EQ(VerifyCompiledDatabase(image), "");

  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  EXPECT_TRUE(kernel.Signatures().RefusedDatabases().empty());
  EXPECT_EQ(kernel.GetDataBaseSize(), 4);
  EXPECT_EQ(Verdict(kernel, md5_file), "Md5.Hit");
  EXPECT_EQ(Verdict(kernel, sha1_file), "Sha1.Hit");
  EXPECT_EQ(Verdict(kernel, sha256_file), "Sha256.Hit");
  EXPECT_EQ(Verdict(kernel, pattern_file), "Body.Hit");
  EXPECT_EQ(Verdict(kernel, clean_file), "");
}

// A large set's fragments are split over several literal databases; each is searched, and
// the lowest record still wins across them.
TEST(CompiledDatabase, PatternsSpreadOverSeveralFragmentDatabases) {
  TempDir dir;
  auto body = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%07dPat!", i);  // the fragment holds the number
    return std::string(text);
  };
  std::string ndb;
  for (int i = 0; i < 70000; ++i) {
    ndb += "Many." + std::to_string(i) + ":0:*:" + BodyOfBytes(body(i)) + "\n";
  }
  const std::string image = Compile({{"many.ndb", ndb}});
  EXPECT_GT(CompiledDatabase::FromBytes(platform::FileSystem::Default(),
                                        std::make_unique<testing::HeldBytes>(image), "many.avc", "")
                ->FragmentParts()
                .size(),
            1u);
  WriteDb(dir / "db/set.avc", image);
  const std::string late = dir.Write("files/late", "xx" + body(69999) + "yy");
  const std::string both = dir.Write("files/both", body(69000) + " and " + body(3));
  const std::string near = dir.Write("files/near", body(69999).substr(0, 9) + "?");

  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  ASSERT_EQ(kernel.GetDataBaseSize(), 70000);
  EXPECT_EQ(Verdict(kernel, late), "Many.69999");
  EXPECT_EQ(Verdict(kernel, both), "Many.3");
  EXPECT_EQ(Verdict(kernel, near), "");
}

// A pattern given as an ".av" record and the same one compiled give the same verdicts.
TEST(CompiledDatabase, PatternAgreesWithAvRecord) {
  TempDir dir;
  const std::string av = AvImage({TSignatureRecord::Make("Same.Name", 1, "58595A0102")});
  const std::string files[] = {kSample, kOther, "XYZ\x01\x02", "XYZ\x01", "\x01\x02XYZ"};
  dir.Write("av/x.av", av);
  SignatureSetBuilder builder;
  SourceReport report;
  AddSource(builder, "x.av", av, report);
  SignatureSet set = builder.Finish();
  WriteDb(dir / "avc/x.avc", SerializeCompiledDatabase(set, nullptr, nullptr));
  Kernel by_av, by_avc;
  by_av.LoadDataBase(dir / "av/");
  by_avc.LoadDataBase(dir / "avc/");
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const std::string path = dir.Write("f" + std::to_string(i), files[i]);
    EXPECT_EQ(Verdict(by_av, path), Verdict(by_avc, path)) << i;
  }
  EXPECT_EQ(Verdict(by_avc, dir / "f0"), "Same.Name");
}

TEST(CompiledDatabase, AllowListBeatsEveryMatch) {
  TempDir dir;
  const std::string path = dir.Write("files/sample", kSample);
  dir.Write("db/a.av", AvImage({TSignatureRecord::Make("Av.Pattern", 1, "58595A")}));
  WriteDb(dir / "db/b.avc",
          Compile({{"c.ndb", "Body.Hit:0:*:58595a\n"},
                   {"d.sfp", HexDigestOf(DigestKind::kSha256, kSample) + ":*:Known.Good\n"}}));
  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  EXPECT_EQ(Verdict(kernel, path), "");
  std::filesystem::remove(dir / "db/b.avc");
  Kernel without;
  without.LoadDataBase(dir / "db/");
  EXPECT_EQ(Verdict(without, path), "Av.Pattern");
}

// Members of containers go through the same examination: compiled hashes and patterns
// match them, and an allow-listed member is clean however its bytes match.
TEST(CompiledDatabase, ContainerMembersMatchAndAllowListedMembersAreClean) {
  TempDir dir;
  const std::string good = "known good, yet holding XYZ\x01\x02\x03 inside";
  WriteDb(dir / "db/x.avc",
          Compile({{"a.hsb", HexDigestOf(DigestKind::kSha256, kOther) + ":*:Sha.Member\n"},
                   {"b.ndb", "Body.Member:0:*:58595a{-2}0203\n"},
                   {"c.fp", HexDigestOf(DigestKind::kMd5, good) + ":" +
                                std::to_string(good.size()) + ":Good\n"}}));
  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  const struct {
    std::vector<testing::ArchiveMember> members;
    const char* verdict;
  } cases[] = {
      {{{"a.txt", "plain"}, {"b.bin", kOther}}, "Sha.Member"},
      {{{"a.txt", "plain"}, {"b.bin", kSample}}, "Body.Member"},
      {{{"a.txt", good}}, ""},
      {{{"a.txt", good}, {"b.bin", kSample}}, "Body.Member"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path =
        dir.Write("c" + std::to_string(i++) + ".zip", testing::BuildArchive("zip", "", c.members));
    EXPECT_EQ(Verdict(kernel, path), c.verdict) << path;
  }
}

// The table is every ".av" record, then every compiled one, over all folders loaded; the
// lowest index that matches names the file.
TEST(CompiledDatabase, AvRecordsComeFirstThenCompiledInLoadOrder) {
  TempDir dir;
  const std::string path = dir.Write("files/sample", kSample);
  WriteDb(dir / "one/a.avc", Compile({{"x.ndb", "Pad:0:*:7a7a7a7a\nFirst.Avc:0:*:626f6479\n"}}));
  dir.Write("two/b.av", AvImage({TSignatureRecord::Make("Pad.Av", 1, "7A7A7A7A"),
                                 TSignatureRecord::Make("Later.Av", 1, "7461696C")}));
  Kernel kernel;
  kernel.LoadDataBase(dir / "one/");
  EXPECT_EQ(Verdict(kernel, path), "First.Avc");
  kernel.LoadDataBase(dir / "two/");
  EXPECT_EQ(kernel.GetDataBaseSize(), 4);
  EXPECT_EQ(kernel.Signatures().VirName(2), "Pad");  // the ".avc" moved behind the ".av"
  EXPECT_EQ(Verdict(kernel, path), "Later.Av");

  // Within one compiled database the lower record wins, whatever its kind.
  TempDir other;
  WriteDb(other / "c.avc",
          Compile({{"p.ndb", "Pattern.First:0:*:626f6479\n"},
                   {"h.hsb", HexDigestOf(DigestKind::kSha256, kSample) + ":" +
                                 std::to_string(kSample.size()) + ":Hash.Second\n"}}));
  Kernel second;
  second.LoadDataBase(other.path());
  EXPECT_EQ(Verdict(second, path), "Pattern.First");
}

std::string Damaged(std::string image, std::size_t at, const std::string& bytes) {
  image.replace(at, bytes.size(), bytes);
  return image;
}

std::string Le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

std::uint64_t Field(const std::string& image, std::size_t at, int bytes);

// Damage of every kind is refused at load, with its reason in the report line; the checksum
// is tried first, so each structural case is also tried resealed, as a hostile file would be.
TEST(CompiledDatabase, DamagedFilesAreRefusedAndLoadingGoesOn) {
  const std::string image =
      Compile({{"a.hdb", HexDigestOf(DigestKind::kMd5, kOther) + ":38:Md5.Hit\n"},
               {"c.ndb", "Body.Hit:0:*:58595a\nFrag.Hit:0:*:616e6420697473\n"}});
  const std::size_t name_pool = Field(image, 64 + 16 * 1, 8);
  const std::size_t fragment_table = Field(image, 64 + 16 * 23, 8);
  ASSERT_NE(Field(image, 64 + 16 * 23 + 8, 8), 0u);
  const std::string bad_name = Damaged(image, name_pool, "\xff");  // record 0: 255 bytes
  const std::string bad_fragment = Damaged(image, fragment_table + 16, "\xff\xff\xff\x7f");
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"name length", bad_name, "checksum mismatch"},
      {"name length resealed", Resealed(bad_name), "name of record 0 out of range"},
      {"fragment entry", bad_fragment, "checksum mismatch"},
      {"fragment entry resealed", Resealed(bad_fragment), "fragment 0 out of range"},
      {"truncated", Resealed(image.substr(0, image.size() - 100)), "size is not the recorded one"},
      {"short", image.substr(0, 40), "too short"},
      {"magic", Resealed(Damaged(image, 0, "XRAV")), "not a database"},
      {"version", Resealed(Damaged(image, 8, "\x09")), "format version 9"},
      {"section past end", Resealed(Damaged(image, 64 + 16 * 1, Le64(image.size()))),
       "out of range"},
      {"section length", Resealed(Damaged(image, 64 + 16 * 1 + 8, Le64(UINT64_MAX - 4))),
       "out of range"},
      {"record count", Resealed(Damaged(image, 24, "\x07")), "name table does not fit"},
      {"pattern count", Resealed(Damaged(image, 28, "\x05")), "pattern table does not fit"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("db/a.av", AvImage({TSignatureRecord::Make("Av.One", 1, "414243")}));
    dir.Write("db/bad.avc", c.bytes);
    dir.Write("db/good.avc", image);
    Kernel kernel;
    kernel.LoadDataBase(dir / "db/");
    const auto& refused = kernel.Signatures().RefusedDatabases();
    ASSERT_EQ(refused.size(), 1u) << c.name;
    EXPECT_NE(refused[0].find("bad.avc: "), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find(c.reason), std::string::npos) << c.name << ": " << refused[0];
    EXPECT_EQ(kernel.GetDataBaseSize(), 4) << c.name;
    EXPECT_EQ(Verdict(kernel, dir.Write("x", kSample)), "Body.Hit") << c.name;
    EXPECT_NE(VerifyCompiledDatabase(c.bytes), "") << c.name;
  }
}

// A stored pattern database this Vectorscan does not take (another version or processor, or
// damage) is compiled again from the pattern texts, and kept in the cache folder.
// A little-endian field of an image.
std::uint64_t Field(const std::string& image, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(image[at + i]);
  return value;
}

// Every kind of stored pattern database (the whole expressions', the fragments' and the anchored
// patterns' sections) made by another Vectorscan: compiled again from the text, once, then taken from the cache.
TEST(CompiledDatabase, PatternsCompiledAgainWhenTheStoredOnesDoNotSuit) {
  const struct {
    const char* line;
    int section;
    std::size_t serialised_at;  // where the section's first serialised database starts
  } cases[] = {
      // No run of 4 exact bytes: searched whole.
      {"Body.Hit:0:*:58595a{-2}0203", compiled_format::kPatternDatabase, 0},
      // "the " .. "sample" .. "body": searched through fragments.
      {"Body.Hit:0:*:74686520{-2}73616d706c65{-3}626f6479", compiled_format::kFragmentDatabase,
       16},
      // "sample" at byte 12: the anchored patterns' database.
      {"Body.Hit:0:12:73616d{-1}6c65", compiled_format::kAnchoredDatabase, 0},
  };
  for (const auto& c : cases) {
    std::string image = Compile({{"c.ndb", std::string(c.line) + "\n"}});
    const std::uint64_t section = Field(image, 64 + 16 * c.section, 8);
    ASSERT_NE(Field(image, 64 + 16 * c.section + 8, 8), 0u) << c.line;
    const std::size_t version = section + c.serialised_at + 4;
    image[version] = static_cast<char>(image[version] ^ 0x55);
    image = Resealed(image);  // as another Vectorscan would have written it
    TempDir dir;
    dir.Write("db/x.avc", image);
    for (int run = 0; run < 2; ++run) {
      Kernel kernel;
      kernel.SetIndexCacheFolder(dir / "cache/");
      kernel.LoadDataBase(dir / "db/");
      ASSERT_TRUE(kernel.Signatures().RefusedDatabases().empty());
      EXPECT_TRUE(kernel.Signatures().Compiled()[0]->PatternsRecompiled());
      EXPECT_EQ(Verdict(kernel, dir.Write("f", kSample)), "Body.Hit") << c.line;
      if (c.section == compiled_format::kAnchoredDatabase) {
        EXPECT_EQ(Verdict(kernel, dir.Write("g", "x" + kSample)), "") << "one byte off";
      }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "cache/"), {}), 1);
  }
}

// Files of the first format (every pattern compiled whole, 23 sections) and of the second
// (patterns unmasked) still load.
TEST(CompiledDatabase, FirstFormatFilesStillLoad) {
  {
    const std::string second =
        Compile({{"a.hdb", HexDigestOf(DigestKind::kMd5, kOther) + ":38:Md5.Hit\n"},
                 {"c.ndb", "Body.Hit:0:*:58595a{-2}0203\nFrag.Hit:0:*:616e6420697473\n"}},
                2);
    ASSERT_EQ(Field(second, 8, 4), 2u);
    TempDir dir;
    dir.Write("db/x.avc", second);
    Kernel kernel;
    kernel.LoadDataBase(dir / "db/");
    ASSERT_TRUE(kernel.Signatures().RefusedDatabases().empty());
    EXPECT_EQ(Verdict(kernel, dir.Write("pattern", kSample)), "Body.Hit");
    EXPECT_EQ(Verdict(kernel, dir.Write("fragment", "x and its y")), "Frag.Hit");
  }
  std::string image = Compile({{"a.hdb", HexDigestOf(DigestKind::kMd5, kOther) + ":38:Md5.Hit\n"},
                               {"c.ndb", "Body.Hit:0:*:58595a{-2}0203\n"}},
                              2);
  ASSERT_EQ(Field(image, 64 + 16 * 23 + 8, 8), 0u);  // no fragments
  image[8] = 1;                                      // version
  image[32] = 23;                                    // section count
  std::memset(image.data() + 64 + 16 * 23, 0, 32);
  std::uint8_t digest[32];
  ComputeDigest(DigestKind::kSha256, image.data(), image.size() - 32, digest);
  image.replace(image.size() - 32, 32, reinterpret_cast<const char*>(digest), 32);
  ASSERT_EQ(VerifyCompiledDatabase(image), "");
  TempDir dir;
  dir.Write("db/x.avc", image);
  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  ASSERT_TRUE(kernel.Signatures().RefusedDatabases().empty());
  EXPECT_EQ(Verdict(kernel, dir.Write("pattern", kSample)), "Body.Hit");
  EXPECT_EQ(Verdict(kernel, dir.Write("hash", kOther)), "Md5.Hit");
}

TEST(CompiledDatabase, VerifyFindsDamageTheLoadLeavesToUse) {
  const std::string image =
      Compile({{"a.hdb", HexDigestOf(DigestKind::kMd5, kOther) + ":38:Md5.Hit\n"}});
  ASSERT_EQ(VerifyCompiledDatabase(image), "");
  // A flipped byte inside a section: the structure holds, the checksum does not.
  std::string flipped = image;
  flipped[520] = static_cast<char>(flipped[520] ^ 1);
  EXPECT_EQ(VerifyCompiledDatabase(flipped), "checksum mismatch");
}

TEST(CompiledDatabase, WriteLeavesTargetUntouchedOnFailure) {
  TempDir dir;
  const std::string target = dir.Write("out.avc", "old content");
  EXPECT_THROW(WriteCompiledDatabaseFile(platform::FileSystem::Default(), target, "not a db"),
               CompiledDbError);
  std::ifstream in(target, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Outcomes of a kernel as "unreadable", "" (clean) or the name.
std::string Outcome(Kernel& kernel, const std::string& path) {
  bool unreadable = false;
  KernelCallbacks callbacks;
  callbacks.OnReadError = [&](const std::string&, int) { unreadable = true; };
  kernel.SetKernelCallbacks(callbacks);
  const std::string name = Verdict(kernel, path);
  kernel.SetKernelCallbacks({});
  return unreadable ? "unreadable" : name;
}

// A database written over in place while mapped (cp over it, a truncation) does not end the
// process: a page that is gone reads as zeros, each file examined meanwhile is unreadable,
// never clean, and the next load takes the new file.
TEST(CompiledDatabase, RewrittenInPlaceWhileMappedMakesFilesUnreadable) {
  const std::string first =
      Compile({{"a.hdb", HexDigestOf(DigestKind::kMd5, kOther) + ":38:Md5.Hit\n"},
               {"c.ndb", "Body.Hit:0:*:58595a\n"}});
  const std::string second = Compile({{"c.ndb", "Other.Hit:0:*:58595a\n"}});
  const struct {
    const char* name;
    std::string bytes;
    const char* next;  // the next load's verdict on the sample, or its refusal
  } cases[] = {
      {"truncated", "", "too short"},
      {"rewritten", second, "Other.Hit"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteDb(dir / "db/x.avc", first);
    const std::string sample = dir.Write("files/sample", kSample);
    const std::string hashed = dir.Write("files/hashed", kOther);
    const std::string clean = dir.Write("files/clean", "nothing to find");
    Kernel kernel;
    kernel.LoadDataBase(dir / "db/");
    ASSERT_EQ(Outcome(kernel, sample), "Body.Hit") << c.name;
    {
      // Written as cp writes: the same file, cut to nothing, then filled.
      std::ofstream out(dir / "db/x.avc", std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    for (const std::string& path : {sample, hashed, clean}) {
      EXPECT_EQ(Outcome(kernel, path), "unreadable") << c.name << " " << path;
    }
    // The next load: a new process, or the same kernel reloading what changed.
    Kernel next;
    next.LoadDataBase(dir / "db/");
    EXPECT_TRUE(kernel.ReloadChangedDatabases()) << c.name;
    EXPECT_FALSE(kernel.ReloadChangedDatabases()) << c.name;
    for (Kernel* loaded : {&next, &kernel}) {
      const auto& refused = loaded->Signatures().RefusedDatabases();
      const std::string outcome = refused.empty() ? Outcome(*loaded, sample) : refused[0];
      EXPECT_NE(outcome.find(c.next), std::string::npos) << c.name << ": " << outcome;
    }
  }
}

// Loading the folders afresh takes what they hold now: a database that was not there at the
// first load, without a database that is gone, and forgets the refusals of the first load;
// what fails to load the second time is refused again.
TEST(CompiledDatabase, ReloadingTheFoldersTakesWhatTheyHoldNow) {
  TempDir dir;
  WriteDb(dir / "db/old.avc", Compile({{"c.ndb", "Old.Hit:0:*:58595a\n"}}));
  dir.Write("db/damaged.avc", "not a database");
  dir.Write("system/empty.av", "");
  const std::string sample = dir.Write("files/sample", kSample);
  const std::string hashed = dir.Write("files/hashed", kOther);
  Kernel kernel;
  kernel.LoadDataBase(dir / "db/");
  kernel.LoadDataBase(dir / "system/");
  ASSERT_EQ(Outcome(kernel, sample), "Old.Hit");
  ASSERT_EQ(kernel.Signatures().RefusedDatabases().size(), 1u);

  std::filesystem::remove(dir / "db/old.avc");
  std::filesystem::remove(dir / "db/damaged.avc");
  WriteDb(dir / "system/new.avc",
          Compile({{"a.hdb", HexDigestOf(DigestKind::kMd5, kOther) + ":38:Md5.Hit\n"}}));
  kernel.ReloadDataBases({dir / "db/", dir / "system/"});
  EXPECT_EQ(kernel.GetDataBaseSize(), 1);
  EXPECT_TRUE(kernel.Signatures().RefusedDatabases().empty());
  EXPECT_EQ(Outcome(kernel, sample), "");
  EXPECT_EQ(Outcome(kernel, hashed), "Md5.Hit");
}

// A database file matches none of its own patterns, searched through fragments or whole:
// their bytes are stored masked. A file of the unmasked format shows what is at stake.
TEST(CompiledDatabase, ADatabaseFileMatchesNoneOfItsOwnPatterns) {
  const auto sources = {
      std::pair<std::string, std::string>{"a.hdb",
                                          HexDigestOf(DigestKind::kMd5, kOther) + ":38:Md5.Hit\n"},
      {"c.ndb",
       "Short.Hit:0:*:616e6420697473\n"                 // one fragment, the whole pattern
       "Long.Hit:0:*:74686520736f6d706c6520626f6479\n"  // a fragment, confirmed around it
       "Gap.Hit:0:*:68656164{-4}3a20*7461696c\n"        // segments chained
       "Whole.Hit:0:*:58595a{-2}0203\n"}};              // no run of 4: compiled whole
  for (const std::uint32_t version : {kCompiledDbVersion, 2u}) {
    TempDir dir;
    WriteDb(dir / "db/x.avc", Compile(sources, version));
    Kernel kernel;
    kernel.LoadDataBase(dir / "db/");
    ASSERT_TRUE(kernel.Signatures().RefusedDatabases().empty());
    ASSERT_EQ(Outcome(kernel, dir.Write("files/sample", kSample)), "Short.Hit");
    ASSERT_EQ(Outcome(kernel, dir.Write("files/xyz", "XYZ\x01\x02\x03")), "Whole.Hit");
    std::filesystem::copy_file(dir / "db/x.avc", dir / "files/copy.avc");
    const std::string own = Outcome(kernel, dir / "files/copy.avc");
    if (version == kCompiledDbVersion) {
      EXPECT_EQ(own, "") << "the database matched its own pattern";
    } else {
      EXPECT_EQ(own, "Short.Hit");  // the fragment's bytes in the clear
    }
  }
}

// The whole-file check is remembered per state of the file: damage written into it later,
// even without a change of size, is found at the next load.
TEST(CompiledDatabase, DamageAfterARememberedCheckIsFoundAgain) {
  TempDir dir;
  const std::string image = Compile({{"c.ndb", "Body.Hit:0:*:58595a\n"}});
  WriteDb(dir / "db/x.avc", image);
  // A file changed within the last two seconds is not remembered (its times could stay).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    Kernel kernel;
    kernel.SetIndexCacheFolder(dir / "cache/");
    kernel.LoadDataBase(dir / "db/");
    ASSERT_TRUE(kernel.Signatures().RefusedDatabases().empty());
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "cache/verified-databases"));
  {
    std::fstream file(dir / "db/x.avc", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(Field(image, 64 + 16 * 1, 8)));
    file.put('\xff');
  }
  Kernel kernel;
  kernel.SetIndexCacheFolder(dir / "cache/");
  kernel.LoadDataBase(dir / "db/");
  const auto& refused = kernel.Signatures().RefusedDatabases();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("checksum mismatch"), std::string::npos) << refused[0];
}

}  // namespace
}  // namespace tarvenor
