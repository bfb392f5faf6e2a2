/*
 * Builds RTF documents around hand-made OLE1 objects and checks which members DecodeRtfObjects
 * takes from their \objdata hex. The builders nest: Le32 writes the length fields for Ole1, ToHex
 * turns its bytes into digits, and Document puts those into an object group. An intact package
 * gives the file it wraps, another embedded class its native data, and bytes that are no readable
 * embedded OLE1 object come out unchanged under a numbered name. Damage or a limit still yields
 * what was decoded, with the complete flag off.
 */
#include "kernel/decoders/rtf_objects.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/hex.h"
#include "tests/kernel/decoder_test_util.h"

namespace tarvenor {
namespace {

using decoders::DecodeLimits;
using decoders::DecodeRtfObjects;
using decoders::LooksLikeRtf;

// An embedded OLE1 "Package" object wrapping invoice.exe, written out field by field.
constexpr std::string_view kPackageObjectHex =
    "01050000"  // OLE version
    "02000000"  // format: embedded
    "08000000"
    "5061636b61676500"  // class "Package"
    "01000000"
    "00"  // topic ""
    "01000000"
    "00"                                              // item ""
    "50000000"                                        // native data: 80 bytes
    "0200"                                            //   stream header
    "696e766f6963652e65786500"                        //   label "invoice.exe"
    "433a5c55736572735c615c696e766f6963652e65786500"  //   "C:\Users\a\invoice.exe"
    "00000300"                                        //   reserved; kind 3: embedded file
    "14000000"
    "433a5c54656d705c696e766f6963652e65786500"  // temporary path, 20 bytes
    "0b000000"
    "4d5a90007061796c6f6164";  //   the file: 11 bytes
// The length is spelled out because the fourth byte is NUL, where a plain string constructor would
// stop.
const std::string kPackagedFile("MZ\x90\0payload", 11);

// Lowest byte first: 0x0501 becomes 01 05 00 00, the first field of the hex constant above.
std::string Le32(std::uint32_t value) {
  std::string out;
  for (int k = 0; k < 4; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
  return out;
}

// An embedded OLE1 object of this class; native_size defaults to the native data's size.
std::string Ole1(std::string_view class_name, std::string_view native,
                 std::uint32_t native_size = UINT32_MAX) {
  // The length counts the closing NUL, so an empty string is length 1 and one zero byte, five
  // bytes in all.
  const auto string = [](std::string_view s) { return Le32(s.size() + 1) + std::string(s) + '\0'; };
  // Format 2 marks the object as embedded. A caller's own native_size lets a test claim 1000 bytes
  // where only three follow.
  return Le32(0x0501) + Le32(2) + string(class_name) + string("") + string("") +
         Le32(native_size == UINT32_MAX ? native.size() : native_size) + std::string(native);
}

// A document holding one object group with this \objdata text.
std::string Document(std::string_view objdata) {
  return "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard Text\\par\n"
         "{\\object\\objemb{\\*\\objclass Package}\\objw100\\objh100{\\*\\objdata " +
         std::string(objdata) + "}{\\result{\\pict 0102}}}\n\\par}";
}

TEST(RtfObjects, PackageGivesTheWrappedFile) {
  std::string hex(kPackageObjectHex);
  // The step of 65 counts the two inserted characters, so the first run has 64 digits and the next
  // ones 63: the second break comes after 127 digits, between the halves of a byte.
  for (std::size_t at = 64; at < hex.size(); at += 65) hex.insert(at, "\r\n");
  const auto result = DecodeRtfObjects(Document(hex), DecodeLimits{});
  ASSERT_EQ(result.members.size(), 1u);
  EXPECT_EQ(result.members[0].name, "invoice.exe");
  EXPECT_EQ(result.members[0].bytes, kPackagedFile);
  EXPECT_TRUE(result.members[0].complete);
}

TEST(RtfObjects, WhatEachObjectGives) {
  const std::string native = "\xd0\xcf\x11\xe0 compound document";
  // Fifteen bytes are written and the literal's own closing NUL makes 16. The kind field after
  // label and path is 1, not 3, so no file is unwrapped.
  const std::string link_package = std::string("\x02\0lnk\0C:\\x\0\0\0\x01\0", 16);
  struct Case {
    const char* what;
    std::string bytes;
    std::string name;
    std::string member;
  } const cases[] = {
      {"other class: its native data", Ole1("Word.Document.8", native), "Word.Document.8", native},
      {"package of a link: its native data", Ole1("Package", link_package), "Package",
       link_package},
      {"not OLE1: the bytes", "plain bytes", "objdata1", "plain bytes"},
      {"linked OLE1: the bytes", Le32(0x0501) + Le32(1) + Le32(4) + "Foo", "objdata1",
       Le32(0x0501) + Le32(1) + Le32(4) + "Foo"},
      {"class length beyond the bytes", Le32(0x0501) + Le32(2) + Le32(99) + "Foo", "objdata1",
       Le32(0x0501) + Le32(2) + Le32(99) + "Foo"},
  };
  for (const auto& c : cases) {
    const auto result = DecodeRtfObjects(Document(ToHex(c.bytes)), DecodeLimits{});
    ASSERT_EQ(result.members.size(), 1u) << c.what;
    EXPECT_EQ(result.members[0].name, c.name) << c.what;
    EXPECT_EQ(result.members[0].bytes, c.member) << c.what;
    EXPECT_TRUE(result.members[0].complete) << c.what;
  }
}

// Skipped control words take their parameter with them: the 12 of \objw12 and the ff of \'ff add
// no bytes. \bin counts raw bytes even in a skipped group: after \bin2 the first two of three
// braces are data, and the third closes the group.
TEST(RtfObjects, DigitsAreFoundWhateverStandsBetweenThem) {
  struct Case {
    const char* what;
    std::string objdata;
    std::string bytes;
  } const cases[] = {
      {"blanks and line breaks", "4 1\t4\r\n2 \n 43", "ABC"},
      {"either case", "4a4B", "JK"},
      {"a plain nested group", "41{42}43", "ABC"},
      {"an ignorable group is skipped", "41{\\*\\junk 4242{44}}43", "AC"},
      {"control words and symbols", "41\\par 4\\~2\\'ff43\\objw12 44", "ABCD"},
      {"raw bytes after \\bin", "41\\bin3 }{x42", "A}{x\x42"},
      {"\\bin inside an ignorable group", "41{\\*\\x\\bin2 }}}42", "AB"},
      {"a nested \\objdata is part of its group", "41{\\*\\objdata 42}43", "AC"},
  };
  for (const auto& c : cases) {
    const auto result = DecodeRtfObjects(Document(c.objdata), DecodeLimits{});
    ASSERT_EQ(result.members.size(), 1u) << c.what;
    EXPECT_EQ(result.members[0].bytes, c.bytes) << c.what;
    EXPECT_TRUE(result.members[0].complete) << c.what;
  }
}

TEST(RtfObjects, DamagedObjectsAreIncomplete) {
  // Six digits are three bytes, so 8 of the 11 bytes the package declares for its file remain.
  std::string cut_package(kPackageObjectHex.substr(0, kPackageObjectHex.size() - 6));
  struct Case {
    const char* what;
    std::string document;
    std::string name;
    std::string bytes;
  } const cases[] = {
      {"group never closed", "{\\rtf1{\\*\\objdata 414243", "objdata1", "ABC"},
      {"nested group never closed", "{\\rtf1{\\*\\objdata 41{4243}", "objdata1", "ABC"},
      {"odd number of digits", Document("41424"), "objdata1", "AB"},
      {"stray text", Document("41zz42"), "objdata1", "AB"},
      {"\\bin beyond the input", "{\\rtf1{\\*\\objdata 41\\bin99 xy", "objdata1", "Axy"},
      {"negative \\bin", Document("41\\bin-5 42"), "objdata1", "AB"},
      {"native data beyond the bytes", Document(ToHex(Ole1("Equation.3", "abc", 1000))), "Equation.3",
       "abc"},
      {"no native size", Document(ToHex(Ole1("Equation.3", "").substr(0, 34))), "Equation.3", ""},
      {"packaged file cut", Document(cut_package), "invoice.exe", kPackagedFile.substr(0, 8)},
  };
  // The case without a native size keeps 34 of 37 header bytes, one byte into the four-byte size
  // field; the class name has been read by then and still names the member.
  for (const auto& c : cases) {
    const auto result = DecodeRtfObjects(c.document, DecodeLimits{});
    ASSERT_EQ(result.members.size(), 1u) << c.what;
    EXPECT_EQ(result.members[0].name, c.name) << c.what;
    EXPECT_EQ(result.members[0].bytes, c.bytes) << c.what;
    EXPECT_FALSE(result.members[0].complete) << c.what;
  }
}

// A longer word that starts with objdata, an escaped backslash and plain text open no object data,
// and a real \objdata without a single digit gives no member rather than an empty one.
TEST(RtfObjects, OnlyObjdataControlWordsCount) {
  for (const char* document :
       {"{\\rtf1{\\*\\objdatax 4142}}", "{\\rtf1 \\\\objdata 4142}", "{\\rtf1 objdata 4142}",
        "{\\rtf1{\\*\\objdata }}", "{\\rtf1{\\*\\objdata \\par}}"}) {
    EXPECT_TRUE(DecodeRtfObjects(document, DecodeLimits{}).members.empty()) << document;
  }
  // An escaped backslash before a real control word leaves it a control word.
  EXPECT_EQ(DecodeRtfObjects("{\\rtf1 \\\\\\objdata 41}", DecodeLimits{}).members.size(), 1u);
}

// The objects give 11, 2 and 3 bytes, 16 in all, which the limit tests count on. The decoder has
// to read on past the end of each document.
std::string ThreeObjects() {
  return Document(kPackageObjectHex) + Document(ToHex(Ole1("Equation.3", "eq"))) + Document("616263");
}

TEST(RtfObjects, EveryObjectInOrder) {
  const auto result = DecodeRtfObjects(ThreeObjects(), DecodeLimits{});
  ASSERT_EQ(result.members.size(), 3u);
  EXPECT_EQ(result.members[0].name, "invoice.exe");
  EXPECT_EQ(result.members[1].name, "Equation.3");
  EXPECT_EQ(result.members[2].name, "objdata3");
  EXPECT_EQ(result.members[2].bytes, "abc");
}

TEST(RtfObjects, CutInputNeverGivesAWrongWholeObject) {
  testing::ExpectPrefixesNeverCompleteWrongly(DecodeRtfObjects, ThreeObjects());
}

TEST(RtfObjects, LimitsStopDecodingAndMarkTheLastMember) {
  {
    const auto result = DecodeRtfObjects(ThreeObjects(), DecodeLimits{.max_members = 2});
    ASSERT_EQ(result.members.size(), 2u);
    EXPECT_TRUE(result.limit_reached);
    EXPECT_TRUE(result.members[0].complete);
    EXPECT_FALSE(result.members[1].complete);
  }
  {
    // The package uses 11 of the 12 bytes, which leaves one for the second object.
    const auto result = DecodeRtfObjects(ThreeObjects(), DecodeLimits{.max_total_bytes = 12});
    ASSERT_EQ(result.members.size(), 2u);
    EXPECT_TRUE(result.limit_reached);
    EXPECT_EQ(result.members[1].bytes, "e");
    EXPECT_FALSE(result.members[1].complete);
  }
  {
    // Limits met exactly are not exceeded: 16 bytes in three members fit both.
    const auto result =
        DecodeRtfObjects(ThreeObjects(), DecodeLimits{.max_total_bytes = 16, .max_members = 3});
    EXPECT_FALSE(result.limit_reached);
    EXPECT_EQ(testing::TotalBytes(result), 16u);
  }
}

TEST(RtfObjects, RecognisedByContent) {
  EXPECT_TRUE(LooksLikeRtf("{\\rtf1\\ansi"));
  EXPECT_TRUE(LooksLikeRtf("{\\rt"));  // word processors accept the short form
  EXPECT_FALSE(LooksLikeRtf(" {\\rtf1"));
  EXPECT_FALSE(LooksLikeRtf("{\\r"));
  EXPECT_FALSE(LooksLikeRtf(""));
}

}  // namespace
}  // namespace tarvenor
