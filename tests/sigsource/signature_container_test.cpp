// Container files of signature sets read from fixtures built here: the members they import,
// what they skip, and each way a damaged or forged file is refused.

#include "sigsource/signature_container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "sigsource/source_folder.h"
#include "sigsource/source_paths.h"
#include "tests/sigsource/container_builder.h"
#include "tests/support/temp_dir.h"

namespace tarvenor::sigsource {
namespace {

using testing::ArchiveMember;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Builds container files in memory, intact or damaged in one chosen way, and checks what
// ReadSignatureContainer returns or which reason its ContainerError gives. This predicate is
// handed to the reader to choose which members are imported; the others are only counted by kind.
// WithInfo and BuildContainer make the good fixtures, and the bad cases alter a member, the header
// or the finished bytes. The later tests go up a level, to listing a folder and to AddSourcePath,
// which feeds text files and packed sets into one SignatureSetBuilder.
bool ImportsTextSources(std::string_view name) {
  const std::string kind = KindOfName(name);
  return kind == ".hdb" || kind == ".hsb" || kind == ".ndb" || kind == ".fp" || kind == ".sfp" ||
         kind == ".ign2";
}

// Two members that ImportsTextSources accepts, followed by two it rejects. Tests address these by
// position, so a change of order here also means changing the indices used below.
const std::vector<ArchiveMember> kSignatureMembers = {
    {"x.hdb", "44d88612fea8a8f36de82e1278abb02f:68:Test.File\n"},
    {"x.ndb", "Test.Pattern:0:*:6162??64\n"},
    {"x.ldb", "Test.Logical;Engine:51-255,Target:0;0;6162\n"},
    {"x.cbc", "bytecode"},
};

// Gives COPYING, x.info, then the members, or COPYING, the members, then x.info with info_last.
// With kSignatureMembers, x.hdb is therefore at index 2 in the first order and at index 1 in the
// second.
std::vector<ArchiveMember> WithInfo(std::vector<ArchiveMember> members, bool md5 = false,
                                    bool info_last = false) {
  // The listing is made before anything is inserted, so it names neither itself nor COPYING. Its
  // digests are fixed here, and a member changed afterwards no longer agrees with them.
  const ArchiveMember info{"x.info", testing::InfoListing(members, md5)};
  members.insert(info_last ? members.end() : members.begin(), info);
  members.insert(members.begin(), ArchiveMember{"COPYING", "licence text\n"});
  return members;
}

struct GoodCase {
  // Used as the test's name by the instantiation below, so it must be unique and hold only
  // characters GoogleTest permits there.
  const char* label;
  ContainerKind kind;
  bool gzip;
  bool md5_listing;
  bool info_last;
};

class GoodContainer : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodContainer, ImportsTextSourcesAndCountsOtherMembersByKind) {
  const GoodCase& c = GetParam();
  const std::string file =
      testing::BuildContainer(WithInfo(kSignatureMembers, c.md5_listing, c.info_last), c.gzip);
  const ContainerContent content = ReadSignatureContainer(c.kind, file, ImportsTextSources);
  // The numbers 7, 3 and 90 and the builder's name are the fixed fields ContainerHeaderFor writes.
  // The signature count comes from the header and is not a count of the members.
  EXPECT_EQ(content.header.version, 7u);
  EXPECT_EQ(content.header.signatures, 3u);
  EXPECT_EQ(content.header.functionality_level, 90u);
  EXPECT_EQ(content.header.builder, "tester");
  EXPECT_EQ(content.compressed, c.gzip);
  ASSERT_EQ(content.members.size(), 2u);
  EXPECT_EQ(content.members[0].name, "x.hdb");
  EXPECT_EQ(content.members[0].bytes, kSignatureMembers[0].bytes);
  EXPECT_EQ(content.members[1].name, "x.ndb");
  EXPECT_EQ(content.members[1].bytes, kSignatureMembers[1].bytes);
  // COPYING has no extension and is counted under the empty kind; the .info member is counted too,
  // although the reader uses it.
  EXPECT_THAT(content.skipped,
              ElementsAre(Pair("", 1), Pair(".cbc", 1), Pair(".info", 1), Pair(".ldb", 1)));
  // All four listed members are checked against .info, including the .ldb and .cbc members that
  // are not imported; COPYING is not listed and does not count.
  EXPECT_EQ(content.verified, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GoodContainer,
    ::testing::Values(GoodCase{"CvdGzip", ContainerKind::Cvd, true, false, false},
                      GoodCase{"CldPlainTar", ContainerKind::Cld, false, false, false},
                      GoodCase{"CudGzip", ContainerKind::Cud, true, false, false},
                      GoodCase{"CudMd5Listing", ContainerKind::Cud, true, true, false},
                      GoodCase{"CudListingAfterMembers", ContainerKind::Cud, true, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SignatureContainer, WithoutInfoEveryMemberIsTakenUnverified) {
  // The plain member list goes in without WithInfo, so there is no digest to compare with and
  // verified stays 0.
  const std::string file = testing::BuildContainer(kSignatureMembers, false);
  const ContainerContent content =
      ReadSignatureContainer(ContainerKind::Cld, file, ImportsTextSources);
  EXPECT_EQ(content.members.size(), 2u);
  EXPECT_EQ(content.verified, 0);
}

// A ".cld" rewritten in place keeps its old header MD5, so only a ".cvd" is held to it.
TEST(SignatureContainer, HeaderMd5IsCheckedForCvdOnly) {
  const std::string archive = testing::BuildArchive("tar", "", WithInfo(kSignatureMembers));
  // The given field has the length and form of an MD5 but is not computed from the archive, so the
  // same bytes are accepted or refused by the container kind alone.
  const std::string file = testing::ContainerHeaderFor(archive, std::string(32, '0')) + archive;
  EXPECT_EQ(ReadSignatureContainer(ContainerKind::Cld, file, ImportsTextSources).members.size(),
            2u);
  EXPECT_THROW(ReadSignatureContainer(ContainerKind::Cvd, file, ImportsTextSources),
               ContainerError);
}

// Replaces the first occurrence only. It throws when the text is absent, so that a changed fixture
// cannot leave a bad case unaltered without notice.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from + " in the fixture");
  return text.replace(at, from.size(), to);
}

// Pads a handwritten header to the fixed 512 bytes, so that an archive appended to it begins where
// the reader expects it.
std::string Header(const std::string& text) {
  std::string header = text;
  header.resize(512, ' ');
  return header;
}

struct BadCase {
  const char* label;
  ContainerKind kind;
  // A function rather than the finished bytes, so each fixture is built when its test runs and not
  // while the table is initialised.
  std::function<std::string()> make;
  // A part of the expected message, so a file refused for some other cause fails the test.
  const char* reason;
};

std::string GoodCud() { return testing::BuildContainer(WithInfo(kSignatureMembers)); }
// Drops the 512-byte header and keeps the compressed archive, ready to be put behind another
// header.
std::string GoodArchive() { return GoodCud().substr(512); }

// Each entry breaks one thing in an otherwise readable file. Handwritten headers have "X" as their
// MD5, which is why they are read as .cud: as a .cvd they would be held to that field, and the
// fault under test might not be the one reported.
const BadCase kBadCases[] = {
    {"Empty", ContainerKind::Cud, [] { return std::string(); }, "shorter than its 512-byte header"},
    {"ShortHeader", ContainerKind::Cud, [] { return GoodCud().substr(0, 300); },
     "shorter than its 512-byte header"},
    {"WrongMagic", ContainerKind::Cud,
     [] { return Replace(GoodCud(), "ClamAV-VDB:", "ClamAV-VDX:"); }, "does not start with"},
    {"VersionNotANumber", ContainerKind::Cud,
     [] { return Header("ClamAV-VDB:time:7a:3:90:X:X:tester:1") + GoodArchive(); },
     "the version is not a number"},
    {"CountNotANumber", ContainerKind::Cud,
     [] { return Header("ClamAV-VDB:time:7::90:X:X:tester:1") + GoodArchive(); },
     "the signature count is not a number"},
    {"LevelNotANumber", ContainerKind::Cud,
     [] { return Header("ClamAV-VDB:time:7:3:-1:X:X:tester:1") + GoodArchive(); },
     "the functionality level is not a number"},
    {"SecondsNotANumber", ContainerKind::Cud,
     [] { return Header("ClamAV-VDB:time:7:3:90:X:X:tester:soon") + GoodArchive(); },
     "build time in seconds is not a number"},
    {"TooFewFields", ContainerKind::Cud,
     [] { return Header("ClamAV-VDB:time:7:3:90:X:X") + GoodArchive(); }, "7 fields"},
    {"ControlCharacter", ContainerKind::Cud,
     [] { return Header("ClamAV-VDB:time\n:7:3:90:X:X:tester:1") + GoodArchive(); },
     "control characters"},
    {"CvdWrongMd5", ContainerKind::Cvd,
     [] {
       std::string file = GoodCud();
       // Byte 600 lies 88 bytes into the archive, so the header stays intact and only the MD5 over
       // the archive changes.
       file[600] = static_cast<char>(file[600] ^ 1);
       return file;
     },
     "does not match the header's MD5"},
    {"CvdMd5NotHex", ContainerKind::Cvd,
     [] { return testing::ContainerHeaderFor(GoodArchive(), "X") + GoodArchive(); },
     "MD5 field is not 32 hexadecimal digits"},
    {"HeaderOnly", ContainerKind::Cud, [] { return GoodCud().substr(0, 512); },
     "no archive after the header"},
    {"NotATar", ContainerKind::Cud,
     [] { return Header("ClamAV-VDB:t:7:3:90:X:X:b:1") + std::string(2048, 'x'); },
     "not a readable tar archive"},
    {"TruncatedGzip", ContainerKind::Cud,
     [] {
       // Enough incompressible bytes that the cut falls inside the stream, past the first header.
       std::string noise;
       // Unsigned arithmetic wraps, so this generator is well defined and gives the same bytes on
       // each run.
       for (unsigned x = 1; noise.size() < 400000;)
         noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
       const std::string file = testing::BuildContainer({{"a.hdb", "x"}, {"noise.hdb", noise}});
       // Half of the file still contains the small first member, so reading starts well and fails
       // later, inside noise.hdb.
       return file.substr(0, file.size() / 2);
     },
     "damaged archive"},
    {"TruncatedTar", ContainerKind::Cld,
     [] {
       const std::string file =
           testing::BuildContainer(WithInfo({{"big.hdb", std::string(5000, 'a')}}), false);
       // After the 512-byte header, 2048 bytes hold COPYING and x.info, each with one tar header
       // block and one data block. The last 1024 hold the header of big.hdb and 512 of its 5000
       // bytes.
       return file.substr(0, 512 + 2048 + 1024);
     },
     "damaged archive"},
    {"InfoDigestWrong", ContainerKind::Cud,
     [] {
       auto members = WithInfo(kSignatureMembers);
       // x.cbc is last because x.info was put in front. With the size unchanged, only the digest
       // can reveal the change.
       members.back().bytes = "bytecodf";  // x.cbc altered after listing, same size
       return testing::BuildContainer(members);
     },
     "x.cbc does not match the digest"},
    {"InfoSizeWrong", ContainerKind::Cud,
     [] {
       auto members = WithInfo(kSignatureMembers);
       // The longer text disagrees with the listed size, and the expected message is the one about
       // size, not the one about the digest.
       members[2].bytes += "extra line\n";  // x.hdb
       return testing::BuildContainer(members);
     },
     "x.hdb has"},
    {"InfoDigestWrongBeforeListing", ContainerKind::Cud,
     [] {
       auto members = WithInfo(kSignatureMembers, false, true);
       // The first digit of the hash changes from 4 to f, which keeps the size. As the listing
       // comes last, the reader must still hold x.hdb to it after having read the member.
       members[1].bytes[0] = 'f';  // x.hdb, read before the listing
       return testing::BuildContainer(members);
     },
     "x.hdb does not match the digest"},
    {"ListedMemberMissing", ContainerKind::Cud,
     [] {
       auto members = WithInfo(kSignatureMembers);
       // Removes x.cbc, whose line stays in the listing.
       members.pop_back();
       return testing::BuildContainer(members);
     },
     "x.cbc is listed in .info but missing"},
    {"InfoLineMalformed", ContainerKind::Cud,
     [] {
       auto members = WithInfo(kSignatureMembers);
       members[1].bytes += "x.ndb:12\n";
       return testing::BuildContainer(members);
     },
     ".info line 6"},
    {"MemberTwice", ContainerKind::Cud,
     [] {
       auto members = kSignatureMembers;
       // There is no .info here, so the repeated name has to be noticed from the members
       // themselves.
       members.push_back(members[0]);
       return testing::BuildContainer(members);
     },
     "x.hdb appears twice"},
};

class BadContainer : public ::testing::TestWithParam<BadCase> {};

// Only ContainerError is handled; another exception type would leave the test body and be reported
// as a failure.
TEST_P(BadContainer, IsRefusedSayingWhy) {
  const std::string file = GetParam().make();
  try {
    ReadSignatureContainer(GetParam().kind, file, ImportsTextSources);
    FAIL() << "accepted";
  } catch (const ContainerError& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam().reason));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadContainer, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SignatureContainer, UnpackedSizeIsBounded) {
  // The repeated letter compresses to a small file, so it is the unpacked size that meets the
  // limit. The limit is inclusive: 100000 bytes pass at 100000 and are refused at 99999.
  const std::string file = testing::BuildContainer({{"big.hdb", std::string(100000, 'a')}});
  EXPECT_NO_THROW(ReadSignatureContainer(ContainerKind::Cud, file, ImportsTextSources, 100000));
  try {
    ReadSignatureContainer(ContainerKind::Cud, file, ImportsTextSources, 99999);
    FAIL() << "accepted";
  } catch (const ContainerError& error) {
    EXPECT_THAT(error.what(), HasSubstr("more than 99999 bytes"));
  }
}

TEST(SignatureContainer, KindsByExtensionInAnyCase) {
  EXPECT_EQ(ContainerKindOf("/var/lib/clamav/main.CVD"), ContainerKind::Cvd);
  EXPECT_EQ(ContainerKindOf("daily.cld"), ContainerKind::Cld);
  EXPECT_EQ(ContainerKindOf("my.set/x.cud"), ContainerKind::Cud);
  // The extension is taken from the last path component, so a dot in a folder's name gives no
  // kind.
  EXPECT_EQ(ContainerKindOf("my.cvd/x"), std::nullopt);
  EXPECT_EQ(KindOfName("a.b/COPYING"), "");
  EXPECT_EQ(KindOfName("x.IGN2"), ".ign2");
}

// The build time a header gives: the seconds field when there is one, else the text read in
// its zone; a text of another form is an unknown time (0), and the header is still taken.
TEST(SignatureContainer, BuildTimeFromSecondsFieldElseFromText) {
  struct Case {
    const char* text;
    const char* seconds;
    std::int64_t expected;
  };
  // The first row's seconds differ from the time its text stands for, 1797415200, which shows that
  // the field wins. The next three rows name the same moment in different zones: 12-30 at +0230
  // and 07-30 at -0230 are both 10-00 UTC. The 29 February rows tell a leap year from a common
  // one.
  const Case cases[] = {
      {"16 Dec 2026 10-00 +0000", "1797400000", 1797400000},
      {"16 Dec 2026 10-00 +0000", "", 1797415200},
      {"16 Dec 2026 12-30 +0230", "", 1797415200},
      {"16 Dec 2026 07-30 -0230", "", 1797415200},
      {"29 Feb 2028 00-00 +0000", "", 1835395200},
      {"29 Feb 2027 00-00 +0000", "", 0},
      {"16 Dez 2026 10-00 +0000", "", 0},
      {"16 Dec 2026 24-00 +0000", "", 0},
      {"2026-12-16 10-00 +0000", "", 0},
      {"16 Dec 2026 10-00", "", 0},
      {"16 Dec 2026 10-00 0000", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.seconds);
    // BuildContainer computes the archive's MD5, so the .cvd check passes with each of these
    // times.
    const std::string file = testing::BuildContainer(WithInfo(kSignatureMembers, false, false),
                                                     true, {c.text, c.seconds});
    // Reading must not throw even for the rows expecting 0, since an unreadable time is no reason
    // to refuse the container.
    EXPECT_EQ(
        ReadSignatureContainer(ContainerKind::Cvd, file, ImportsTextSources).header.build_seconds,
        c.expected);
  }
}

// The files are written out of order to show the sorting. Only the folder's own files are
// considered: sub/c.hdb is neither taken nor counted as skipped.
TEST(SourceFolder, TakesAcceptedFilesSortedAndCountsTheRest) {
  testing::TempDir dir;
  for (const char* name :
       {"daily.cld", "b.hdb", "a.ndb", "main.cvd", "freshclam.dat", "x.ldb", "sub/c.hdb"})
    dir.Write(name, "x");
  // Joins the two groups a folder may supply, single text sources and packed containers.
  const auto accept = [](std::string_view name) {
    return ImportsTextSources(name) || ContainerKindOf(name).has_value();
  };
  FolderSources sources;
  ASSERT_TRUE(ListSourceFolder(platform::FileSystem::Default(), dir.path(), accept, sources));
  EXPECT_THAT(sources.files,
              ElementsAre(dir / "a.ndb", dir / "b.hdb", dir / "daily.cld", dir / "main.cvd"));
  EXPECT_THAT(sources.skipped, ElementsAre(Pair(".dat", 1), Pair(".ldb", 1)));
  FolderSources none;
  // A folder that does not exist is reported by the return value, not by an exception.
  EXPECT_FALSE(ListSourceFolder(platform::FileSystem::Default(), dir / "missing", accept, none));
}

}  // namespace
}  // namespace tarvenor::sigsource

namespace tarvenor::sigsource {
namespace {

// The folder's outcome has one nested outcome per file taken, in name order: a.hdb with a single
// report, then b.cud with one report for each imported member.
TEST(SourcePaths, FolderTakesTextSourcesAndPackedSetsInNameOrder) {
  testing::TempDir dir;
  dir.Write("set/b.cud", testing::BuildContainer(WithInfo(kSignatureMembers)));
  dir.Write("set/a.hdb", "0123456789abcdef0123456789abcdef:5:Text.File\n");
  dir.Write("set/c.ldb", "ignored\n");
  dir.Write("set/sub/d.hdb", "not read\n");
  SignatureSetBuilder builder;
  const SourceOutcome folder = AddSourcePath(builder, platform::FileSystem::Default(), dir / "set");
  ASSERT_EQ(folder.files.size(), 2u);
  EXPECT_EQ(folder.files[0].source, dir / "set/a.hdb");
  EXPECT_EQ(folder.files[0].reports.at(0).records, 1u);
  const SourceOutcome& packed = folder.files[1];
  EXPECT_EQ(packed.header->version, 7u);
  EXPECT_EQ(packed.verified, 4);
  ASSERT_EQ(packed.reports.size(), 2u);
  // A member is named as if the container were a folder, with its name appended to the container's
  // path.
  EXPECT_EQ(packed.reports[0].source, dir / "set/b.cud/x.hdb");
  EXPECT_EQ(packed.reports[1].source, dir / "set/b.cud/x.ndb");
  EXPECT_THAT(packed.skipped,
              ElementsAre(Pair("", 1), Pair(".cbc", 1), Pair(".info", 1), Pair(".ldb", 1)));
  // The folder counts only its own c.ldb here; members skipped inside b.cud stay in the nested
  // outcome above.
  EXPECT_THAT(folder.skipped, ElementsAre(Pair(".ldb", 1)));
  // One record from a.hdb plus one each from x.hdb and x.ndb in the container.
  EXPECT_EQ(builder.RecordCount(), 3u);
}

TEST(SourcePaths, DamagedSetsAndMalformedMembersNameTheirSource) {
  testing::TempDir dir;
  // 700 bytes leave the whole header and 188 bytes of the archive. The MD5 mismatch must be
  // reported rather than the broken compression.
  const std::string damaged = dir.Write("damaged.cvd", GoodCud().substr(0, 700));
  auto members = kSignatureMembers;
  members[0].bytes += "not a hash line\n";
  const std::string malformed = dir.Write("malformed.cud", testing::BuildContainer(members));
  const std::string unknown = dir.Write("x.ldb", "x");
  SignatureSetBuilder builder;
  auto& fs = platform::FileSystem::Default();
  const auto message = [&](const std::string& path) -> std::string {
    try {
      AddSourcePath(builder, fs, path);
    } catch (const std::exception& error) {
      return error.what();
    }
    // Returned when nothing is thrown; it matches none of the expected messages, so a source taken
    // by mistake fails its check.
    return "accepted";
  };
  EXPECT_EQ(message(damaged), damaged + ": the archive does not match the header's MD5");
  EXPECT_THAT(message(malformed), HasSubstr(malformed + "/x.hdb:2:"));
  EXPECT_THAT(message(unknown), HasSubstr(unknown + ": unknown source kind"));
  EXPECT_THAT(message(dir / "missing.hdb"), HasSubstr(dir / "missing.hdb: "));
}

// A line source large enough to be read in parts on several threads gives the records in
// their order, one report with every count, and the right line number for a fault far in.
TEST(SourcePaths, LargeSourceReadInPartsKeepsOrderCountsAndLineNumbers) {
  constexpr int kLines = 760000;  // about 38 MiB: more than one part
  std::string text;
  text.reserve(std::size_t{kLines} * 90);
  char line[128];
  for (int i = 0; i < kLines; ++i) {
    // Each thousandth line is a comment: 760 of the 760000 lines, leaving 759240 records.
    if (i % 1000 == 999) {
      text += "# a comment line\n";
      continue;
    }
    // The line's index is written as both digest and name, so a record out of place can be
    // recognised.
    std::snprintf(line, sizeof line, "%032x:%d:Large.%d\n", i, 100 + i % 7, i);
    text += line;
  }
  testing::TempDir dir;
  const std::string good = dir.Write("set/big.hdb", text);
  SignatureSetBuilder builder;
  const SourceOutcome outcome = AddSourcePath(builder, platform::FileSystem::Default(), good);
  ASSERT_EQ(outcome.reports.size(), 1u);
  EXPECT_EQ(outcome.reports[0].source, good);
  EXPECT_EQ(outcome.reports[0].records, std::size_t{kLines - kLines / 1000});
  const SignatureSet set = builder.Finish();
  ASSERT_EQ(set.names.size(), std::size_t{kLines - kLines / 1000});
  // Takes samples 997 records apart, a step that falls on changing positions within the blocks of
  // 999 records.
  for (std::size_t r = 0; r < set.names.size(); r += 997) {
    // Each 999 records are followed by one comment line: record 998 is from line index 998, but
    // record 999 is from 1000.
    const std::size_t line_index = r + r / 999;  // the comment lines hold no record
    EXPECT_EQ(set.names[r], "Large." + std::to_string(line_index));
    EXPECT_EQ(set.hashes[r].record, r);
  }

  // A bad line in the last part is named by its line in the whole source.
  const int bad_line = kLines - 5;
  std::size_t at = 0;
  for (int i = 1; i < bad_line; ++i) at = text.find('\n', at) + 1;
  // The newline is kept, so the number of lines before and after the fault does not change.
  text.replace(at, text.find('\n', at) - at, "not a hash line");
  const std::string bad = dir.Write("set/bad.hdb", text);
  SignatureSetBuilder other;
  try {
    AddSourcePath(other, platform::FileSystem::Default(), bad);
    ADD_FAILURE() << "a malformed line was accepted";
  } catch (const MalformedSourceError& error) {
    // The number must count from the start of the file; one counted from the start of a part would
    // not match.
    EXPECT_THAT(error.what(), HasSubstr(bad + ":" + std::to_string(bad_line) + ": "));
  }
}

}  // namespace
}  // namespace tarvenor::sigsource
