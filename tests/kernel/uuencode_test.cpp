/*
 * Runs the uuencode decoder, and its base64 form, on text built in memory. Constants hold encoded
 * lines beside the bytes they stand for, and TwoFiles wraps them in begin and end lines and stray
 * prose, so one input serves the plain decoding, cut input, limit and recognition tests. Small
 * tables of literal inputs cover damaged files and begin lines that do not count. The complete
 * flag matters as much as the bytes, since damaged input still yields what could be decoded.
 */
#include "kernel/decoders/uuencode.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/kernel/decoder_test_util.h"

namespace tarvenor {
namespace {

using decoders::DecodeLimits;
using decoders::DecodeUuencoded;
using decoders::LooksLikeUuencoded;

// The encoded lines come from Python's binascii, 45 bytes a line:
//   binascii.b2a_uu(bytes(range(100))[i:i+45], backtick=True)     then "`"
//   binascii.b2a_uu(b"second file\0\xff with zeros\0\0\0")        then " "
// The first encoder writes "`" for zero; the second writes " ", which leaves trailing blanks.
constexpr std::string_view kFirstLines =
    R"uu(M``$"`P0%!@<("0H+#`T.#Q`1$A,4%187&!D:&QP='A\@(2(C)"4F)R@I*BLL
M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9
*6EM<75Y?8&%B8P``
`
)uu";
// The leading ";" is the length character: 59 - 32 = 27 bytes, which take 36 characters. The last
// three bytes are zeros, so the last four of those characters are blanks.
constexpr std::string_view kSecondLines = ";<V5C;VYD(&9I;&4 _R!W:71H('IE<F]S    \n \n";
// The length is given because the text holds NUL bytes; built from the pointer alone, the string
// would end after "second file".
const std::string kSecondBytes("second file\0\xff with zeros\0\0\0", 27);

std::string Bytes0To99() {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Two files among other text: CR LF lines and "`" in the first, " " and trailing blanks in the
// second.
std::string TwoFiles() {
  // The second begin line has a four-digit mode, blanks inside the name and two blanks after it;
  // the decoded name must keep the inner blanks and lose the trailing ones.
  return "Here is the tool you asked for.\n\nbegin 644 first.bin\r\n" + WithCrLf(kFirstLines) +
         "end\r\n-- \nAnd its notes:\nbegin 0600 notes and more.txt  \n" +
         std::string(kSecondLines) + "end\n\nBye\n";
}

TEST(Uuencode, DecodesEveryFileAmongOtherText) {
  const auto result = DecodeUuencoded(TwoFiles(), DecodeLimits{});
  ASSERT_EQ(result.members.size(), 2u);
  EXPECT_FALSE(result.limit_reached);
  EXPECT_EQ(result.members[0].name, "first.bin");
  EXPECT_EQ(result.members[0].bytes, Bytes0To99());
  EXPECT_TRUE(result.members[0].complete);
  EXPECT_EQ(result.members[1].name, "notes and more.txt");
  EXPECT_EQ(result.members[1].bytes, kSecondBytes);
  EXPECT_TRUE(result.members[1].complete);
}

TEST(Uuencode, Base64FormDecodes) {
  // base64.encodebytes(b"base64 member \0\xfe\xff" * 4)
  const std::string input =
      "junk\nbegin-base64 644 b64.bin\n"
      "YmFzZTY0IG1lbWJlciAA/v9iYXNlNjQgbWVtYmVyIAD+/2Jhc2U2NCBtZW1iZXIgAP7/YmFzZTY0\r\n"
      "IG1lbWJlciAA/v8=\n====\ntrailer\n";
  // 4 * 17 = 68 bytes. The first line's 76 characters give 57 of them and the second's 16, with
  // one "=", give 11, so the member is joined across lines with different line ends.
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += std::string("base64 member \0\xfe\xff", 17);
  const auto result = DecodeUuencoded(input, DecodeLimits{});
  ASSERT_EQ(result.members.size(), 1u);
  EXPECT_EQ(result.members[0].name, "b64.bin");
  EXPECT_EQ(result.members[0].bytes, expected);
  EXPECT_TRUE(result.members[0].complete);
}

TEST(Uuencode, DamagedFilesAreIncomplete) {
  // Most inputs use "#86)C": "#" is 35 - 32 = 3 bytes, and the values 24, 22, 9, 35 join into 97,
  // 98, 99, which is "abc".
  struct Case {
    const char* what;
    std::string input;
    // Bytes are expected even from a damaged line. In "#8z)C" the "z" gives 122 - 32 = 90, whose
    // low six bits are 26, so the middle byte becomes 0xa2 and decoding goes on, but the member is
    // no longer complete.
    std::vector<std::pair<std::string, bool>> members;  // bytes, complete
  } const cases[] = {
      {"no end line", "begin 644 a\n#86)C\n", {{"abc", false}}},
      {"no end line after the zero line", "begin 644 a\n#86)C\n`\n", {{"abc", false}}},
      {"no data at all", "begin 644 a\n", {{"", false}}},
      {"character outside the encoding",
       "begin 644 a\n#8z)C\n`\nend\n",
       {{std::string("a\xa2") + "c", false}}},
      {"text instead of data", "begin 644 a\nhello there\nend\n", {{"", false}}},
      {"next file before end",
       "begin 644 a\n#86)C\nbegin 644 b\n#86)C\n`\nend\n",
       {{"abc", false}, {"abc", true}}},
      {"base64 without its ====", "begin-base64 644 a\nYWJj\n", {{"abc", false}}},
      {"base64 with a dangling character", "begin-base64 644 a\nYWJjZ\n====\n", {{"abc", false}}},
      // Accepted as whole: these are what encoders and mailers commonly produce.
      {"empty file", "begin 644 a\n`\nend\n", {{"", true}}},
      {"no zero line", "begin 644 a\n#86)C\nend\n", {{"abc", true}}},
      {"blanks stripped from a line", "begin 644 a\n#``\n`\nend\n", {{std::string(3, '\0'), true}}},
      {"blank lines before end", "begin 644 a\n#86)C\n`\n\n\nend\n", {{"abc", true}}},
  };
  for (const auto& c : cases) {
    const auto result = DecodeUuencoded(c.input, DecodeLimits{});
    ASSERT_EQ(result.members.size(), c.members.size()) << c.what;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      // The one input with two members names them "a" and "b", in that order.
      EXPECT_EQ(result.members[i].name, i == 0 ? "a" : "b") << c.what;
      EXPECT_EQ(result.members[i].bytes, c.members[i].first) << c.what;
      EXPECT_EQ(result.members[i].complete, c.members[i].second) << c.what;
    }
  }
}

// In turn: no mode, no name, a digit that is not octal, a blank before the word, and a longer
// word. Such a line must not open even an incomplete member, although sound data follows it.
TEST(Uuencode, NotABeginLine) {
  for (const char* input :
       {"begin\n#86)C\n`\nend\n", "begin 644\n#86)C\nend\n", "begin 9 a\n#86)C\nend\n",
        " begin 644 a\n#86)C\nend\n", "begins 644 a\n#86)C\nend\n"}) {
    EXPECT_TRUE(DecodeUuencoded(input, DecodeLimits{}).members.empty()) << input;
  }
}

TEST(Uuencode, CutInputNeverGivesAWrongWholeFile) {
  testing::ExpectPrefixesNeverCompleteWrongly(DecodeUuencoded, TwoFiles());
  testing::ExpectPrefixesNeverCompleteWrongly(DecodeUuencoded,
                                              "begin-base64 644 a\nYWJjZGVmZ2hp\nYWJj\n====\n");
}

TEST(Uuencode, LimitsStopDecodingAndMarkTheLastMember) {
  // The two files hold 100 and 27 bytes, from which the byte limits below are chosen.
  const std::string input = TwoFiles();
  {
    // 60 falls 15 bytes into the second encoded line (45 + 15), so the cut is made at the exact
    // byte and not at a line's end.
    const auto result = DecodeUuencoded(input, DecodeLimits{.max_total_bytes = 60});
    ASSERT_EQ(result.members.size(), 1u);
    EXPECT_TRUE(result.limit_reached);
    EXPECT_EQ(result.members[0].bytes, Bytes0To99().substr(0, 60));
    EXPECT_FALSE(result.members[0].complete);
  }
  {
    const auto result = DecodeUuencoded(input, DecodeLimits{.max_total_bytes = 100});
    ASSERT_EQ(result.members.size(), 2u);  // the first fits exactly; the second gets nothing
    EXPECT_TRUE(result.limit_reached);
    EXPECT_TRUE(result.members[0].complete);
    EXPECT_EQ(result.members[1].bytes, "");
    EXPECT_FALSE(result.members[1].complete);
  }
  {
    const auto result = DecodeUuencoded(input, DecodeLimits{.max_members = 1});
    ASSERT_EQ(result.members.size(), 1u);
    EXPECT_TRUE(result.limit_reached);
    EXPECT_EQ(result.members[0].bytes, Bytes0To99());
    EXPECT_FALSE(result.members[0].complete);  // the input holds more than was returned
  }
  {
    // With no member to mark as incomplete, limit_reached alone tells that something was left out.
    const auto result = DecodeUuencoded(input, DecodeLimits{.max_members = 0});
    EXPECT_TRUE(result.members.empty());
    EXPECT_TRUE(result.limit_reached);
  }
  {
    const auto result =
        DecodeUuencoded(input, DecodeLimits{.max_total_bytes = 127, .max_members = 2});
    EXPECT_FALSE(result.limit_reached);  // both fit exactly
    EXPECT_EQ(testing::TotalBytes(result), 127u);
  }
}

TEST(Uuencode, RecognisedByContent) {
  struct Case {
    std::string head;
    bool expected;
  } const cases[] = {
      {TwoFiles(), true},
      {"begin 644 a\r\n#86)C\r\n", true},
      {"begin-base64 644 a\nYWJj\n", true},
      {"begin 644 a\n`\nend\n", true},
      {"begin 644 a\n", false},  // nothing after it yet
      {"We begin 644 a\n#86)C\n", false},
      {"begin 10 minutes\nlater than planned\n", false},
      {"begin 644 a\n#86)C86)C86)C\n", false},  // longer than its length character allows
      {"begin-base64 644 a\nnot base64!\n", false},
      {"", false},
  };
  // Recognition is stricter than decoding: a lone begin line decodes to an empty, incomplete
  // member, yet is not recognised until a fitting data line follows.
  for (const auto& c : cases) EXPECT_EQ(LooksLikeUuencoded(c.head), c.expected) << c.head;
}

}  // namespace
}  // namespace tarvenor
