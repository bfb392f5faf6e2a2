#include "kernel/decoders/binhex.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/kernel/decoder_test_util.h"

namespace tarvenor {
namespace {

using decoders::BinHexCrc;
using decoders::DecodeBinHex;
using decoders::DecodeLimits;
using decoders::LooksLikeBinHex;

// The fixtures were made by this independent encoder (CRC from Python's binascii.crc_hqx),
// as hqx(b"hello.txt", DATA, RSRC) and so on, printed and pasted here:
//
//   import binascii, struct
//   ALPHA = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"
//   def rle(data):
//       out, i = bytearray(), 0
//       while i < len(data):
//           c, n = data[i], 1
//           while i + n < len(data) and data[i + n] == c and n < 255: n += 1
//           if c == 0x90: out += b"\x90\x00" + (bytes([0x90, n]) if n > 1 else b"")
//           elif n >= 3: out += bytes([c, 0x90, n])
//           else: out += bytes([c]) * n
//           i += n
//       return bytes(out)
//   def sixbit(b):
//       bits = "".join(f"{x:08b}" for x in b); bits += "0" * (-len(bits) % 6)
//       return bytes(ALPHA[int(bits[i:i + 6], 2)] for i in range(0, len(bits), 6))
//   def hqx(name, data, rsrc, dlen=None, rlen=None, bad=()):
//       dlen = len(data) if dlen is None else dlen
//       rlen = len(rsrc) if rlen is None else rlen
//       head = bytes([len(name)]) + name + b"\0TEXTttxt\0\0" + struct.pack(">II", dlen, rlen)
//       def crc(section, part):
//           return struct.pack(">H", binascii.crc_hqx(section, 0) ^ (0x0101 if part in bad else 0))
//       stream = head + crc(head, "head") + data + crc(data, "data") + rsrc + crc(rsrc, "rsrc")
//       body = b":" + sixbit(rle(stream)) + b":"
//       lines = [body[i:i + 64] for i in range(0, len(body), 64)]
//       return "(This file must be converted with BinHex 4.0)\n" + "\n".join(lines)
//   DATA = b"Hello, BinHex!\n" + b"A" * 300 + b"\x90" * 5 + b"end"
//   RSRC = b"\x00" * 20 + b"RSRC\x90"
constexpr std::string_view kHeaderLine = "(This file must be converted with BinHex 4.0)\n";
constexpr std::string_view kGood =  // hqx(b"hello.txt", DATA, RSRC)
    R"hqx(:#@KPE'a[,R4iG!"849K8G(4iG!#3"!&$!*!$'ET25'9XE'mX)%*TENKPH#%+3C$
r3C!YN!#3"@9ZC)YY!*!88P053j!!90i:)hqx";
constexpr std::string_view kBadDataCrc =  // hqx(b"hello.txt", DATA, RSRC, bad=("data",))
    R"hqx(:#@KPE'a[,R4iG!"849K8G(4iG!#3"!&$!*!$'ET25'9XE'mX)%*TENKPH#%+3C$
r3C!YN!#3"@9ZC)TX!*!88P053j!!90i:)hqx";
constexpr std::string_view kBadHeaderCrc =  // hqx(b"hello.txt", DATA, RSRC, bad=("head",))
    R"hqx(:#@KPE'a[,R4iG!"849K8G(4iG!#3"!&$!*!$'EY15'9XE'mX)%*TENKPH#%+3C$
r3C!YN!#3"@9ZC)YY!*!88P053j!!90i:)hqx";
constexpr std::string_view kHugeLength =  // hqx(b"big", b"abc", b"", dlen=0xFFFFFFF0)
    R"hqx(:!f*TC`"849K8G(4iG!!!rj!$m!#3"(&MB@*MRGB!!!:)hqx";
constexpr std::string_view kNoName =  // hqx(b"", b"xyz", b""): a name length of 0
    R"hqx(:!!"849K8G(4iG!#3"3-!N!6KShKjHKbe!!!:)hqx";
constexpr std::string_view kDataOnly =  // hqx(b"a.bin", b"\x01\x02\x03", b"")
    R"hqx(:"@%ZBQPZ!&4&@&4dG(Kd!*!&!`#3"$%`!3)$B6%!!!:)hqx";

const std::string kData =
    "Hello, BinHex!\n" + std::string(300, 'A') + std::string(5, '\x90') + "end";
const std::string kRsrc = std::string(20, '\0') + "RSRC\x90";

std::string Hqx(std::string_view body) { return std::string(kHeaderLine) + std::string(body); }

TEST(BinHex, CrcIsTheXmodemCrc) {
  EXPECT_EQ(BinHexCrc("123456789"), 0x31C3);  // the published check value
  EXPECT_EQ(BinHexCrc(""), 0);
  EXPECT_EQ(BinHexCrc("6789", BinHexCrc("12345")), 0x31C3);
}

TEST(BinHex, DecodesBothForksAmongOtherText) {
  std::string input = "From: someone\r\n\r\n" + Hqx(kGood) + "\r\n\r\n--\r\nsignature\r\n";
  const auto result = DecodeBinHex(input, DecodeLimits{});
  ASSERT_EQ(result.members.size(), 2u);
  EXPECT_FALSE(result.limit_reached);
  EXPECT_EQ(result.members[0].name, "hello.txt");
  EXPECT_EQ(result.members[0].bytes, kData);
  EXPECT_TRUE(result.members[0].complete);
  EXPECT_EQ(result.members[1].name, "hello.txt/..namedfork/rsrc");
  EXPECT_EQ(result.members[1].bytes, kRsrc);
  EXPECT_TRUE(result.members[1].complete);
}

TEST(BinHex, StreamsWithoutHeaderLineAndSeveralStreams) {
  const auto bare = DecodeBinHex(std::string("\n") + std::string(kDataOnly) + "\n", DecodeLimits{});
  ASSERT_EQ(bare.members.size(), 1u);  // an empty resource fork gives no member
  EXPECT_EQ(bare.members[0].name, "a.bin");
  EXPECT_EQ(bare.members[0].bytes, "\x01\x02\x03");
  EXPECT_TRUE(bare.members[0].complete);

  const auto two = DecodeBinHex(Hqx(kGood) + "\n\n" + Hqx(kDataOnly), DecodeLimits{});
  ASSERT_EQ(two.members.size(), 3u);
  EXPECT_EQ(two.members[2].name, "a.bin");
  for (const auto& member : two.members) EXPECT_TRUE(member.complete) << member.name;
}

TEST(BinHex, DamagedStreamsAreIncomplete) {
  std::string bad_character = Hqx(kGood);
  bad_character[bad_character.find("TENK")] = '7';  // not in the alphabet; inside the data fork
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::pair<std::string, bool>> members;  // bytes (a prefix is enough), complete
  } const cases[] = {
      {"data fork CRC", Hqx(kBadDataCrc), {{kData, false}, {kRsrc, true}}},
      {"header CRC", Hqx(kBadHeaderCrc), {{kData, false}, {kRsrc, false}}},
      {"data length beyond the stream", Hqx(kHugeLength), {{"abc", false}}},
      {"character outside the alphabet", bad_character, {{"Hello, B", false}}},
      {"no closing colon", Hqx(kGood.substr(0, 50)), {{"Hello", false}}},
      {"header cut", Hqx(kGood.substr(0, 8)), {{"", false}}},
      {"name length of 0, CRC right", Hqx(kNoName), {{"xyz", false}}},
      {"nothing after the colon", Hqx(":"), {{"", false}}},
  };
  for (const auto& c : cases) {
    const auto result = DecodeBinHex(c.input, DecodeLimits{});
    ASSERT_EQ(result.members.size(), c.members.size()) << c.what;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_TRUE(result.members[i].bytes.starts_with(c.members[i].first)) << c.what;
      EXPECT_EQ(result.members[i].complete, c.members[i].second) << c.what;
    }
  }
}

TEST(BinHex, CutInputNeverGivesAWrongWholeFork) {
  testing::ExpectPrefixesNeverCompleteWrongly(DecodeBinHex, Hqx(kGood));
}

// A test-side packer into the BinHex alphabet (runs are written by hand): enough to build a
// run-length bomb, whose content matters only for its size.
std::string PackSixBits(std::string_view bytes) {
  constexpr std::string_view alphabet =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string out = ":";
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : bytes) {
    bits = bits << 8 | static_cast<unsigned char>(c);
    for (count += 8; count >= 6; count -= 6) out += alphabet[(bits >> (count - 6)) & 0x3F];
  }
  if (count > 0) out += alphabet[(bits << (6 - count)) & 0x3F];
  return out + ":";
}

TEST(BinHex, RunLengthBombStopsAtTheByteLimit) {
  std::string header(
      "\x04"
      "bomb"
      "\0"
      "TEXTttxt"
      "\0\0"
      "\xff\xff\xff\xff"
      "\0\0\0\0",
      24);
  const std::uint16_t crc = BinHexCrc(header);
  std::string stream = header + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF) + "X";
  for (int i = 0; i < 20000; ++i) stream += "\x90\xff";  // 20000 runs of 255: about 5 MB
  const auto result =
      DecodeBinHex(Hqx(PackSixBits(stream)), DecodeLimits{.max_total_bytes = 1 << 20});
  ASSERT_EQ(result.members.size(), 1u);
  EXPECT_TRUE(result.limit_reached);
  EXPECT_EQ(result.members[0].bytes, std::string(1 << 20, 'X'));
  EXPECT_FALSE(result.members[0].complete);
}

TEST(BinHex, LimitsStopDecodingAndMarkTheLastMember) {
  {
    const auto result = DecodeBinHex(Hqx(kGood), DecodeLimits{.max_total_bytes = 100});
    ASSERT_EQ(result.members.size(), 1u);
    EXPECT_TRUE(result.limit_reached);
    EXPECT_EQ(result.members[0].bytes, kData.substr(0, 100));
    EXPECT_FALSE(result.members[0].complete);
  }
  {
    const auto result = DecodeBinHex(Hqx(kGood), DecodeLimits{.max_members = 1});
    ASSERT_EQ(result.members.size(), 1u);
    EXPECT_TRUE(result.limit_reached);
    EXPECT_EQ(result.members[0].bytes, kData);
    EXPECT_FALSE(result.members[0].complete);  // its resource fork was not returned
  }
  {
    const auto result = DecodeBinHex(
        Hqx(kGood), DecodeLimits{.max_total_bytes = kData.size() + kRsrc.size(), .max_members = 2});
    EXPECT_FALSE(result.limit_reached);
    ASSERT_EQ(result.members.size(), 2u);
    EXPECT_TRUE(result.members[1].complete);
  }
}

TEST(BinHex, RecognisedByContent) {
  struct Case {
    std::string head;
    bool expected;
  } const cases[] = {
      {Hqx(kGood), true},
      {"Subject: x\n\n(This file must be converted with BinHex 4.0)\n", true},
      {"\r\n" + std::string(kDataOnly), true},
      {":short:", false},
      {": this is a line of text that starts with a colon", false},
      {"plain text", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeBinHex(c.head), c.expected) << c.head;
}

}  // namespace
}  // namespace tarvenor
