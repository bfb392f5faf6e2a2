// The indexed engine against a plain walk over the table with FindInFile: for generated files
// and random tables both must give the same outcome for every file (clean, unreadable, or
// infected by the same record).

#include <gtest/gtest.h>
#include <hs/hs.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "kernel/match/fingerprint.h"
#include "kernel/kernel.h"
#include "kernel/match/pattern_cache.h"
#include "kernel/scan_stream.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"
#include "kernel/match/signature_text.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::TempDir;

constexpr std::int32_t kUnreadable = -2;
constexpr std::int32_t kClean = -1;

std::string Lower(std::string text) { return AsciiLower(std::move(text)); }

// The walk the examination did before the index existed: fingerprint first, then every
// record in table order until one matches. Returns the record index, kClean or kUnreadable.
// With fresh_streams, each pattern search opens the file anew, so a read fault met by one
// search cannot touch the next (the searches are independent, as on a real file).
std::int32_t ReferenceOutcome(platform::FileSystem& fs, const SignatureTable& table,
                              const std::string& path, bool fresh_streams = false) {
  const std::optional<Md5Digest> digest = GetFileMD5(fs, path);
  if (!digest) return kUnreadable;
  const std::optional<std::string> size = GetFileSizeStr(fs, path);
  if (!size) return kUnreadable;
  const std::string fingerprint = Lower(DigestToHex(*digest) + ":" + *size);
  ScanStream stream(fs);
  stream.OpenScanStream(path);
  for (std::int32_t i = 0; i < table.SignatureCount(); ++i) {
    const auto kind = table.SigKind(static_cast<std::size_t>(i));
    const std::string signature = table.Signature(static_cast<std::size_t>(i));
    if (kind == kSigKindFingerprint && Lower(signature) == fingerprint) return i;
    if (kind == kSigKindHexPattern && fresh_streams) {
      stream.CloseScanStream();
      stream.OpenScanStream(path);
    }
    if (kind == kSigKindHexPattern && stream.FindInFile(signature, 0, kSearchHex) != -1) return i;
  }
  return kClean;
}

std::int32_t IndexOutcome(platform::FileSystem& fs, const SignatureIndex& index,
                          const std::string& path) {
  std::error_code error;
  const auto file = fs.OpenForExamination(path, error);
  if (!file) return kUnreadable;
  return index.FirstMatch(*file);
}

std::string Hex(const std::string& bytes, bool upper) {
  return ToHex(bytes, upper ? HexCase::kUpper : HexCase::kLower);
}

// Random tables over generated files.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::size_t Below(std::size_t bound) { return bound == 0 ? 0 : rng_() % bound; }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  std::string Content(std::size_t size) {
    std::string bytes(size, '\0');
    switch (Below(3)) {
      case 0:  // random
        for (char& c : bytes) c = static_cast<char>(rng_());
        break;
      case 1: {  // text-like
        static const std::string kText = "the quick brown fox jumps over a lazy dog\r\n0123456789";
        for (char& c : bytes) c = kText[Below(kText.size())];
        break;
      }
      default: {  // low entropy: runs of a few byte values, zeros among them
        static const char kBytes[] = {'\0', '\0', '\xFF', 'A', '\x90'};
        std::size_t i = 0;
        while (i < size) {
          const char value = kBytes[Below(sizeof kBytes)];
          const std::size_t run = 1 + Below(40);
          for (std::size_t k = 0; k < run && i < size; ++k) bytes[i++] = value;
        }
        break;
      }
    }
    return bytes;
  }

  // A file size: often right at the 8 KiB, 64 KiB and examination-block edges.
  std::size_t Size() {
    static const std::size_t kEdges[] = {kSearchWindow, 65536, kExamineBlock, 2 * kExamineBlock};
    switch (Below(4)) {
      case 0:
        return Below(300);
      case 1:
        return kEdges[Below(4)] - 2 + Below(5);
      default:
        return 1 + Below(300000);
    }
  }

  // A slice of content of 1 to 127 bytes: at the start, at the end, across a block edge, or
  // anywhere; sometimes starting on a 0x00 byte.
  std::string Slice(const std::string& content) {
    if (content.empty()) return std::string();
    const std::size_t length = std::min(content.size(), OneIn(12) ? 1 + Below(4) : 5 + Below(123));
    const std::size_t last = content.size() - length;
    std::size_t offset = Below(last + 1);
    switch (Below(5)) {
      case 0:
        offset = 0;
        break;
      case 1:
        offset = last;
        break;
      case 2: {
        static const std::size_t kEdges[] = {kSearchWindow, 65536, kExamineBlock};
        const std::size_t edge = kEdges[Below(3)];
        if (edge < content.size() && length > 1 && edge >= length - 1) {
          offset = std::min(last, edge - 1 - Below(length - 1));
        }
        break;
      }
      case 3: {
        const std::size_t zero = content.find('\0', offset);
        if (zero != std::string::npos && zero <= last) offset = zero;
        break;
      }
      default:
        break;
    }
    return content.substr(offset, length);
  }

  // The pattern bytes written as the database might hold them.
  std::string PatternText(const std::string& bytes) {
    std::string text = Hex(bytes, !OneIn(2));
    switch (Below(7)) {
      case 0: {  // separators between the bytes
        std::string spaced;
        for (std::size_t i = 0; i < text.size(); i += 2) {
          if (i > 0) spaced += OneIn(2) ? "-" : " ";
          spaced += text.substr(i, 2);
        }
        text = spaced;
        break;
      }
      case 1:  // an odd last digit, which is dropped
        text += "7";
        break;
      case 2:  // a NUL cuts the text; what follows is not searched for
        text += std::string(1, '\0') + Hex(Content(4), true);
        break;
      case 3:  // letters that are not hexadecimal digits are dropped
        text.insert(Below(text.size() + 1), "zq?");
        break;
      default:
        break;
    }
    return text.substr(0, kSignatureCapacity);
  }

  std::string MixCase(std::string text) {
    for (char& c : text) {
      if (OneIn(2)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
  }

  std::string Name() {
    static const char* kNames[] = {"Same.Name", "Same.Name", "Trojan.A", "Worm.B", "", "NONE"};
    return kNames[Below(6)];
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

struct Corpus {
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  std::vector<std::string> fingerprints;  // upper-case, as the examination forms them
  std::size_t sources = 0;                // signatures come from the first `sources` files only
};

Corpus MakeCorpus(Generator& gen, const TempDir& dir, int files) {
  Corpus corpus;
  for (int i = 0; i < files; ++i) {
    // The first file is always empty.
    const std::string content = gen.Content(i == 0 ? 0 : gen.Size());
    const std::string path = dir.Write("files/f" + std::to_string(i), content);
    corpus.paths.push_back(path);
    corpus.contents.push_back(content);
    const auto digest = GetFileMD5(platform::FileSystem::Default(), path);
    corpus.fingerprints.push_back(DigestToHex(*digest) + ":" + std::to_string(content.size()));
  }
  // The last files give no signature and hold one byte value that no other file's content
  // style favours, so they most likely stay clean.
  for (int i = 0; i < 3; ++i) {
    const std::string content(1000 + gen.Below(20000), '\x5C');
    corpus.paths.push_back(dir.Write("files/clean" + std::to_string(i), content));
    corpus.contents.push_back(content);
  }
  corpus.sources = static_cast<std::size_t>(files);
  return corpus;
}

std::vector<TSignatureRecord> RandomTable(Generator& gen, const Corpus& corpus, int records) {
  std::vector<TSignatureRecord> table;
  const auto file = [&] { return gen.Below(corpus.sources); };
  std::vector<std::string> texts;  // kept for duplicates
  while (static_cast<int>(table.size()) < records) {
    std::int32_t kind = kSigKindHexPattern;
    std::string text;
    switch (gen.Below(12)) {
      case 0:
      case 1:
      case 2:
      case 3:  // a pattern taken from a file
        text = gen.PatternText(gen.Slice(corpus.contents[file()]));
        break;
      case 4:  // a pattern found nowhere, most likely
        text = gen.PatternText(gen.Content(6 + gen.Below(30)));
        break;
      case 5:  // the fingerprint of a file, in any letter case
        kind = kSigKindFingerprint;
        text = gen.MixCase(corpus.fingerprints[file()]);
        if (gen.OneIn(2)) text = Lower(text);
        break;
      case 6: {  // a fingerprint that is nearly right: size off by one, a leading zero, cut
        kind = kSigKindFingerprint;
        const std::string& fingerprint = corpus.fingerprints[file()];
        const std::string digest = fingerprint.substr(0, 33);
        const std::string size = fingerprint.substr(33);
        switch (gen.Below(4)) {
          case 0:
            text = digest + std::to_string(std::stoull(size) + 1);
            break;
          case 1:
            text = digest + "0" + size;
            break;
          case 2:
            text = fingerprint.substr(0, fingerprint.size() - 1);
            break;
          default:
            text = fingerprint + " ";
            break;
        }
        break;
      }
      case 7:  // a matching text under a kind that never matches
        kind = gen.OneIn(2) ? static_cast<std::int32_t>(2 + gen.Below(10)) : -1;
        text = gen.OneIn(2) ? corpus.fingerprints[file()]
                            : gen.PatternText(gen.Slice(corpus.contents[file()]));
        break;
      case 8:  // texts without a whole byte: empty, one digit, no digits, NUL first
        static const std::string kEmpty[] = {"", "9", "ZZ",
                                             std::string("\0"
                                                         "4D5A",
                                                         5),
                                             " - "};
        text = kEmpty[gen.Below(5)];
        break;
      case 9:  // a duplicate of an earlier text, possibly as the other kind
        if (!texts.empty()) {
          text = texts[gen.Below(texts.size())];
          kind = gen.OneIn(4) ? kSigKindFingerprint : kSigKindHexPattern;
        }
        break;
      case 10:  // a run of zero bytes
        text = std::string(2 * (8 + gen.Below(40)), '0');
        break;
      default:  // the longest text a record holds
        text = gen.PatternText(gen.Slice(corpus.contents[file()]) + gen.Content(200));
        break;
    }
    texts.push_back(text);
    table.push_back(TSignatureRecord::Make(gen.Name(), kind, text));
  }
  return table;
}

// A record for failure messages: kind and signature text in hexadecimal.
std::string Describe(const SignatureTable& table, std::int32_t index) {
  if (index < 0) return std::to_string(index);
  return std::to_string(index) + " kind " +
         std::to_string(table.SigKind(static_cast<std::size_t>(index))) + " text " +
         Hex(table.Signature(static_cast<std::size_t>(index)), true);
}

class IndexDifferentialTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(IndexDifferentialTest, IndexAndKernelAgreeWithTheTableWalk) {
  Generator gen(GetParam());
  TempDir dir;
  const Corpus corpus = MakeCorpus(gen, dir, 36);
  const std::vector<TSignatureRecord> records = RandomTable(gen, corpus, 160);

  SignatureTable table;
  for (const auto& record : records) table.AppendSignature(record);
  SignatureIndex index;
  index.Build(table);
  ASSERT_TRUE(index.Ready()) << index.LastError();

  // The kernel loads the same records from a ".av" file and examines through its own index.
  std::string image;
  for (const auto& record : records) {
    image.append(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
  }
  dir.Write("DataBases/main.av", image);
  Kernel kernel;
  kernel.LoadDataBase(dir / "DataBases/");
  ASSERT_EQ(kernel.GetDataBaseSize(), static_cast<std::int32_t>(records.size()));
  std::string last_outcome;
  KernelCallbacks callbacks;
  callbacks.OnScanFile = [&](const std::string&, int) { last_outcome = "clean"; };
  callbacks.OnVirFound = [&](const std::string&, const std::string& name) {
    last_outcome = "infected:" + name;
  };
  callbacks.OnReadError = [&](const std::string&, int) { last_outcome = "unreadable"; };
  kernel.SetKernelCallbacks(callbacks);

  std::vector<std::string> paths = corpus.paths;
  paths.push_back(dir / "files/missing");
  paths.push_back(dir / "files");
  auto& fs = platform::FileSystem::Default();
  int infected = 0;
  int clean = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::int32_t expected = ReferenceOutcome(fs, table, path);
    const std::int32_t actual = IndexOutcome(fs, index, path);
    EXPECT_EQ(actual, expected) << Describe(table, actual) << " / " << Describe(table, expected);
    last_outcome.clear();
    kernel.ExamineFile(path);
    const std::string expected_text =
        expected == kUnreadable ? "unreadable"
        : expected == kClean    ? "clean"
                                : "infected:" + table.VirName(static_cast<std::size_t>(expected));
    EXPECT_EQ(last_outcome, expected_text);
    infected += expected >= 0 ? 1 : 0;
    clean += expected == kClean ? 1 : 0;
  }
  // The generator must give both outcomes, or the comparison shows little.
  EXPECT_GT(infected, 5);
  EXPECT_GT(clean, 0);

  // A read that comes up short part-way (here often just before or after a window edge):
  // the digest covers what was read, and a pattern counts where its own search finds it.
  testing::FaultyFileSystem faulty;
  for (std::size_t i = 1; i < corpus.sources; ++i) {
    const std::string& path = corpus.paths[i];
    const std::size_t size = corpus.contents[i].size();
    if (size == 0) continue;
    std::size_t at = gen.Below(size);
    if (gen.OneIn(2) && size > kSearchWindow + 200)
      at = kSearchWindow * (1 + gen.Below(size / kSearchWindow)) - 100 + gen.Below(200);
    faulty.ShortReadAfter(path, static_cast<std::int64_t>(std::min(at, size - 1)));
    SCOPED_TRACE(path + " short at " + std::to_string(at));
    const std::int32_t expected = ReferenceOutcome(faulty, table, path, true);
    const std::int32_t actual = IndexOutcome(faulty, index, path);
    EXPECT_EQ(actual, expected) << Describe(table, actual) << " / " << Describe(table, expected);
  }
}

// The parsed index read back from the cache answers every file as the table walk does.
TEST_P(IndexDifferentialTest, IndexFromTheCacheAgreesWithTheTableWalk) {
  Generator gen(GetParam());
  TempDir dir;
  const Corpus corpus = MakeCorpus(gen, dir, 24);
  const std::vector<TSignatureRecord> records = RandomTable(gen, corpus, 120);
  SignatureTable table;
  for (const auto& record : records) table.AppendSignature(record);
  auto& fs = platform::FileSystem::Default();
  SignatureIndex first;
  first.SetCacheFolder(fs, dir / "cache/");
  first.Build(table);
  ASSERT_TRUE(first.Ready()) << first.LastError();
  ASSERT_FALSE(first.GetStats().from_cache);
  SignatureIndex cached;
  cached.SetCacheFolder(fs, dir / "cache/");
  cached.Build(table);
  ASSERT_TRUE(cached.GetStats().from_cache);
  EXPECT_EQ(cached.GetStats().fingerprint_keys, first.GetStats().fingerprint_keys);
  EXPECT_EQ(cached.GetStats().pattern_keys, first.GetStats().pattern_keys);
  for (const std::string& path : corpus.paths) {
    SCOPED_TRACE(path);
    const std::int32_t expected = ReferenceOutcome(fs, table, path);
    EXPECT_EQ(IndexOutcome(fs, cached, path), expected)
        << Describe(table, IndexOutcome(fs, cached, path)) << " / " << Describe(table, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexDifferentialTest,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// A pattern cut by a block edge of the table walk (8 KiB) or of the indexed read (64 KiB,
// kExamineBlock) is found, for every split point tried; one byte changed, it is not.
TEST(IndexBlockEdges, PatternAcrossAnEdgeIsFoundAtEverySplit) {
  TempDir dir;
  Generator gen(99);
  const std::string content = gen.Content(0) + [&] {
    std::string bytes(2 * kExamineBlock + 1000, '\0');
    for (char& c : bytes) c = static_cast<char>(gen.rng()());
    return bytes;
  }();
  const std::string path = dir.Write("edge.bin", content);
  auto& fs = platform::FileSystem::Default();
  for (std::size_t edge : {kSearchWindow, std::size_t{65536}, kExamineBlock, 2 * kExamineBlock}) {
    for (std::size_t length : {2, 17, 127}) {
      for (std::size_t before : {std::size_t{1}, length / 2, length - 1}) {
        SCOPED_TRACE(std::to_string(edge) + "/" + std::to_string(length) + "/" +
                     std::to_string(before));
        std::string bytes = content.substr(edge - before, length);
        SignatureTable table;
        table.AppendSignature(
            TSignatureRecord::Make("Miss", kSigKindHexPattern, "0102030405060708090A0B0C0D"));
        table.AppendSignature(TSignatureRecord::Make("Edge", kSigKindHexPattern, Hex(bytes, true)));
        SignatureIndex index;
        index.Build(table);
        EXPECT_EQ(ReferenceOutcome(fs, table, path), 1);
        EXPECT_EQ(IndexOutcome(fs, index, path), 1);

        bytes[before - 1 + (length > 2 ? 1 : 0)] ^= 0x5A;
        SignatureTable changed;
        changed.AppendSignature(
            TSignatureRecord::Make("Changed", kSigKindHexPattern, Hex(bytes, false)));
        index.Build(changed);
        EXPECT_EQ(IndexOutcome(fs, index, path), ReferenceOutcome(fs, changed, path));
      }
    }
  }
}

// The texts as a search prepares them: the same rules as FindInFile mode 1.
TEST(IndexPreparation, HexPatternsAreReadAsTheSearchReadsThem) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"4D5A90", std::string("\x4D\x5A\x90")},
      {"4d-5a 90", std::string("\x4D\x5A\x90")},
      {"4D5A9", std::string("\x4D\x5A")},
      {std::string("4D5A\0"
                   "90",
                   7),
       std::string("\x4D\x5A")},
      {"00 41", std::string("\0A", 2)},
      {"9", std::nullopt},
      {"ZZ", std::nullopt},
      {"", std::nullopt},
      {std::string("\0"
                   "4D5A",
                   5),
       std::nullopt},
      {std::string(2001, 'a'), std::string(1000, '\xAA')},
      {std::string(2002, 'a'), std::nullopt},  // more than the 1000-byte buffers hold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareHexPattern(c.text), c.bytes) << c.text.substr(0, 40);
  }
}

TEST(IndexPreparation, OnlyTextsAFileFingerprintCanEqualAreKept) {
  const std::string digest = "900150983CD24FB0D6963F7D28E17F72";
  const struct {
    std::string text;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {digest + ":3", 3},
      {AsciiLower(digest) + ":3", 3},
      {digest + ":0", 0},
      {digest + ":9223372036854775807", 9223372036854775807ull},
      {digest + ":9223372036854775808", std::nullopt},
      {digest + ":03", std::nullopt},
      {digest + ":+3", std::nullopt},
      {digest + ":", std::nullopt},
      {digest + ":3 ", std::nullopt},
      {digest.substr(1) + ":3", std::nullopt},
      {"G" + digest.substr(1) + ":3", std::nullopt},
      {digest + "3", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseFingerprint(c.text);
    ASSERT_EQ(parsed.has_value(), c.size.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->size, *c.size);
      EXPECT_EQ(DigestToHex(parsed->digest), digest);
    }
  }
}

// A load that fails part-way keeps the records read before the failure, and the index
// finds them.
TEST(IndexLoading, RecordsKeptAfterAFailedLoadStaySearchable) {
  TempDir dir;
  const std::string infected = dir.Write("files/infected.bin", "....MZ-PAYLOAD....");
  const auto kept = TSignatureRecord::Make("Payload", kSigKindHexPattern, Hex("PAYLOAD", true));
  const auto lost = TSignatureRecord::Make("Lost", kSigKindHexPattern, Hex("MZ", true));
  const std::string av =
      dir.Write("DataBases/main.av",
                std::string(reinterpret_cast<const char*>(kept.bytes), kSignatureRecordSize) +
                    std::string(reinterpret_cast<const char*>(lost.bytes), kSignatureRecordSize));
  testing::FaultyFileSystem fs;
  fs.ShortReadAfter(av, kSignatureRecordSize);
  Kernel kernel(fs);
  std::string found;
  KernelCallbacks callbacks;
  callbacks.OnVirFound = [&](const std::string&, const std::string& name) { found = name; };
  callbacks.OnScanFile = [&](const std::string&, int) { found = "clean"; };
  kernel.SetKernelCallbacks(callbacks);
  EXPECT_THROW(kernel.LoadDataBase(dir / "DataBases/"), DatabaseLoadError);
  ASSERT_EQ(kernel.GetDataBaseSize(), 1);
  kernel.ExamineFile(infected);
  EXPECT_EQ(found, "Payload");

  // A second load appends the records again; the index follows the whole table.
  fs.ShortReadAfter(av, 1 << 20);
  kernel.LoadDataBase(dir / "DataBases/");
  ASSERT_EQ(kernel.GetDataBaseSize(), 3);
  const std::string mz_only = dir.Write("files/mz.bin", "MZ");
  kernel.ExamineFile(mz_only);
  EXPECT_EQ(found, "Lost");
}

}  // namespace
}  // namespace tarvenor

namespace tarvenor {
namespace {

// The compiled patterns kept between runs: reused while the patterns are the same, compiled
// anew when the file is damaged, and replaced (the old file removed) when they change.
TEST(IndexCache, ReusedWhenUnchangedRebuiltWhenDamagedOrChanged) {
  TempDir dir;
  const std::string cache = dir / "cache/sub/";
  const std::string infected = dir.Write("files/x.bin", "..PAYLOAD..");
  const std::string other = dir.Write("files/y.bin", "..OTHER..");
  const auto examine = [&](const std::vector<TSignatureRecord>& records, bool& from_cache) {
    SignatureTable table;
    for (const auto& r : records) table.AppendSignature(r);
    SignatureIndex index;
    index.SetCacheFolder(platform::FileSystem::Default(), cache);
    index.Build(table);
    from_cache = index.GetStats().from_cache;
    return std::make_pair(IndexOutcome(platform::FileSystem::Default(), index, infected),
                          IndexOutcome(platform::FileSystem::Default(), index, other));
  };
  const std::vector<TSignatureRecord> first = {
      TSignatureRecord::Make("A", kSigKindHexPattern, "00112233"),
      TSignatureRecord::Make("P", kSigKindHexPattern, Hex("PAYLOAD", true))};
  bool from_cache = true;
  EXPECT_EQ(examine(first, from_cache), std::make_pair(1, kClean));
  EXPECT_FALSE(from_cache);
  EXPECT_EQ(examine(first, from_cache), std::make_pair(1, kClean));
  EXPECT_TRUE(from_cache);

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    files.push_back(entry.path().string());
  }
  ASSERT_EQ(files.size(), 1u);
  // A damaged file is compiled anew (and rewritten whole).
  {
    std::string content;
    std::error_code error;
    ASSERT_TRUE(platform::FileSystem::Default().ReadWholeFile(files[0], content, error));
    content[content.size() / 2] ^= 0x55;
    std::ofstream(files[0], std::ios::binary | std::ios::trunc) << content;
  }
  EXPECT_EQ(examine(first, from_cache), std::make_pair(1, kClean));
  EXPECT_FALSE(from_cache);
  EXPECT_EQ(examine(first, from_cache), std::make_pair(1, kClean));
  EXPECT_TRUE(from_cache);

  // Other patterns: another file, and the old one is gone.
  const std::vector<TSignatureRecord> second = {
      TSignatureRecord::Make("O", kSigKindHexPattern, Hex("OTHER", true))};
  EXPECT_EQ(examine(second, from_cache), std::make_pair(kClean, 0));
  EXPECT_FALSE(from_cache);
  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    after.push_back(entry.path().string());
  }
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0], files[0]);
}

}  // namespace
}  // namespace tarvenor

namespace tarvenor {
namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The program's own cache files never match the signatures they were made from: a scan of
// every file must not find its own cache infected. Both kinds are checked: the ".av" index
// (fingerprints, prepared patterns and their database) and a compiled database kept on its
// own (as compiled databases keep patterns recompiled for this Vectorscan).
TEST(IndexCache, CacheFilesHoldNoPatternInTheClear) {
  TempDir dir;
  auto& fs = platform::FileSystem::Default();
  std::vector<std::string> patterns;
  SignatureTable table;
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    std::string bytes(12 + i % 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    patterns.push_back(bytes);
    table.AppendSignature(TSignatureRecord::Make("P" + std::to_string(i), kSigKindHexPattern,
                                                 Hex(bytes, i % 2 == 0)));
  }
  // The fingerprint of the patterns' own text, as a file holding it would have.
  table.AppendSignature(TSignatureRecord::Make("F", kSigKindFingerprint,
                                               "0123456789ABCDEF0123456789ABCDEF:4096"));
  const std::string sample = dir.Write("files/sample.bin", "head" + patterns[5] + "tail");

  SignatureIndex index;
  index.SetCacheFolder(fs, dir / "index-cache/");
  index.Build(table);
  ASSERT_TRUE(index.Ready()) << index.LastError();
  ASSERT_EQ(IndexOutcome(fs, index, sample), 5);  // the index does find the patterns

  std::vector<unsigned> ids(patterns.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<unsigned>(i);
  hs_database* database = CompileByteStrings(patterns, ids, HS_MODE_STREAM);
  const PatternCache cache(fs, dir / "pattern-cache/");
  const std::string name = cache.FileName(patterns);
  cache.Write(name, database);
  hs_free_database(database);
  hs_database* read_back = cache.Read(name);
  ASSERT_NE(read_back, nullptr);  // and what was written can be read back
  hs_free_database(read_back);

  std::vector<std::string> files = FilesIn(dir / "index-cache/");
  const std::vector<std::string> more = FilesIn(dir / "pattern-cache/");
  files.insert(files.end(), more.begin(), more.end());
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(IndexOutcome(fs, index, file), kClean);
  }
}

// A cache file of an older format (the database in the clear, without the mark) or with a
// damaged parsed part is not used: the index is built anew, right, and the file rewritten.
TEST(IndexCache, OldOrDamagedParsedIndexIsRebuilt) {
  TempDir dir;
  auto& fs = platform::FileSystem::Default();
  const std::string cache = dir / "cache/";
  const std::string infected = dir.Write("files/x.bin", "..PAYLOAD..");
  const std::string fingerprinted = dir.Write("files/y.bin", "hello");
  SignatureTable table;
  table.AppendSignature(TSignatureRecord::Make("P", kSigKindHexPattern, Hex("PAYLOAD", true)));
  table.AppendSignature(
      TSignatureRecord::Make("F", kSigKindFingerprint, "5d41402abc4b2a76b9719d911017c592:5"));
  const auto build = [&](bool& from_cache) {
    SignatureIndex index;
    index.SetCacheFolder(fs, cache);
    index.Build(table);
    from_cache = index.GetStats().from_cache;
    return std::make_pair(IndexOutcome(fs, index, infected), IndexOutcome(fs, index, fingerprinted));
  };
  bool from_cache = true;
  ASSERT_EQ(build(from_cache), std::make_pair(0, 1));
  ASSERT_FALSE(from_cache);
  const std::vector<std::string> files = FilesIn(cache);
  ASSERT_EQ(files.size(), 1u);
  std::string content;
  std::error_code error;
  ASSERT_TRUE(fs.ReadWholeFile(files[0], content, error));

  std::vector<unsigned> ids = {0};
  hs_database* database = CompileByteStrings({"PAYLOAD"}, ids, HS_MODE_STREAM);
  char* bytes = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(hs_serialize_database(database, &bytes, &length), HS_SUCCESS);
  const std::string old_format(bytes, length);
  std::free(bytes);
  hs_free_database(database);

  std::string damaged = content;
  damaged[8 + 8 + 40 + 32 + 3] ^= 0x01;  // inside the first fingerprint's size
  for (const std::string& replacement : {old_format, damaged}) {
    std::ofstream(files[0], std::ios::binary | std::ios::trunc) << replacement;
    EXPECT_EQ(build(from_cache), std::make_pair(0, 1));
    EXPECT_FALSE(from_cache);
    EXPECT_EQ(build(from_cache), std::make_pair(0, 1));
    EXPECT_TRUE(from_cache);
  }
}

}  // namespace
}  // namespace tarvenor
