#include "kernel/scan_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cwchar>
#include <locale>
#include <string>

#include "codec/cp1251.h"
#include "codec/hex.h"
#include "kernel/cp1251_case.h"
#include "kernel/kernel.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_dir.h"

namespace tarvenor {
namespace {

using testing::FaultyFileSystem;
using testing::TempDir;

// A file of `size` filler bytes with `bytes` written at each offset of `at`.
std::string Filled(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> at,
                   char filler = '\x11') {
  std::string content(size, filler);
  for (const auto& [offset, bytes] : at) content.replace(offset, bytes.size(), bytes);
  return content;
}

class FindInFileTest : public ::testing::Test {
 protected:
  // Searches the content, written to a file, from start in mode.
  std::int64_t Find(const std::string& content, const std::string& pattern, std::int64_t start = 0,
                    int mode = 1) {
    const std::string path = dir_.Write("target.bin", content);
    ScanStream stream(platform::FileSystem::Default());
    stream.OpenScanStream(path);
    EXPECT_TRUE(stream.IsOpen());
    return stream.FindInFile(pattern, start, mode);
  }
  TempDir dir_;
};

TEST(HexDigitsOnly, KeepsHexDigitsInOrder) {
  EXPECT_EQ(HexDigitsOnly("4D-5a 90?zZgG\n\xC0"
                          "Ff"),
            "4D5a90Ff");
  EXPECT_EQ(HexDigitsOnly(""), "");
  EXPECT_EQ(HexDigitsOnly("xyz"), "");
}

TEST_F(FindInFileTest, HexPatternPreparation) {
  const std::string file = Filled(64, {{10, "\x4D\x5A\x90"}, {40, std::string("\x4D\x5A\x00", 3)}});
  struct Case {
    std::string pattern;
    std::int64_t expected;
  } const cases[] = {
      {"4D5A90", 10},
      {"4d5a90", 10},
      {"4D 5A 90", 10},
      {"4D-5A-90", 10},
      {"4D5A9", 10},  // odd last digit dropped: 4D 5A
      {"4D5A00", 40},
      {std::string("4D5A\0"
                   "90",
                   7),
       10},  // cut at the NUL: 4D 5A
      {std::string("4D5A\0"
                   "00",
                   7),
       10},
      {"4D5A??00", 40},  // no wildcards: "?" is dropped
      {"9", -1},         // no whole byte
      {"ZZ", -1},
      {"", -1},
      {std::string("\0"
                   "4D5A",
                   5),
       -1},
      {"4D5A91", -1},
      {"114D", 9},
      {"gg11gg", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(file, c.pattern), c.expected) << c.pattern;
}

TEST_F(FindInFileTest, EveryOffsetAcrossWindowsAndAtTheEnd) {
  // Pattern bytes at each offset around the first window's end and the file's end.
  const std::string pattern = "A1B2C3D4";  // 4 bytes
  const std::string bytes = "\xA1\xB2\xC3\xD4";
  struct Case {
    std::size_t size;
    std::size_t offset;
  } const cases[] = {
      {20000, 0},     {20000, 8187},  {20000, 8188},  {20000, 8189},
      {20000, 8190},  {20000, 8191},  {20000, 8192},  {20000, 8193},
      {20000, 16380}, {20000, 16382}, {20000, 19996}, {8192, 8188},
      {8193, 8189},   {8196, 8192},   {4, 0},         {3 * 8192 + 7, 3 * 8192 + 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(Filled(c.size, {{c.offset, bytes}}), pattern),
              static_cast<std::int64_t>(c.offset))
        << "size " << c.size << " offset " << c.offset;
  }
  // Cut by the end of the file, or longer than the file: not found.
  EXPECT_EQ(Find(Filled(20000, {{19997, "\xA1\xB2\xC3"}}), pattern), -1);
  EXPECT_EQ(Find("\xA1\xB2\xC3", pattern), -1);
  // A long pattern across the window boundary.
  std::string long_bytes;
  for (int i = 0; i < 127; ++i) long_bytes.push_back(static_cast<char>(0x80 + i));
  const std::string long_pattern = ToHex(long_bytes, HexCase::kUpper);
  for (std::size_t offset : {8192 - 127, 8192 - 64, 8192 - 1, 8192, 2 * 8192 - 200}) {
    EXPECT_EQ(Find(Filled(30000, {{offset, long_bytes}}), long_pattern),
              static_cast<std::int64_t>(offset))
        << offset;
  }
}

TEST_F(FindInFileTest, StartOffsets) {
  const std::string file = Filled(12000, {{100, "\x4D\x5A"}, {9000, "\x4D\x5A"}});
  struct Case {
    std::int64_t start;
    std::int64_t expected;
  } const cases[] = {{0, 100},   {100, 100},  {101, 9000}, {8191, 9000},  {9000, 9000},
                     {9001, -1}, {11998, -1}, {12000, -1}, {1 << 20, -1}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(Find(file, "4D5A", c.start), c.expected) << c.start;
}

TEST_F(FindInFileTest, TextModes) {
  // "MZ", then Cyrillic "ПРИВЕТ" in upper case (code page 1251), then "Ёж".
  const std::string file = Filled(
      9000, {{0, "MZ"}, {8190, "\xCF\xD0\xC8\xC2\xC5\xD2"}, {500, "\xA8\xE6"}, {600, "\x8A\xBD"}});
  struct Case {
    std::string pattern;
    int mode;
    std::int64_t expected;
  } const cases[] = {
      {"MZ", 2, 0},
      {"mz", 2, -1},
      {"mz", 3, 0},
      {"mZ", 3, 0},
      {"\xEF\xF0\xE8\xE2\xE5\xF2", 3, 8190},  // "привет" finds "ПРИВЕТ" across the window
      {"\xEF\xF0\xE8\xE2\xE5\xF2", 2, -1},
      {"\xCF\xD0\xC8\xC2\xC5\xD2", 2, 8190},
      {"\xB8\xC6", 3, 500},  // "ёЖ" finds "Ёж"
      {"\x9A\xBE", 3, 600},  // "љѕ" finds "ЉЅ"
      {"4D5A", 2, -1},       // no hexadecimal reading in the text modes
      {"", 2, -1},
      {"", 3, -1},
      {"MZ", 0, -1},
      {"MZ", 4, -1},
      {"4D5A", 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(file, c.pattern, 0, c.mode), c.expected) << c.pattern << " mode " << c.mode;
  }
}

// The case tables agree, byte by byte, with iconv's reading of code page 1251 and the Unicode
// case mapping of the C.UTF-8 locale: a byte's other case is the byte of the mapped character,
// or the byte itself when the mapped character has no byte of its own.
TEST(Cp1251Case, AgreesWithIconvAndUnicodeCaseMapping) {
  const std::locale utf8("C.UTF-8");
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(utf8);
  const auto& codec = std::use_facet<std::codecvt<wchar_t, char, std::mbstate_t>>(utf8);
  const auto mapped = [&](std::uint8_t c, bool upper) {
    const std::string in = Cp1251ToUtf8(std::string(1, static_cast<char>(c)));
    std::mbstate_t state{};
    const char* in_next = nullptr;
    wchar_t wide[4];
    wchar_t* wide_end = nullptr;
    codec.in(state, in.data(), in.data() + in.size(), in_next, wide, wide + 4, wide_end);
    if (wide_end - wide != 1) return c;
    const wchar_t other = upper ? ctype.toupper(wide[0]) : ctype.tolower(wide[0]);
    char out[8];
    char* out_end = nullptr;
    const wchar_t* other_next = nullptr;
    state = std::mbstate_t{};
    codec.out(state, &other, &other + 1, other_next, out, out + sizeof out, out_end);
    const std::string back = Utf8ToCp1251(std::string(out, out_end));
    if (back.size() != 1 || (back[0] == '?' && other != L'?')) return c;
    return static_cast<std::uint8_t>(back[0]);
  };
  int letters = 0;
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<std::uint8_t>(c);
    EXPECT_EQ(Cp1251Upper(byte), mapped(byte, true)) << "byte " << c;
    EXPECT_EQ(Cp1251Lower(byte), mapped(byte, false)) << "byte " << c;
    letters += Cp1251Upper(byte) != Cp1251Lower(byte) ? 1 : 0;
  }
  EXPECT_GT(letters, 2 * (26 + 32));  // the locale's mapping was really consulted
}

TEST_F(FindInFileTest, PatternLengthLimit) {
  const std::string thousand(1000, 'q');
  const std::string file = Filled(5000, {{1234, thousand}});
  EXPECT_EQ(Find(file, thousand, 0, 2), 1234);
  EXPECT_EQ(Find(file, thousand + "q", 0, 2), -1);
  EXPECT_EQ(Find(file, thousand + "q", 0, 3), -1);
  std::string hex;
  for (int i = 0; i < 1000; ++i) hex += "71";
  EXPECT_EQ(Find(file, hex, 0, 1), 1234);
  EXPECT_EQ(Find(file, hex + "71", 0, 1), -1);
  EXPECT_EQ(Find(file, hex + "7", 0, 1), 1234);  // the odd digit is dropped first
}

TEST_F(FindInFileTest, StreamStates) {
  const std::string path = dir_.Write("f.bin", Filled(10000, {{9000, "\x4D\x5A"}}));
  const std::string empty = dir_.Write("empty.bin", "");
  ScanStream stream(platform::FileSystem::Default());
  EXPECT_EQ(stream.FindInFile("4D5A", 0, 1), -1);  // never opened
  stream.OpenScanStream(dir_ / "missing.bin");
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.FindInFile("4D5A", 0, 1), -1);  // failed open
  stream.OpenScanStream(path);
  ASSERT_TRUE(stream.IsOpen());
  // Searches do not depend on one another: the first reads to the end.
  EXPECT_EQ(stream.FindInFile("FFFF", 0, 1), -1);
  EXPECT_EQ(stream.FindInFile("4D5A", 0, 1), 9000);
  EXPECT_EQ(stream.FindInFile("4D5A", 9000, 1), 9000);
  EXPECT_EQ(stream.FindInFile("1111", 0, 1), 0);
  stream.CloseScanStream();
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.FindInFile("4D5A", 0, 1), -1);  // after closing
  stream.CloseScanStream();                        // closing an empty stream does nothing
  stream.OpenScanStream(empty);
  ASSERT_TRUE(stream.IsOpen());
  EXPECT_EQ(stream.FindInFile("00", 0, 1), -1);  // a file of 0 bytes
}

TEST(FindInFile, ShortReadEndsTheSearch) {
  TempDir dir;
  const std::string path =
      dir.Write("f.bin", Filled(30000, {{100, "\x4D\x5A"}, {20000, "\x4D\x5A"}}));
  struct Case {
    std::int64_t fail_at;
    std::int64_t expected;
  } const cases[] = {{0, -1}, {50, -1}, {8192, -1}, {20001, -1}, {25382, 20000}, {30000, 20000}};
  for (const auto& c : cases) {
    FaultyFileSystem faulty;
    faulty.ShortReadAfter(path, c.fail_at);
    ScanStream stream(faulty);
    stream.OpenScanStream(path);
    ASSERT_TRUE(stream.IsOpen());
    // Windows from 9000: [9000, 17192), [17190, 25382), ... A window the failure cuts
    // short ends the search; a match in a window read whole before it is still found.
    EXPECT_EQ(stream.FindInFile("4D5A", 9000, 1), c.expected) << c.fail_at;
  }
}

TEST(FindInFile, OffsetsBeyondFourGiB) {
  TempDir dir;
  const std::string path = dir / "sparse.bin";
  const std::int64_t mark = (4LL << 30) + 8190;  // across a window's end, past 32 bits
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (4LL << 30) + 20000), 0);
    ASSERT_EQ(pwrite(fd, "\xDE\xAD\xBE\xEF", 4, mark), 4);
    close(fd);
  }
  Kernel kernel;
  kernel.OpenScanStream(path);
  EXPECT_EQ(kernel.FindInFile("DEADBEEF", 4LL << 30, 1), mark);
  EXPECT_EQ(kernel.FindInFile("DEADBEEF", mark + 1, 1), -1);
  kernel.CloseScanStream();
  EXPECT_EQ(kernel.FindInFile("DEADBEEF", 4LL << 30, 1), -1);
}

}  // namespace
}  // namespace tarvenor
