// Patterns searched through literal fragments and confirmed around them must find exactly what
// their whole expressions find. Checked on generated patterns of every form, with planted
// occurrences (whole, cut, or with a byte changed) in bytes that arrive in small pieces.
#include "kernel/match/body_fragments.h"

#include <gtest/gtest.h>
#include <hs/hs.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "kernel/match/compiled_db.h"
#include "kernel/match/fragment_search.h"
#include "kernel/match/vectorscan_steps.h"
#include "sigsource/compiled_db_writer.h"
#include "tests/kernel/expression_finds.h"
#include "tests/support/held_bytes.h"

namespace tarvenor {
namespace {

// The whole expression's answer, in one block.
bool ExpressionFinds(const std::string& body, const std::string& data) {
  return testing::ExpressionFinds(TranslateBodySignature(body).expression, data);
}

std::unique_ptr<CompiledDatabase> CompileBodies(const std::vector<std::string>& bodies) {
  SignatureSet set;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    set.names.push_back("Body." + std::to_string(i));
    set.patterns.push_back({bodies[i], static_cast<std::uint32_t>(i)});
  }
  std::string image = SerializeCompiledDatabase(set, nullptr, nullptr);
  return CompiledDatabase::FromBytes(platform::FileSystem::Default(),
                                     std::make_unique<testing::HeldBytes>(std::move(image)),
                                     "t.avc", "");
}

// The fragment search's answer over data fed in pieces of random sizes, through the Vectorscan
// code the index uses.
unsigned FragmentSearchFinds(const CompiledDatabase& db, const std::string& data,
                             std::mt19937& rng) {
  const VectorscanSteps& steps = SoundVectorscanSteps();
  hs_scratch_t* scratch = nullptr;
  std::vector<hs_stream_t*> streams;
  for (const hs_database* part : db.FragmentParts()) {
    EXPECT_EQ(hs_alloc_scratch(part, &scratch), HS_SUCCESS);
    EXPECT_EQ(steps.open_stream(part, 0, &streams.emplace_back()), HS_SUCCESS);
  }
  FragmentSearch search(db);
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t piece = std::min<std::size_t>(data.size() - at, 1 + rng() % 40);
    for (hs_stream_t* stream : streams) {
      steps.scan_stream(stream, data.data() + at, static_cast<unsigned>(piece), 0, scratch,
                        FragmentSearch::OnFragment, &search);
    }
    search.Advance(data.data() + at, piece);
    at += piece;
  }
  for (hs_stream_t* stream : streams) {
    steps.close_stream(stream, scratch, FragmentSearch::OnFragment, &search);
  }
  search.Finish();
  hs_free_scratch(scratch);
  return search.Best();
}

// Few distinct bytes, so fragments recur and near misses are common.
char RandomByte(std::mt19937& rng) {
  static const char kBytes[] = {'A', 'B', 'C', '\0', '\x4f', '\xf1'};
  return kBytes[rng() % sizeof kBytes];
}

std::string HexOf(char c) { return ToHex(std::string_view(&c, 1)); }

// A pattern of 1 to 3 segments joined by unbounded gaps; each segment has a run of exact
// bytes long enough for a fragment, with other items around it.
std::string RandomBody(std::mt19937& rng) {
  std::string body;
  const int segments = 1 + static_cast<int>(rng() % 3);
  for (int s = 0; s < segments; ++s) {
    if (s > 0) body += rng() % 2 ? "*" : "{" + std::to_string(rng() % 8) + "-}";
    auto item = [&](bool allow_gap) {
      switch (rng() % (allow_gap ? 8 : 5)) {
        case 0:
          return std::string("??");
        case 1:
          return HexOf(RandomByte(rng)).substr(0, 1) + "?";
        case 2:
          return "?" + HexOf(RandomByte(rng)).substr(1);
        case 3:
          return "(" + HexOf(RandomByte(rng)) + "|" + HexOf(RandomByte(rng)) +
                 HexOf(RandomByte(rng)) + "|4?)";
        case 4:
          return HexOf(RandomByte(rng));
        case 5:
          return "{" + std::to_string(rng() % 4) + "}";
        case 6:
          return "{-" + std::to_string(1 + rng() % 5) + "}";
        default: {
          const unsigned low = rng() % 3;
          return "{" + std::to_string(low) + "-" + std::to_string(low + 1 + rng() % 5) + "}";
        }
      }
    };
    // Items before, between and after: a gap only next to bytes on both sides.
    std::string segment = HexOf("ABC\x4f"[rng() % 4]);
    for (unsigned i = rng() % 3; i > 0; --i) segment += item(true) + HexOf(RandomByte(rng));
    segment += HexOf('A' + static_cast<char>(rng() % 3));
    for (unsigned i = 4 + rng() % 6; i > 0; --i) segment += HexOf(RandomByte(rng));
    for (unsigned i = rng() % 3; i > 0; --i) segment += item(true) + HexOf(RandomByte(rng));
    body += segment;
  }
  return body;
}

// Bytes that the body matches (some choice of each wildcard), as the tokens say.
std::string Instance(const std::vector<BodyToken>& tokens, std::mt19937& rng) {
  std::string out;
  auto byte_of = [&](BodyByte b) {
    return static_cast<char>((b.value & b.mask) | (RandomByte(rng) & ~b.mask));
  };
  for (const BodyToken& t : tokens) {
    if (t.kind == BodyToken::kByte) {
      out.push_back(byte_of(t.byte));
    } else if (t.kind == BodyToken::kGap) {
      const unsigned most = t.open_high ? t.low + 6 : t.high;
      for (unsigned n = t.low + rng() % (most - t.low + 1); n > 0; --n) {
        out.push_back(RandomByte(rng));
      }
    } else {
      for (BodyByte b : t.alternatives[rng() % t.alternatives.size()]) out.push_back(byte_of(b));
    }
  }
  return out;
}

// The parts of a pattern between its unbounded gaps.
std::vector<std::vector<BodyToken>> Segments(const std::vector<BodyToken>& tokens) {
  std::vector<std::vector<BodyToken>> segments(1);
  for (const BodyToken& t : tokens) {
    if (t.kind == BodyToken::kGap && t.open_high) {
      segments.emplace_back();
    } else {
      segments.back().push_back(t);
    }
  }
  return segments;
}

TEST(FragmentSearch, FindsWhatTheWholeExpressionFinds) {
  std::mt19937 rng(20261216);
  int planned = 0;
  int found = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> bodies;
    std::vector<std::vector<BodyToken>> tokens;
    for (int p = 0; p < 4; ++p) {
      bodies.push_back(RandomBody(rng));
      const BodyTranslation t = TranslateBodySignature(bodies.back());
      ASSERT_EQ(t.status, BodyTranslation::kOk) << bodies.back() << ": " << t.reason;
      ASSERT_TRUE(PlanFragments(t.tokens)) << bodies.back();
      tokens.push_back(t.tokens);
    }
    const auto db = CompileBodies(bodies);
    ASSERT_EQ(db->FragmentParts().size(), 1u);
    ASSERT_EQ(db->Patterns(), nullptr);  // every one of them is searched through fragments
    planned += 4;
    for (int sample = 0; sample < 8; ++sample) {
      // Filler, then occurrences (some changed or cut short) of random patterns, or of single
      // segments in any order, close together, which tests how segments chain.
      const bool by_segment = sample % 2 == 1;
      std::string data;
      for (unsigned n = rng() % 30; n > 0; --n) data.push_back(RandomByte(rng));
      for (unsigned k = rng() % (by_segment ? 8 : 4); k > 0; --k) {
        const auto& chosen = tokens[rng() % tokens.size()];
        std::string instance;
        if (by_segment) {
          const auto segments = Segments(chosen);
          instance = Instance(segments[rng() % segments.size()], rng);
        } else {
          instance = Instance(chosen, rng);
        }
        if (rng() % 3 == 0) instance[rng() % instance.size()] ^= 0x01;
        if (rng() % 4 == 0) instance.resize(rng() % instance.size());
        data += instance;
        for (unsigned n = rng() % (by_segment ? 4 : 10); n > 0; --n) {
          data.push_back(RandomByte(rng));
        }
      }
      unsigned expected = UINT_MAX;
      for (unsigned p = 0; p < bodies.size() && expected == UINT_MAX; ++p) {
        if (ExpressionFinds(bodies[p], data)) expected = p;
      }
      found += expected != UINT_MAX;
      std::string shown;
      for (const std::string& b : bodies) shown += b + "\n";
      ASSERT_EQ(FragmentSearchFinds(*db, data, rng), expected) << shown;
    }
  }
  // The samples must have exercised both answers.
  EXPECT_GT(found, 150);
  EXPECT_LT(found, planned * 2);
}

TEST(FragmentSearch, PatternsWithoutAUsableFragmentAreSearchedWhole) {
  const struct {
    const char* body;
    bool by_fragment;
  } cases[] = {
      {"41424344", true},
      {"414243", false},           // run shorter than a fragment
      {"0000000000", false},       // every window starts with 0x00
      {"0000414243440000", true},  // the window starts after the zeros
      {"41424344*45", false},      // the second segment has no run
      {"41424344{5-}45464748", true},
      {"41424344{0-5000}45", false},  // the segment spans too much
      {"41??42??43??44??", false},
  };
  for (const auto& c : cases) {
    const BodyTranslation t = TranslateBodySignature(c.body);
    ASSERT_EQ(t.status, BodyTranslation::kOk) << c.body;
    EXPECT_EQ(PlanFragments(t.tokens).has_value(), c.by_fragment) << c.body;
  }
  // Both kinds in one database, each found by its own search.
  const auto db = CompileBodies({"414243", "4142434445"});
  ASSERT_NE(db->Patterns(), nullptr);
  ASSERT_EQ(db->FragmentParts().size(), 1u);
}

}  // namespace
}  // namespace tarvenor
