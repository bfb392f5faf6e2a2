// Each wildcard form of the body-signature syntax, checked by what the translated expression
// finds in bytes, and the texts that are refused.
#include "kernel/match/body_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/kernel/expression_finds.h"

namespace tarvenor {
namespace {

// Feeds hex texts to TranslateBodySignature and judges it from outside. An accepted text must give
// an expression that finds one sample and misses a near one; a refused text must give the right
// status. The wording of the expression itself is not compared.
bool Finds(const std::string& expression, const std::string& data) {
  return testing::ExpressionFinds(expression, data);
}

struct MatchCase {
  const char* body;
  std::string matching;
  std::string other;  // close, but not matching
};

TEST(BodySignature, EachFormMatchesWhatItSays) {
  using namespace std::string_literals;
  // The s suffix keeps zero bytes: without it "\0\xff\0" would end at its first byte and become
  // empty. A half-byte wildcard is tested at its edge: 4? takes 'O' (0x4f) but not 'P' (0x50).
  const MatchCase cases[] = {
      {"41420043", "xxAB\0Cyy"s, "xxAB\0Dyy"s},
      {"4142??43",
       "AB\x7f"
       "C"s,
       "ABC"s},
      {"41424?", "ABO"s, "ABP"s},
      {"4142?3", "ABs"s, "ABt"s},
      {"4142*4344", "AB..........CD"s, "CDAB"s},
      {"4142{2}4344", "ABxxCD"s, "ABxCD"s},
      {"4142{-2}4344", "ABCD"s, "ABxxxCD"s},
      {"4142{3-}4344", "ABxxxxxCD"s, "ABxxCD"s},
      {"4142{1-2}4344", "ABxxCD"s, "ABxxxCD"s},
      {"4142(43|4445)46", "ABDEF"s, "ABDF"s},
      {"41(4?|50)43", "AOC"s, "AQC"s},
      {"00ff00", "\0\xff\0"s, "\0\xfe\0"s},
  };
  for (const auto& c : cases) {
    const BodyTranslation t = TranslateBodySignature(c.body);
    // A refused text has no expression worth searching with, so this stops the test.
    ASSERT_EQ(t.status, BodyTranslation::kOk) << c.body << ": " << t.reason;
    EXPECT_TRUE(Finds(t.expression, c.matching)) << c.body;
    EXPECT_FALSE(Finds(t.expression, c.other)) << c.body;
  }
}

TEST(BodySignature, RefusedTexts) {
  // kMalformed is for broken syntax, such as an odd digit or the reversed range {5-2}.
  // kUnsupported is for forms that are recognisable but not taken, such as a gap at either end.
  const struct {
    const char* body;
    BodyTranslation::Status status;
  } cases[] = {
      {"", BodyTranslation::kMalformed},
      {"414", BodyTranslation::kMalformed},
      {"41zz", BodyTranslation::kMalformed},
      {"41{2", BodyTranslation::kMalformed},
      {"41{x}42", BodyTranslation::kMalformed},
      {"41{5-2}42", BodyTranslation::kMalformed},
      {"41(42|)43", BodyTranslation::kMalformed},
      {"41(4243", BodyTranslation::kMalformed},
      {"41 42", BodyTranslation::kMalformed},
      {"41!(42|43)44", BodyTranslation::kUnsupported},
      {"41[1-2]42", BodyTranslation::kUnsupported},
      {"(B)4142", BodyTranslation::kUnsupported},
      {"*4142", BodyTranslation::kUnsupported},
      {"4142*", BodyTranslation::kUnsupported},
      {"????", BodyTranslation::kUnsupported},
      {"41{70000}42", BodyTranslation::kUnsupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranslateBodySignature(c.body).status, c.status) << c.body;
  }
}

}  // namespace
}  // namespace tarvenor
