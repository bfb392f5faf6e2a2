// The source parsers: each kind of line, skips counted by reason, malformed lines naming the
// source and line, the ignore list and the ".av" records.
#include "sigsource/signature_sources.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/match/signature_db.h"

namespace tarvenor::sigsource {
namespace {

// Feeds small signature texts held in memory to AddSource and compares the finished SignatureSet
// and the SourceReport with what the text should give. The ending of the file name, in upper or
// lower case, picks the parser, so a test varies the name as well as the text. Parse serves tests
// with one source; the others drive a SignatureSetBuilder themselves, because they combine sources
// before Finish or look at the builder after a throw. Skip reasons are compared as exact map keys
// and error messages as prefixes, so rewording either in the parsers breaks these tests.
const char kMd5[] = "0123456789abcdef0123456789ABCDEF";
const char kSha1[] = "00112233445566778899aabbccddeeff00112233";
const char kSha256[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A new builder per call makes record numbers start at 0. A MalformedSourceError passes through to
// the caller.
SignatureSet Parse(const std::string& file, const std::string& text, SourceReport& report) {
  SignatureSetBuilder builder;
  AddSource(builder, file, text, report);
  return builder.Finish();
}

TEST(SignatureSources, HashKindsBySourceAndLength) {
  SourceReport report;
  // The first line ends in CR LF: a CR left on it would show up in the name "Md5.A". The third
  // carries levels 51 to 255, which include 216.
  const std::string text = std::string(kMd5) + ":10:Md5.A\r\n" + kSha1 + ":*:Sha1.B\n# note\n\n" +
                           kSha256 + ":20:Sha256.C:51:255\n";
  const SignatureSet set = Parse("x.hsb", text, report);
  ASSERT_EQ(set.hashes.size(), 3u);
  EXPECT_EQ(set.names, (std::vector<std::string>{"Md5.A", "Sha1.B", "Sha256.C"}));
  EXPECT_EQ(set.hashes[0].kind, HashKind::kMd5);
  EXPECT_EQ(set.hashes[0].size, 10u);
  // The last two digits of kMd5 are the upper-case "EF", so this also proves that both letter
  // cases decode.
  EXPECT_EQ(set.hashes[0].digest[15], 0xEF);
  EXPECT_EQ(set.hashes[1].kind, HashKind::kSha1);
  EXPECT_EQ(set.hashes[1].size, kAnySize);
  EXPECT_EQ(set.hashes[2].kind, HashKind::kSha256);
  // record is the index into names: Sha256.C is names[2], as the comment and the blank line take
  // no number.
  EXPECT_EQ(set.hashes[2].record, 2u);
  EXPECT_EQ(report.records, 3u);
  EXPECT_EQ(report.source, "x.hsb");
}

TEST(SignatureSources, AllowListsAndPatterns) {
  SourceReport fp;
  SignatureSet set = Parse("a.sfp", std::string(kSha256) + ":*:Clean\n" + kMd5 + ":3:Clean2\n", fp);
  EXPECT_EQ(set.allowed.size(), 2u);
  // Allow-list entries leave names empty, so they take no record number.
  EXPECT_TRUE(set.names.empty());
  EXPECT_EQ(fp.allowed, 2u);

  SourceReport ndb;
  // Nine lines: A, C and E load, and the other six are skipped, each for a different reason.
  set = Parse("b.NDB",
              "Pat.A:0:*:4142??43\n"
              "Pat.B:3:*:41424344\n"
              "Pat.C:1:EP+10,4:41424344\n"
              "Pat.D:00:*:41!(42|43)44\n"
              "Pat.E:0:*:41(42|43)44:51:255\n"
              "Pat.F:0:VI:41424344\n"
              "Pat.G:6:S2+0:41*44\n"
              "Pat.H:9:EOF-0x10:41424344\n"
              "Pat.I:0:EP+0:41424344\n",
              ndb);
  ASSERT_EQ(set.patterns.size(), 3u);
  EXPECT_EQ(set.patterns[0].body, "4142??43");
  EXPECT_EQ(set.names, (std::vector<std::string>{"Pat.A", "Pat.C", "Pat.E"}));
  EXPECT_EQ(set.patterns[1].target, PatternTarget::kPe);
  // "EP+10,4" is offset 10 with shift 4; the initializer takes the shift before the offset.
  EXPECT_EQ(set.patterns[1].anchor,
            (PatternAnchor{PatternAnchor::kEntry, 0, 4, 10}));
  EXPECT_FALSE(set.patterns[2].Anchored());
  // at() throws when a reason is absent, so a reworded reason fails here instead of reading as 0.
  EXPECT_EQ(ndb.skipped.at("target other than 0 (any file), 1 (PE), 6 (ELF) or 9 (Mach-O)"), 1u);
  EXPECT_EQ(ndb.skipped.at("offset form other than *, n, EOF-n, EP+-n, Sx+n, SEx, SL+n"), 1u);
  // Pat.G: the "*" inside its body leaves no upper bound on the match width.
  EXPECT_EQ(ndb.skipped.at("anchored pattern without a bounded width"), 1u);
  // Pat.H: "EOF-" is a known form, but "0x10" is not accepted as its number. The line is skipped,
  // not malformed.
  EXPECT_EQ(ndb.skipped.at("bad offset"), 1u);
  EXPECT_EQ(ndb.skipped.at("negated alternatives"), 1u);
  EXPECT_EQ(ndb.skipped.at("offset EP, Sx, SEx or SL with target 0 (any file)"), 1u);
  EXPECT_EQ(ndb.SkippedTotal(), 6u);
}

TEST(SignatureSources, MalformedLinesNameSourceAndLine) {
  const struct {
    const char* file;
    std::string text;
    const char* message;
  } cases[] = {
      {"m.hdb", std::string(kSha1) + ":1:X\n", "m.hdb:1: bad MD5"},
      {"m.hsb", "# c\n" + std::string(kMd5) + "0:1:X\n", "m.hsb:2: bad hash"},
      {"m.hdb", std::string(kMd5) + ":-1:X\n", "m.hdb:1: bad size"},
      {"m.hdb", std::string(kMd5) + ":1:\n", "m.hdb:1: empty name"},
      {"m.hdb", std::string(kMd5) + ":1\n", "m.hdb:1: wrong field count"},
      {"m.fp", std::string(kMd5) + ":1:X:level\n", "m.fp:1: wrong field count"},
      {"m.ndb", "A:0:*:414z\n", "m.ndb:1: bad hex byte"},
      {"m.ndb", "A:x:*:4142\n", "m.ndb:1: bad target"},
      {"m.ndb", "A:0:*\n", "m.ndb:1: wrong field count"},
      {"m.ign2", ":abc\n", "m.ign2:1: empty name"},
  };
  for (const auto& c : cases) {
    SignatureSetBuilder builder;
    SourceReport report;
    try {
      AddSource(builder, c.file, c.text, report);
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const MalformedSourceError& error) {
      // rfind from position 0 can match just at the start, so the message may go on after the
      // expected part.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

TEST(SignatureSources, IgnoreListDropsNamesFromEverySource) {
  SignatureSetBuilder builder;
  SourceReport r1, r2, r3;
  AddSource(builder, "a.hdb", std::string(kMd5) + ":1:Keep.A\n" + kMd5 + ":2:Drop.B\n", r1);
  AddSource(builder, "b.ndb", "Drop.C:0:*:41424344\nKeep.D:0:*:45464748\n", r2);
  // The list comes last yet drops names added before it, since dropping happens in Finish. The
  // text after the colon is not part of the name.
  AddSource(builder, "x.ign2", "Drop.B\nDrop.C:0123\n", r3);
  EXPECT_EQ(r3.ignore_names, 2u);
  std::size_t dropped = 0;
  const SignatureSet set = builder.Finish(&dropped);
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(set.names, (std::vector<std::string>{"Keep.A", "Keep.D"}));
  ASSERT_EQ(set.hashes.size(), 1u);
  EXPECT_EQ(set.hashes[0].record, 0u);
  ASSERT_EQ(set.patterns.size(), 1u);
  // Keep.D was record 3 (Keep.A 0, Drop.B 1, Drop.C 2) and becomes 1 once the two dropped names
  // are gone.
  EXPECT_EQ(set.patterns[0].record, 1u);
}

// The trailing engine levels against ours (216): a line loads when least <= 216 <= greatest.
TEST(SignatureSources, LinesForOtherFunctionalityLevelsAreSkipped) {
  const std::string newer = "functionality level: needs a newer engine than level 216";
  const std::string older = "functionality level: for older engines than level 216 only";
  // A single level is the least one. The 20-digit number exceeds 64 bits: as least it means too
  // new, as greatest it sets no limit in practice.
  const struct {
    const char* levels;
    const std::string* reason;  // nullptr: imported
  } cases[] = {
      {"", nullptr},          {":1", nullptr},         {":216", nullptr},
      {":217", &newer},       {":1:215", &older},      {":1:216", nullptr},
      {":216:216", nullptr},  {":1:217", nullptr},     {":217:300", &newer},
      {":99999999999999999999", &newer},               {":1:99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    for (const std::string file : {"x.hdb", "x.hsb", "x.ndb", "x.fp"}) {
      const std::string line = file == "x.ndb" ? "Pat.A:0:*:41424344" : std::string(kMd5) + ":4:A";
      SourceReport report;
      const SignatureSet set = Parse(file, line + c.levels + "\n", report);
      // The file kind decides which of the three lists receives the line, so the sum covers them
      // all.
      const std::size_t added = set.hashes.size() + set.patterns.size() + set.allowed.size();
      if (c.reason == nullptr) {
        EXPECT_EQ(added, 1u) << file << c.levels;
        EXPECT_EQ(report.SkippedTotal(), 0u) << file << c.levels;
      } else {
        EXPECT_EQ(added, 0u) << file << c.levels;
        EXPECT_EQ(report.skipped[*c.reason], 1u) << file << c.levels;
      }
    }
  }
  // Skipped before its body is read: syntax of a newer engine fails nothing.
  SourceReport report;
  // The least level here is 300; "42" still belongs to the body.
  Parse("n.ndb", "New.A:0:*:41{future}42:300\n", report);
  EXPECT_EQ(report.skipped[newer], 1u);
}

// The unwanted kinds read as their shared kinds, and their records stay marked through the
// ignore list, appends and parts.
TEST(SignatureSources, UnwantedKindsAreMarked) {
  SignatureSetBuilder builder;
  SourceReport r1, r2, r3, r4, r5;
  AddSource(builder, "a.hdb", std::string(kMd5) + ":1:Mal.A\n", r1);
  AddSource(builder, "b.HDU", std::string(kMd5) + ":2:Pua.B\n" + kMd5 + ":3:Pua.Drop\n", r2);
  AddSource(builder, "c.ndu", "Pua.C:0:*:41424344\nPua.Old:0:*:45464748:1:20\n", r3);
  SignatureSetBuilder more;
  AddSource(more, "d.hsu", std::string(kSha256) + ":*:Pua.D:73\n", r4);
  AddSourceLines(more, "e.ndb", "Mal.E:0:*:45464748\n", 0, r5);
  // Records of the appended builder are renumbered behind those already present: Pua.D goes from 0
  // to 4, Mal.E from 1 to 5.
  builder.Append(std::move(more));
  SourceReport ign;
  AddSource(builder, "x.ign2", "Pua.Drop\n", ign);
  const SignatureSet set = builder.Finish();
  EXPECT_EQ(set.names, (std::vector<std::string>{"Mal.A", "Pua.B", "Pua.C", "Pua.D", "Mal.E"}));
  // Before the drop the marks are 1, 2, 3 and 4. Removing Pua.Drop (2) moves Pua.C to 2 and Pua.D
  // to 3. Pua.Old never got a number, as its greatest level is 20.
  EXPECT_EQ(set.unwanted_records, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(r3.records, 1u);
  EXPECT_EQ(r3.SkippedTotal(), 1u);
  EXPECT_TRUE(IsLineSource("p.hsu"));
  EXPECT_TRUE(IsTextSource("p.NDU"));

  // Records added before a malformed line stay, marked.
  SignatureSetBuilder broken;
  SourceReport r6;
  // The marking must hold even when AddSource is left by an exception, or Pua.F would finish as an
  // ordinary record.
  EXPECT_THROW(AddSource(broken, "f.hdu", std::string(kMd5) + ":1:Pua.F\nbad\n", r6),
               MalformedSourceError);
  EXPECT_EQ(broken.Finish().unwanted_records, (std::vector<std::uint32_t>{0}));
}

TEST(SignatureSources, AvRecordsAndOtherKinds) {
  std::string av;
  auto add = [&](const TSignatureRecord& r) {
    // The records are binary and laid end to end, so the length is passed explicitly; a zero byte
    // would otherwise end the copy.
    av.append(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes);
  };
  add(TSignatureRecord::Make("Fp.A", kSigKindFingerprint, std::string(kMd5) + ":68"));
  add(TSignatureRecord::Make("Hex.B", kSigKindHexPattern, "4A4b4"));
  // An unusable record is skipped and counted, unlike a malformed text line, which throws.
  add(TSignatureRecord::Make("Bad.C", kSigKindFingerprint, "nothing"));
  add(TSignatureRecord::Make("Kind.D", 7, "x"));
  SourceReport report;
  const SignatureSet set = Parse("db.AV", av, report);
  EXPECT_EQ(set.names, (std::vector<std::string>{"Fp.A", "Hex.B"}));
  ASSERT_EQ(set.patterns.size(), 1u);
  EXPECT_EQ(set.patterns[0].body, "4a4b");  // the odd last digit dropped, as the search does
  EXPECT_EQ(set.hashes[0].size, 68u);
  EXPECT_EQ(report.SkippedTotal(), 2u);

  SourceReport other;
  // An unsupported kind counts as one skip for the whole source, and its content raises no error.
  Parse("main.ldb", "anything", other);
  EXPECT_EQ(other.skipped.at("kind .ldb not carried"), 1u);
  EXPECT_FALSE(IsTextSource("daily.info"));
  EXPECT_TRUE(IsTextSource("daily.HDB"));
}

}  // namespace
}  // namespace tarvenor::sigsource
