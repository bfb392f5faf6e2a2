// Hexadecimal text, message digests and little-endian integers against known answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/digest.h"
#include "codec/hex.h"
#include "codec/little_endian.h"

namespace tarvenor::testing {
namespace {

TEST(Hex, EncodesEveryByteInEitherCase) {
  // The explicit length 7 matters: the data starts with a zero byte, where construction from a
  // plain C string would stop and leave an empty string.
  const std::string all_nibbles("\x00\x01\x7f\x80\xab\xff\x5a", 7);
  EXPECT_EQ(ToHex(all_nibbles), "00017f80abff5a");
  EXPECT_EQ(ToHex(all_nibbles, HexCase::kUpper), "00017F80ABFF5A");
  EXPECT_EQ(ToHex(""), "");
  // The text already in the string has to survive, which shows that AppendHex adds at the end: a
  // backslash and x followed by the byte 0x9c gives \x9c.
  std::string out = "\\x";
  const std::uint8_t one = 0x9c;
  AppendHex(out, &one, 1);
  EXPECT_EQ(out, "\\x9c");
}

TEST(Hex, DecodesEitherCaseAndRefusesWhatIsNotHex) {
  struct Case {
    const char* text;
    bool valid;
    std::string bytes;
  };
  const Case cases[] = {
      {"", true, ""},
      {"00ff7F80", true, std::string("\x00\xff\x7f\x80", 4)},
      {"aBcD", true, "\xab\xcd"},
      {"abc", false, ""},   // odd length
      {"0g", false, ""},    // no digit
      {"12 4", false, ""},  // a space
      {"-1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = FromHex(c.text);
    // A failed ASSERT leaves the test here, so the dereference below is not reached with an empty
    // result.
    ASSERT_EQ(bytes.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*bytes, c.bytes);
    }
    // IsHexText looks at the characters and not at their number, so "abc" passes it although
    // FromHex refuses its odd length. The empty text passes both.
    EXPECT_EQ(IsHexText(c.text), c.valid || std::string(c.text) == "abc");
  }
  EXPECT_EQ(*FromHex(ToHex(std::string("\x01\xfe", 2))), std::string("\x01\xfe", 2));
}

// The standard test vectors of each algorithm.
struct DigestCase {
  DigestKind kind;
  const char* message;
  const char* hex;
};
const DigestCase kDigestCases[] = {
    {DigestKind::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestKind::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestKind::kSha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};

TEST(Digest, OneShotGivesTheKnownAnswers) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.hex);
    const std::string message = c.message;
    EXPECT_EQ(HexDigest(c.kind, message), c.hex);
    // One buffer sized for the largest digest serves each kind; only the first DigestSize bytes of
    // it are compared.
    std::uint8_t raw[kLargestDigestSize];
    ASSERT_TRUE(ComputeDigest(c.kind, message.data(), message.size(), raw));
    EXPECT_EQ(ToHex(raw, DigestSize(c.kind)), c.hex);
  }
  // Entry 5 has to stay SHA-256 of "abc", and entry 0 MD5 of the empty message, because tests
  // address the table by index.
  EXPECT_EQ(Sha256Hex("abc"), kDigestCases[5].hex);
}

// One Digester restarted for every message, the message given a byte at a time and whole: the
// pooled use of the scan, where a context that kept state between messages would show.
TEST(Digest, StreamingMatchesOneShotAndRestartsCleanly) {
  Digester digester;
  ASSERT_TRUE(digester.Valid());
  // The second round makes MD5 follow SHA-256, a change of kind that a single pass over the table
  // does not contain.
  for (int round = 0; round < 2; ++round) {
    for (const DigestCase& c : kDigestCases) {
      SCOPED_TRACE(c.hex);
      const std::string message = c.message;
      ASSERT_TRUE(digester.Start(c.kind));
      // For an empty message this loop makes no call, so Start directly followed by FinishHex must
      // give the digest of no data.
      for (char byte : message) ASSERT_TRUE(digester.Update(&byte, 1));
      EXPECT_EQ(digester.FinishHex(), c.hex);
      // Left unfinished: the next Start must forget it.
      ASSERT_TRUE(digester.Start(c.kind));
      digester.Update("left over");
      ASSERT_TRUE(digester.Start(c.kind));
      digester.Update(message);
      std::uint8_t raw[kLargestDigestSize];
      ASSERT_TRUE(digester.Finish(raw));
      EXPECT_EQ(ToHex(raw, DigestSize(c.kind)), c.hex);
    }
  }
  // Moving hands the context over: the source turns invalid and refuses Start, while the target
  // works on.
  Digester moved = std::move(digester);
  EXPECT_FALSE(digester.Valid());
  EXPECT_FALSE(digester.Start(DigestKind::kMd5));
  ASSERT_TRUE(moved.Start(DigestKind::kMd5));
  EXPECT_EQ(moved.FinishHex(), kDigestCases[0].hex);
}

TEST(LittleEndian, ReadsAndWritesLowByteFirst) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(LoadLe16(bytes), 0x0201u);
  EXPECT_EQ(LoadLe32(bytes), 0x04030201u);
  EXPECT_EQ(LoadLe64(bytes), 0x8807060504030201ull);
  // A width of 3 gives 0x01 + (0x02 << 8) + (0x03 << 16) = 0x030201, and a width of 0 reads as
  // zero.
  EXPECT_EQ(LoadLe(bytes, 3), 0x030201u);
  EXPECT_EQ(LoadLe(bytes, 0), 0u);
  std::string out;
  AppendLe32(out, 0x88070605u);
  AppendLe64(out, 0x0102030405060708ull);
  EXPECT_EQ(out, std::string("\x05\x06\x07\x88\x08\x07\x06\x05\x04\x03\x02\x01", 12));
  // Overwrites bytes 4 to 7 in place, the low half of the 64-bit value appended above.
  PutLe32(out, 4, 0xdeadbeefu);
  EXPECT_EQ(LoadLe32(out.data() + 4), 0xdeadbeefu);
  std::uint8_t stored[4];
  StoreLe32(stored, 0xa1b2c3d4u);
  EXPECT_EQ(LoadLe32(stored), 0xa1b2c3d4u);
}

}  // namespace
}  // namespace tarvenor::testing
