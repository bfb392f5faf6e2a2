// Anchored body signatures: a target (PE, ELF, Mach-O) and an offset (n, n,shift, EOF-n, EP+-n,
// Sx+n, SEx, SL+n) decide where a pattern may start. Held here against executables written
// byte by byte with markers at known places, each case one database of one pattern: the same
// answer whether the file is read whole or fed in pieces of any size, near misses (one byte
// off, a window one past, a missing section) and damaged headers finding nothing.
#include "kernel/match/anchored_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/match/compiled_db.h"
#include "kernel/match/pattern_anchor.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"
#include "platform/file_system.h"
#include "sigsource/compiled_db_writer.h"
#include "tests/kernel/executable_builders.h"
#include "tests/support/held_bytes.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::PutNumber;

TEST(PatternAnchor, OffsetFormsReadAndWriteBack) {
  const struct {
    const char* text;
    PatternAnchor anchor;
  } cases[] = {
      {"*", {}},
      {"120", {PatternAnchor::kAbsolute, 0, 0, 120}},
      {"120,7", {PatternAnchor::kAbsolute, 0, 7, 120}},
      {"EOF-16", {PatternAnchor::kFromEnd, 0, 0, 16}},
      {"EP+0", {PatternAnchor::kEntry, 0, 0, 0}},
      {"EP-4,2", {PatternAnchor::kEntry, 0, 2, -4}},
      {"S2+16", {PatternAnchor::kSectionStart, 2, 0, 16}},
      {"SE1", {PatternAnchor::kInSection, 1, 0, 0}},
      {"SL+8,3", {PatternAnchor::kLastSection, 0, 3, 8}},
  };
  for (const auto& c : cases) {
    std::string reason;
    const auto anchor = ParseAnchor(c.text, reason);
    ASSERT_TRUE(anchor) << c.text << ": " << reason;
    EXPECT_EQ(*anchor, c.anchor) << c.text;
    EXPECT_EQ(AnchorText(*anchor), c.text);
  }
  for (const char* bad : {"VI", "$1$", "EP+x", "S+1", "Sx+1", "12,", "EOF-4294967296", "-1"}) {
    std::string reason;
    EXPECT_FALSE(ParseAnchor(bad, reason)) << bad;
    EXPECT_FALSE(reason.empty()) << bad;
  }
}

// Every start the pattern reaches the end from, also those right of the leftmost one.
TEST(AnchoredSearch, StartsEndingAtFindsEveryStartOfAVariablePattern) {
  const struct {
    const char* body;
    std::string bytes;
    std::vector<std::uint64_t> starts;  // of an occurrence ending at the end of bytes
  } cases[] = {
      {"4d41{0-2}524b", "xMAMARK", {1, 3}},
      {"4d41{0-2}524b", "xMAMAxRK", {3}},
      {"(4d|4d41)??4b", "MAAK", {0}},
      {"(41|4142)43", "xABC", {1}},
      {"41{1}(42|4243)", "AxBC", {0}},
      {"41{2-3}42", "AAAAB", {0, 1}},
      {"41??42", "AAC", {}},
  };
  for (const auto& c : cases) {
    const BodyTranslation t = TranslateBodySignature(c.body);
    ASSERT_EQ(t.status, BodyTranslation::kOk) << c.body;
    const auto width = AnchoredWidth(t.tokens);
    ASSERT_TRUE(width) << c.body;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    // Half the bytes as history, half as the piece: the window joins them.
    const std::size_t half = c.bytes.size() / 2;
    const StreamWindow window{bytes, half, 0, bytes + half, c.bytes.size() - half};
    EXPECT_EQ(StartsEndingAt(t.tokens, width->most, c.bytes.size(), window), c.starts) << c.body;
  }
  EXPECT_FALSE(AnchoredWidth(TranslateBodySignature("41*42").tokens));
  EXPECT_FALSE(AnchoredWidth(TranslateBodySignature("41{60000}42{10000}43").tokens));
}

void Plant(std::string& file, std::size_t at, const std::string& marker) {
  file.replace(at, marker.size(), marker);
}

std::string Hex(const std::string& text) { return BodyOfBytes(text); }

// The files of the cases, each with its markers.
std::string Pe(bool pe32_plus) {
  // ".text" 0x200..0x400 (the entry point at 0x210), ".idata" 0x400..0x600.
  std::string pe = testing::BuildPe(pe32_plus).bytes;
  Plant(pe, 0x210, "\xc3MARK-EP");
  Plant(pe, 0x240, "MARK-S0+");
  Plant(pe, 0x260, "MARK-VAR");
  Plant(pe, 0x280, "MAMARK-W");
  Plant(pe, 0x330, "MARK-SHF");
  Plant(pe, 0x560, "MARK-SE1");
  Plant(pe, 0x5a0, "MARK-SL+");
  Plant(pe, 0x5f0, "MARK-EOF");
  return pe;
}

// ELF 64: ".text" (section 1) 0x100..0x120, the entry point at 0x108. With `far`, 256 KiB of
// padding go before the section headers, which then lie past every byte a scan keeps of the
// file's start.
std::string Elf(bool far) {
  testing::ElfImage image = testing::BuildElf(true, false);
  std::string elf = image.bytes;
  Plant(elf, 0x100, "ELFS1+00");
  Plant(elf, 0x108, "ELFENTRY");
  if (far) {
    const std::string headers = elf.substr(0x140);
    elf.resize(0x140);
    elf.append(256 * 1024, '\x01');
    const std::size_t shoff = elf.size();
    elf += headers;
    PutNumber(elf, image.shoff_at, shoff, 8, false);
  }
  return elf;
}

// Mach-O 64: "__text" 0x300..0x340 (the entry point at 0x310), "__cstring" 0x340..0x360.
std::string MachO() {
  std::string macho = testing::BuildMachO(true, false, false).bytes;
  Plant(macho, 0x310, "MACENTRY");
  Plant(macho, 0x340, "MACS1+00");
  return macho;
}

class AnchoredIndex {
 public:
  // unwanted: the pattern names a potentially unwanted program (from a ".ndu" source).
  AnchoredIndex(PatternTarget target, const std::string& offset, const std::string& body,
                bool unwanted = false) {
    SignatureSet set;
    set.names.push_back("Hit");
    if (unwanted) set.unwanted_records.push_back(0);
    std::string reason;
    const auto anchor = ParseAnchor(offset, reason);
    EXPECT_TRUE(anchor) << offset;
    set.patterns.push_back({body, 0, target, anchor.value_or(PatternAnchor{})});
    std::string image = SerializeCompiledDatabase(set, nullptr, nullptr);
    table_.AppendCompiled(CompiledDatabase::FromBytes(
        platform::FileSystem::Default(), std::make_unique<testing::HeldBytes>(std::move(image)),
        "anchored.avc", ""));
    index_.Build(table_);
  }
  void SetDetectUnwanted(bool on) { index_.SetDetectUnwanted(on); }

  std::int32_t Whole(const std::string& file) {
    const std::string path = dir_.Write("file", file);
    std::error_code error;
    auto& fs = platform::FileSystem::Default();
    const auto opened = fs.OpenForExamination(path, error);
    EXPECT_TRUE(opened) << error.message();
    return opened ? index_.FirstMatch(*opened) : kExaminationFailed;
  }

  std::int32_t Pieces(const std::string& file, std::size_t piece) {
    SignatureIndex::MemberScan scan(index_);
    for (std::size_t at = 0; at < file.size(); at += piece) {
      EXPECT_TRUE(scan.Feed(file.data() + at, std::min(piece, file.size() - at)));
    }
    return scan.Finish();
  }

 private:
  testing::TempDir dir_;
  SignatureTable table_;
  SignatureIndex index_;
};

struct Case {
  const char* file;
  PatternTarget target;
  const char* offset;
  std::string body;
  bool found;
};

std::string FileOf(const std::string& name) {
  static const std::map<std::string, std::function<std::string()>> files = {
      {"pe32", [] { return Pe(false); }},
      {"pe64", [] { return Pe(true); }},
      {"elf", [] { return Elf(false); }},
      {"elf-far", [] { return Elf(true); }},
      {"macho", [] { return MachO(); }},
      {"text", [] { return "MARK-ABS" + std::string(600, 'x') + "MARK-EOF"; }},
      // Damaged headers: 0xffff sections; a section table that runs past the end; the entry
      // point outside every section; ELF section headers past the end.
      {"pe-many-sections",
       [] {
         std::string pe = Pe(false);
         PutNumber(pe, 0x46, 0xffff, 2, false);
         return pe;
       }},
      {"pe-table-past-end",
       [] {
         std::string pe = Pe(false);
         PutNumber(pe, 0x46, 40, 2, false);
         return pe;
       }},
      {"pe-entry-outside",
       [] {
         std::string pe = Pe(false);
         PutNumber(pe, testing::kPeOptionalAt + 16, 0x9000, 4, false);
         return pe;
       }},
      {"elf-headers-past-end",
       [] {
         testing::ElfImage image = testing::BuildElf(true, false);
         std::string elf = Elf(false);
         PutNumber(elf, image.shoff_at, 0x7fffffff, 8, false);
         return elf;
       }},
  };
  return files.at(name)();
}

TEST(AnchoredSearch, EveryTargetAndOffsetFormWholeAndInPieces) {
  const PatternTarget any = PatternTarget::kAny, pe = PatternTarget::kPe,
                      elf = PatternTarget::kElf, macho = PatternTarget::kMachO;
  const Case cases[] = {
      // Absolute offsets, a shift, the end.
      {"text", any, "0", Hex("MARK-ABS"), true},
      {"text", any, "1", Hex("MARK-ABS"), false},
      {"pe32", any, "812,4", Hex("MARK-SHF"), true},  // 0x330 = 816
      {"pe32", any, "812,3", Hex("MARK-SHF"), false},
      {"pe32", any, "816,0", Hex("MARK-SHF"), true},
      {"text", any, "EOF-8", Hex("MARK-EOF"), true},
      {"text", any, "EOF-9", Hex("MARK-EOF"), false},
      {"text", any, "EOF-10,2", Hex("MARK-EOF"), true},
      {"text", any, "EOF-617", Hex("MARK-ABS"), false},  // before the file's start
      {"text", any, "EOF-616", Hex("MARK-ABS"), true},
      {"text", any, "608", Hex("MARK-EOF"), true},
      {"text", any, "609", Hex("MARK-EOF"), false},
      {"text", any, "616", Hex("MARK-EOF"), false},  // just past the end
      {"pe32", any, "EOF-16", Hex("MARK-EOF"), true},
      // Targets by content: PE, ELF and Mach-O markers only in files of their kind.
      {"pe32", pe, "*", Hex("MARK-SE1"), true},
      {"pe32", elf, "*", Hex("MARK-SE1"), false},
      {"elf", elf, "*", Hex("ELFENTRY"), true},
      {"elf", macho, "*", Hex("ELFENTRY"), false},
      {"macho", macho, "*", Hex("MACENTRY"), true},
      {"text", pe, "0", Hex("MARK-ABS"), false},
      // The entry point, sections, the last section.
      {"pe32", pe, "EP+0", "c3" + Hex("MARK-EP"), true},
      {"pe64", pe, "EP+1", Hex("MARK-EP"), true},
      {"pe64", pe, "EP+2", Hex("MARK-EP"), false},
      {"pe32", pe, "EP-16", "9090909090909090", true},
      {"pe32", pe, "EP-17", "9090909090909090", false},
      {"pe32", pe, "EP+48", Hex("MARK-S0+"), true},
      {"pe32", pe, "S0+64", Hex("MARK-S0+"), true},
      {"pe32", pe, "S0+65", Hex("MARK-S0+"), false},
      {"pe32", pe, "S0+62,2", Hex("MARK-S0+"), true},
      {"pe32", pe, "S2+0", Hex("MARK-S0+"), false},  // no section 2
      {"pe32", pe, "SE1", Hex("MARK-SE1"), true},
      {"pe32", pe, "SE0", Hex("MARK-SE1"), false},
      {"pe32", pe, "SL+416", Hex("MARK-SL+"), true},
      {"pe32", pe, "SL+415", Hex("MARK-SL+"), false},
      {"text", pe, "EP+0", Hex("MARK-ABS"), false},  // no entry point in a text file
      // Patterns of more than one width start where the anchor says, not only leftmost.
      {"pe32", pe, "S0+96", "4d41{0-4}524b2d564152", true},
      {"pe32", pe, "S0+97", "4d41{0-4}524b2d564152", false},
      {"pe32", pe, "S0+130", "4d41{0-2}524b2d57", true},
      {"pe32", pe, "S0+128", "4d41{0-2}524b2d57", true},
      {"pe32", pe, "S0+129", "4d41{0-2}524b2d57", false},
      // ELF, with its section headers near the start or 256 KiB on; Mach-O.
      {"elf", elf, "EP+0", Hex("ELFENTRY"), true},
      {"elf", elf, "S1+0", Hex("ELFS1+00"), true},
      {"elf", elf, "S1+1", Hex("ELFS1+00"), false},
      {"elf-far", elf, "S1+0", Hex("ELFS1+00"), true},
      {"elf-far", elf, "EP-8", Hex("ELFS1+00"), true},
      {"elf-far", any, "EOF-262464", Hex("ELFS1+00"), true},
      {"elf-far", any, "EOF-262463", Hex("ELFS1+00"), false},
      {"macho", macho, "EP+0", Hex("MACENTRY"), true},
      {"macho", macho, "S1+0", Hex("MACS1+00"), true},
      {"macho", macho, "SL+0", Hex("MACS1+00"), true},
      {"macho", macho, "S2+0", Hex("MACS1+00"), false},
      // Damaged headers: no anchor that needs the structure, nor the end, matches; an absolute
      // offset and "*" still do.
      {"pe-many-sections", pe, "EP+1", Hex("MARK-EP"), false},
      {"pe-many-sections", pe, "EOF-16", Hex("MARK-EOF"), false},
      {"pe-many-sections", pe, "816", Hex("MARK-SHF"), true},
      {"pe-many-sections", pe, "*", Hex("MARK-SHF"), true},
      {"pe-table-past-end", pe, "EP+1", Hex("MARK-EP"), false},
      {"pe-table-past-end", any, "EOF-16", Hex("MARK-EOF"), false},
      {"pe-entry-outside", pe, "EP+1", Hex("MARK-EP"), false},
      {"pe-entry-outside", pe, "S0+64", Hex("MARK-S0+"), false},
      {"elf-headers-past-end", elf, "EP+0", Hex("ELFENTRY"), false},
      {"elf-headers-past-end", elf, "S1+0", Hex("ELFS1+00"), false},
  };
  for (const Case& c : cases) {
    const std::string file = FileOf(c.file);
    AnchoredIndex index(c.target, c.offset, c.body);
    const std::int32_t want = c.found ? 0 : -1;
    const std::string what = std::string(c.file) + " " +
                             std::to_string(static_cast<int>(c.target)) + ":" + c.offset + ":" +
                             c.body;
    EXPECT_EQ(index.Whole(file), want) << what;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, file.size()}) {
      if (piece == 1 && file.size() > 4096) continue;
      EXPECT_EQ(index.Pieces(file, piece), want) << what << " in pieces of " << piece;
    }
  }
}

// An anchored pattern of a potentially unwanted program counts only while their detection is
// on, whole and in pieces, and is judged at its anchor all the same.
TEST(AnchoredSearch, UnwantedAnchoredPatternsCountOnlyWhenAskedFor) {
  const std::string pe = Pe(false);
  for (const auto& [offset, at_anchor] : {std::pair{"EP+1", true}, std::pair{"EP+2", false}}) {
    AnchoredIndex index(PatternTarget::kPe, offset, Hex("MARK-EP"), /*unwanted=*/true);
    EXPECT_EQ(index.Whole(pe), -1) << offset;
    EXPECT_EQ(index.Pieces(pe, 100), -1) << offset;
    index.SetDetectUnwanted(true);
    EXPECT_EQ(index.Whole(pe), at_anchor ? 0 : -1) << offset;
    EXPECT_EQ(index.Pieces(pe, 100), at_anchor ? 0 : -1) << offset;
  }
}

// A file of an executable kind whose header its first bytes hold is judged at each occurrence as
// it passes, so a file that repeats an anchored pattern's bytes millions of times (more starts
// than may wait for the end) is still found at its anchor, and costs no memory for them.
TEST(AnchoredSearch, ARepeatedPatternIsJudgedAsItPasses) {
  std::string pe = Pe(false);
  const std::size_t extra = 3 << 20;
  pe.append(extra, '\x90');
  PutNumber(pe, testing::BuildPe(false).SectionAt(1) + 16, 0x200 + extra, 4, false);
  Plant(pe, pe.size() - 64, "MARK-END");
  AnchoredIndex index(PatternTarget::kPe, "SL+" + std::to_string(0x200 + extra - 72),
                      "9090909090909090" + Hex("MARK-END"));
  EXPECT_EQ(index.Whole(pe), 0);
  AnchoredIndex near(PatternTarget::kPe, "SL+" + std::to_string(0x200 + extra - 73),
                     "9090909090909090" + Hex("MARK-END"));
  EXPECT_EQ(near.Whole(pe), -1);
  AnchoredIndex repeated(PatternTarget::kPe, "SL+" + std::to_string(extra),
                         "90909090");
  EXPECT_EQ(repeated.Whole(pe), 0);
}

// A database written in format 4 holds no anchors, and refuses to: older files stay readable,
// and nothing anchored is carried in them as if it were found anywhere.
TEST(AnchoredSearch, OlderFormatsRefuseAnchoredPatterns) {
  SignatureSet set;
  set.names = {"Plain", "Anchored"};
  set.patterns.push_back({"41424344", 0});
  set.patterns.push_back({"45464748", 1, PatternTarget::kPe, {}});
  SignatureSet copy = set;
  EXPECT_THROW(SerializeCompiledDatabase(copy, nullptr, nullptr, 4), CompiledDbError);
  set.patterns.pop_back();
  const std::string image = SerializeCompiledDatabase(set, nullptr, nullptr, 4);
  const auto db = CompiledDatabase::FromBytes(
      platform::FileSystem::Default(), std::make_unique<testing::HeldBytes>(image), "v4", "");
  EXPECT_EQ(db->AnchoredPatterns(), nullptr);
  EXPECT_FALSE(db->IsAnchored(0));
}

}  // namespace
}  // namespace tarvenor
