// The same bytes fed in pieces of every size and alignment must give exactly the matches of one
// scan of the whole buffer: through Vectorscan's streams (a literal database as the fragments
// use, and a whole-expression database), compiled for this processor and for one with its
// features forced down, run by each processor family's code that the library holds; and
// through the signature index (fragments, whole expressions, ".av" byte strings). Some of
// Vectorscan's code misses a literal that ends in the last bytes of a call, which the byte
// placements here reach: the index must never use such code.

#include <gtest/gtest.h>
#include <hs/hs.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/match/compiled_db.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"
#include "kernel/match/vectorscan_steps.h"
#include "sigsource/compiled_db_writer.h"
#include "tests/support/held_bytes.h"

namespace tarvenor {
namespace {

const std::string kFirst("\xde\xad\xbe\xef", 4);
const std::string kSecond("\xca\xfe\xba\xbe", 4);

// Piece sizes: single bytes, odd sizes, powers of two and their neighbours up to 128 KiB.
const std::size_t kPieces[] = {1,    3,    7,     64,    91,    137,    1000,  4095,
                               4096, 4097, 65535, 65536, 65537, 100003, 131072};
// How many bytes the first piece is short of a whole one (so pieces start at every alignment
// class that matters), and where in a 64-byte line the bytes lie in memory.
const std::size_t kShifts[] = {0, 1, 13, 63};

// Low-entropy filler (zeros, with some text) holding the first literal near the start and the
// second at `second`, then `tail` bytes.
std::string Bytes(std::size_t second, std::size_t tail) {
  std::string data(second + 4 + tail, '\0');
  for (std::size_t i = 2000; i < data.size(); i += 7919) {
    const char text[] = "the quick brown fox";
    std::memcpy(data.data() + i, text, std::min(sizeof text - 1, data.size() - i));
  }
  data.replace(9, 4, kFirst);
  data.replace(second, 4, kSecond);
  return data;
}

// Where the second literal goes: just after the first, and ending 3 to 20 bytes before the
// edges of the pieces and of the index's 64 KiB steps, and between them.
struct Placement {
  std::size_t second;
  std::size_t tail;
};
const Placement kPlacements[] = {
    {17, 0},           {13, 5},           {600, 11},         {4083, 9},
    {4096 - 16, 200},  {65536 - 11, 0},   {65536 - 12, 300}, {65536 - 17, 40},
    {131072 - 9, 900}, {131072 - 14, 60}, {196608 - 7, 5},   {262144 - 10, 3000},
};

// Every match as (id, end), in order.
using Matches = std::vector<std::pair<unsigned, unsigned long long>>;

int Collect(unsigned int id, unsigned long long /*from*/, unsigned long long to,
            unsigned int /*flags*/, void* context) {
  static_cast<Matches*>(context)->emplace_back(id, to);
  return 0;
}

// The bytes streamed in pieces through `steps`, copied into memory `shift` bytes past a
// 64-byte line; the first piece is `shift` bytes short. Whole buffer: piece 0.
Matches StreamMatches(const VectorscanSteps& steps, const hs_database_t* database,
                      hs_scratch_t* scratch, const std::string& data, std::size_t piece,
                      std::size_t shift) {
  std::vector<char> memory(data.size() + 128);
  char* bytes = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) + shift;
  std::memcpy(bytes, data.data(), data.size());
  Matches matches;
  hs_stream_t* stream = nullptr;
  EXPECT_EQ(steps.open_stream(database, 0, &stream), HS_SUCCESS);
  if (stream == nullptr) return matches;
  std::size_t at = 0;
  std::size_t next = piece == 0 ? data.size() : piece > shift ? piece - shift : piece;
  while (at < data.size()) {
    const std::size_t length = std::min(next, data.size() - at);
    EXPECT_EQ(steps.scan_stream(stream, bytes + at, static_cast<unsigned>(length), 0, scratch,
                                Collect, &matches),
              HS_SUCCESS);
    at += length;
    next = piece;
  }
  EXPECT_EQ(steps.close_stream(stream, scratch, Collect, &matches), HS_SUCCESS);
  std::sort(matches.begin(), matches.end());
  return matches;
}

struct Database {
  std::string name;
  hs_database_t* database = nullptr;
  // The matches a plain search gives.
  Matches (*expected)(const std::string& data);
};

// Literal fragments: every occurrence of either literal.
Matches LiteralMatches(const std::string& data) {
  Matches matches;
  for (unsigned id = 0; id < 2; ++id) {
    const std::string& literal = id == 0 ? kFirst : kSecond;
    for (std::size_t at = data.find(literal); at != std::string::npos;
         at = data.find(literal, at + 1)) {
      matches.emplace_back(id, at + 4);
    }
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

// "first.*second", every end (id 0), and its first end only (id 1, as the index compiles).
Matches ExpressionMatches(const std::string& data) {
  Matches matches;
  const std::size_t first = data.find(kFirst);
  if (first == std::string::npos) return matches;
  for (std::size_t at = data.find(kSecond, first + 4); at != std::string::npos;
       at = data.find(kSecond, at + 1)) {
    if (matches.empty()) matches.emplace_back(1, at + 4);
    matches.emplace_back(0, at + 4);
  }
  std::sort(matches.begin(), matches.end());
  return matches;
}

hs_database_t* CompileLiterals(const hs_platform_info_t* platform) {
  const char* literals[] = {kFirst.data(), kSecond.data()};
  const std::size_t lengths[] = {4, 4};
  const unsigned ids[] = {0, 1};
  const unsigned flags[] = {0, 0};
  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  EXPECT_EQ(hs_compile_lit_multi(literals, flags, ids, lengths, 2, HS_MODE_STREAM, platform,
                                 &database, &error),
            HS_SUCCESS);
  hs_free_compile_error(error);
  return database;
}

hs_database_t* CompileExpressions(const hs_platform_info_t* platform) {
  const char* expression = "\\xde\\xad\\xbe\\xef.*\\xca\\xfe\\xba\\xbe";
  const char* expressions[] = {expression, expression};
  const unsigned ids[] = {0, 1};
  const unsigned flags[] = {HS_FLAG_DOTALL, HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH};
  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  EXPECT_EQ(
      hs_compile_multi(expressions, flags, ids, 2, HS_MODE_STREAM, platform, &database, &error),
      HS_SUCCESS);
  hs_free_compile_error(error);
  return database;
}

// Runs every placement, piece size and shift; true when all agree with one whole scan and the
// whole scan with the plain search. Stops at the first disagreement, recording it.
bool AllPiecesAgree(const VectorscanSteps& steps, const Database& db, std::string& first_fault) {
  hs_scratch_t* scratch = nullptr;
  EXPECT_EQ(hs_alloc_scratch(db.database, &scratch), HS_SUCCESS);
  bool agree = true;
  for (const Placement& p : kPlacements) {
    const std::string data = Bytes(p.second, p.tail);
    const Matches expected = db.expected(data);
    for (std::size_t piece : kPieces) {
      // Single bytes and tiny pieces only where the data is short, which keeps this quick.
      if (piece < 64 && data.size() > 70000) continue;
      for (std::size_t shift : kShifts) {
        if (StreamMatches(steps, db.database, scratch, data, 0, shift) != expected ||
            StreamMatches(steps, db.database, scratch, data, piece, shift) != expected) {
          first_fault = db.name + ": second literal at " + std::to_string(p.second) + " of " +
                        std::to_string(data.size()) + ", pieces of " + std::to_string(piece) +
                        ", shift " + std::to_string(shift);
          agree = false;
          break;
        }
      }
      if (!agree) break;
    }
    if (!agree) break;
  }
  hs_free_scratch(scratch);
  return agree;
}

class VectorscanDatabases {
 public:
  VectorscanDatabases() {
    hs_platform_info_t reduced{};
    EXPECT_EQ(hs_populate_platform(&reduced), HS_SUCCESS);
    reduced.cpu_features = 0;  // no AVX2, no AVX-512: what any x86-64 processor runs
    for (const hs_platform_info_t* platform :
         {static_cast<hs_platform_info_t*>(nullptr), &reduced}) {
      const std::string target = platform == nullptr ? "native" : "reduced";
      list_.push_back({"literals, " + target, CompileLiterals(platform), LiteralMatches});
      list_.push_back({"expressions, " + target, CompileExpressions(platform), ExpressionMatches});
    }
  }
  ~VectorscanDatabases() {
    for (const Database& db : list_) hs_free_database(db.database);
  }
  const std::vector<Database>& List() const { return list_; }

 private:
  std::vector<Database> list_;
};

TEST(VectorscanPieces, ChosenStepsMatchOneWholeScanInEveryPieceSize) {
  ASSERT_TRUE(SoundStepsFound());
  const VectorscanDatabases databases;
  for (const Database& db : databases.List()) {
    ASSERT_NE(db.database, nullptr) << db.name;
    std::string fault;
    EXPECT_TRUE(AllPiecesAgree(SoundVectorscanSteps(), db, fault))
        << "steps: " << SoundStepsName() << "; " << fault;
  }
}

// Each processor family's code that the library holds and this processor runs: the probe that
// chooses the steps condemns exactly the families that miss matches here.
TEST(VectorscanPieces, TheProbeTellsEachFamilysCodeAsThePiecesDo) {
  const VectorscanDatabases databases;
  int families = 0;
  for (const char* family : {"avx512", "avx2", "corei7", "core2"}) {
    VectorscanSteps steps;
    if (!FamilySteps(family, steps)) continue;
    ++families;
    bool agree = true;
    std::string fault;
    for (const Database& db : databases.List()) {
      if (!AllPiecesAgree(steps, db, fault)) {
        agree = false;
        break;
      }
    }
    EXPECT_EQ(FindsEveryProbeMatch(steps), agree) << family << ": " << fault;
  }
  // A library built for one family only exports none of these; then the test has nothing
  // to compare.
  if (families == 0) GTEST_SKIP() << "the library holds no per-family entry points";
}

// The index over the same bytes fed as a container member's pieces of every size: patterns
// searched through fragments ("*" and "{n-}"), a whole expression (no run of four exact
// bytes) and an ".av" byte string, each on its own index, against a plain search.
TEST(VectorscanPieces, IndexFindsWhatAPlainSearchFindsInEveryPieceSize) {
  struct Case {
    const char* body;  // compiled-database pattern; nullptr: ".av" record below
    const char* av;
    std::size_t least_gap;  // bytes between the first literal's end and the second's start
    const std::string& needs_first;
  };
  const std::string kNone;
  const Case cases[] = {
      {"deadbeef*cafebabe", nullptr, 0, kFirst},
      {"deadbeef{9-}cafebabe", nullptr, 9, kFirst},
      {"deadbe*cafeba", nullptr, 0, kFirst},  // runs of 3: searched whole
      {nullptr, "ca fe ba be", 0, kNone},
  };
  for (const Case& c : cases) {
    SignatureTable table;
    if (c.body != nullptr) {
      SignatureSet set;
      set.names.push_back("Pair");
      set.patterns.push_back({c.body, 0});
      std::string image = SerializeCompiledDatabase(set, nullptr, nullptr);
      table.AppendCompiled(CompiledDatabase::FromBytes(
          platform::FileSystem::Default(), std::make_unique<testing::HeldBytes>(std::move(image)),
          "pair.avc", ""));
    } else {
      table.AppendSignature(TSignatureRecord::Make("Pair", kSigKindHexPattern, c.av));
    }
    SignatureIndex index;
    index.Build(table);
    ASSERT_TRUE(index.Ready()) << index.LastError();
    // The steps the index takes by itself, then each family's that the probe accepts.
    std::vector<std::pair<std::string, VectorscanSteps>> all_steps;
    all_steps.emplace_back("chosen: " + SoundStepsName(), SoundVectorscanSteps());
    for (const char* family : {"avx512", "avx2", "corei7", "core2"}) {
      VectorscanSteps steps;
      if (FamilySteps(family, steps) && FindsEveryProbeMatch(steps)) {
        all_steps.emplace_back(family, steps);
      }
    }
    for (const auto& [steps_name, steps] : all_steps) {
      index.SetVectorscanSteps(&steps);
      for (const Placement& p : kPlacements) {
        const std::string data = Bytes(p.second, p.tail);
        const std::size_t first = data.find(kFirst);
        const bool expected =
            c.needs_first.empty() || (first + 4 + c.least_gap <= p.second && first < p.second);
        const std::int32_t want = expected ? 0 : -1;
        for (std::size_t piece : kPieces) {
          if (piece < 64 && data.size() > 70000) continue;
          for (std::size_t shift : {std::size_t{0}, std::size_t{13}}) {
            SignatureIndex::MemberScan scan(index);
            std::size_t at = 0;
            std::size_t next = piece > shift ? piece - shift : piece;
            while (at < data.size()) {
              const std::size_t length = std::min(next, data.size() - at);
              ASSERT_TRUE(scan.Feed(data.data() + at, length));
              at += length;
              next = piece;
            }
            ASSERT_EQ(scan.Finish(), want)
                << (c.body != nullptr ? c.body : c.av) << ": second literal at " << p.second
                << " of " << data.size() << ", pieces of " << piece << ", shift " << shift
                << ", steps " << steps_name;
          }
        }
      }
    }
    index.SetVectorscanSteps(nullptr);
  }
}

}  // namespace
}  // namespace tarvenor
