// Hostile containers run through the real tarvenor-scan: each ends within its limit, in bounded
// memory (the child's peak resident set), and says partly scanned, never clean. The files are
// built at test time; the zip with overlapping entries is put together byte by byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/signature_db.h"
#include "tests/kernel/archive_builder.h"
#include "tests/tools/run_program.h"

namespace tarvenor::testing {
namespace {

// Generous: the scanner itself needs a few tens of MiB; a bomb that escaped its limits would
// need hundreds.
constexpr long kPeakRssBoundKib = 256 * 1024;

// Under AddressSanitizer freed memory waits in the sanitizer's quarantine (256 MiB by default)
// and its shadow comes on top, so the peak is the sanitizer's, not the scanner's: only builds
// without it hold the runs to the bound (the outcomes are checked in every build).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryBoundApplies = false;
#else
constexpr bool kMemoryBoundApplies = true;
#endif

void Put16(std::string& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, std::size_t at, std::uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}
std::uint32_t Get16(const std::string& in, std::size_t at) {
  return static_cast<unsigned char>(in[at]) | (static_cast<unsigned char>(in[at + 1]) << 8);
}
std::uint32_t Get32(const std::string& in, std::size_t at) {
  return Get16(in, at) | (Get16(in, at + 2) << 16);
}

// A zip whose count central-directory entries all point at the one local entry of a zip of
// member: one compressed stream decoded count times.
std::string OverlappingZip(const std::string& member, int count) {
  const std::string one = BuildArchive("zip", "", {{"m", member}});
  const std::size_t central = one.find("PK\x01\x02");
  if (central == std::string::npos) throw std::runtime_error("no central directory");
  std::string out = one.substr(0, central);
  const std::size_t directory_at = out.size();
  for (int i = 0; i < count; ++i) {
    std::string entry = one.substr(central, 46);
    const std::string name = "m" + std::to_string(100000 + i);
    Put16(entry, 28, static_cast<std::uint32_t>(name.size()));
    Put16(entry, 30, 0);  // no extra field
    Put16(entry, 32, 0);  // no comment
    Put32(entry, 42, 0);  // every entry at the first local header
    out += entry + name;
  }
  std::string end(22, '\0');
  Put32(end, 0, 0x06054b50);
  Put16(end, 8, static_cast<std::uint32_t>(count));
  Put16(end, 10, static_cast<std::uint32_t>(count));
  Put32(end, 12, static_cast<std::uint32_t>(out.size() - directory_at));
  Put32(end, 16, static_cast<std::uint32_t>(directory_at));
  return out + end;
}

// A tar whose one member claims 2^62 bytes (base-256 size field) while a few follow.
std::string HugeDeclaredTar() {
  std::string tar = BuildArchive("tar", "", {{"huge.bin", std::string(512, 'h')}});
  if (tar.compare(257, 5, "ustar") != 0) throw std::runtime_error("not a ustar header");
  std::string size(12, '\0');
  size[0] = static_cast<char>(0x80);
  size[4] = 0x40;  // 2^62, big-endian in the last eight bytes
  tar.replace(124, 12, size);
  tar.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[i]);
  char field[8];
  std::snprintf(field, sizeof field, "%06o", sum);
  tar.replace(148, 7, std::string(field, 6) + '\0');
  return tar;
}

// A zip whose stored member says it holds 2^32 - 1 bytes in its central directory.
std::string HugeDeclaredZip() {
  std::string zip = BuildArchive("zip-store", "", {{"huge.bin", std::string(4096, 'h')}});
  const std::size_t central = zip.find("PK\x01\x02");
  Put32(zip, central + 24, 0xFFFFFFFEu);
  Put32(zip, central + 20, 0xFFFFFFFEu);
  return zip;
}

// An xz stream of size zero bytes whose header asks for a dictionary of 768 MiB: written with
// a small one (the bytes decode the same with any larger one), then the block header's
// dictionary is raised and its check sum written again.
std::string DictionaryBombXz(std::size_t size) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&stream, 0, LZMA_CHECK_CRC32) != LZMA_OK) {
    throw std::runtime_error("no xz encoder");
  }
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t fed = 0;
  for (lzma_ret status = LZMA_OK; status != LZMA_STREAM_END;) {
    if (stream.avail_in == 0 && fed < size) {
      stream.next_in = reinterpret_cast<const std::uint8_t*>(zeros.data());
      stream.avail_in = std::min(zeros.size(), size - fed);
      fed += stream.avail_in;
    }
    stream.next_out = buffer.data();
    stream.avail_out = buffer.size();
    status = lzma_code(&stream, fed < size ? LZMA_RUN : LZMA_FINISH);
    if (status != LZMA_OK && status != LZMA_STREAM_END) throw std::runtime_error("xz encoding");
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
  }
  lzma_end(&stream);
  // Block header after the 12-byte stream header: size, flags, LZMA2 filter (id 0x21, one
  // byte of properties), padding, CRC32.
  if (out.compare(12, 4, "\x02\x00\x21\x01") != 0) throw std::runtime_error("block header");
  out[16] = 35;  // (2 | 1) << (35 / 2 + 11): 768 MiB
  const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(out.data() + 12), 8, 0);
  Put32(out, 20, crc);
  return out;
}

std::string Record(const std::string& name, int kind, const std::string& signature) {
  const auto record = TSignatureRecord::Make(name, kind, signature);
  return std::string(reinterpret_cast<const char*>(record.bytes), kSignatureRecordSize);
}

TEST(TarvenorScanBombs, HostileContainersEndWithinTheirLimitsInBoundedMemory) {
  TempDir db;
  db.Write("main.av",
           Record("AV-Test-File", kSigKindFingerprint, std::string(kStandardTestFileMd5) + ":68"));
  // Each file is made just before its run and let go before the program starts, so the peak
  // resident set the child reports is its own (posix_spawn's child starts in this process's
  // memory).
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::vector<std::string> limits;
    const char* outcome;  // after "PATH: "
  } const cases[] = {
      // Four levels of eight copies of a 1:1000 gzip of 1 MiB: 4 GiB decoded in all.
      {"nested.zip",
       [] {
         std::string level = BuildArchive("raw", "gzip", {{"data", std::string(1 << 20, '\0')}});
         for (int depth = 0; depth < 4; ++depth) {
           std::vector<ArchiveMember> copies;
           for (int i = 0; i < 8; ++i) copies.push_back({"l" + std::to_string(i) + ".zip", level});
           level = BuildArchive("zip", "", copies);
         }
         return level;
       },
       {"--max-size=64M"},
       "OK (partly scanned: size limit)"},
      // 2,000 central-directory entries share one local entry. The library reads a stream that
      // entries share once, so the 2 GiB the directory promises never come: nothing is left
      // unread, and the file is clean.
      {"overlap.zip",
       [] { return OverlappingZip(std::string(1 << 20, 'o'), 2000); },
       {"--max-size=64M"},
       "OK"},
      {"ratio.gz",
       [] {
         return BuildArchive("raw", "gzip", {{"data", std::string(16 << 20, 'z')}});
       },
       {"--max-size=4M"},
       "OK (partly scanned: size limit)"},
      {"huge.tar", HugeDeclaredTar, {}, "OK (partly scanned: damaged or unsupported entry)"},
      {"huge.zip", HugeDeclaredZip, {}, "OK (partly scanned: damaged or unsupported entry)"},
      // A copy of itself inside itself, twice at every level, further down than the depth limit.
      {"self.zip",
       [] {
         std::string self = BuildArchive("zip", "", {{"x", "nothing"}});
         for (int level = 0; level < 12; ++level)
           self = BuildArchive("zip", "", {{"self.zip", self}, {"again/self.zip", self}});
         return self;
       },
       {},
       "OK (partly scanned: nesting depth limit)"},
      {"many.zip",
       [] {
         std::vector<ArchiveMember> many;
         for (int i = 0; i < 3000; ++i) many.push_back({"f" + std::to_string(i), ""});
         return BuildArchive("zip", "", many);
       },
       {"--max-files=1000"},
       "OK (partly scanned: member count limit)"},
      {"cut.tar.gz",
       [] {
         const std::string whole = BuildArchive(
             "tar", "gzip", {{"a", std::string(200000, 'a')}, {"b", StandardTestFile()}});
         return whole.substr(0, whole.size() / 2);
       },
       {},
       "OK (partly scanned: damaged or unsupported entry)"},
      // 384 MiB of zeros decoded into a dictionary of 768 MiB would fill 384 MiB of memory.
      {"dictionary.xz", [] { return DictionaryBombXz(std::size_t{384} << 20); }, {},
       "OK (partly scanned: memory limit)"},
      // Control bytes and a terminal escape in the name of an infected member: looked into
      // fully, so found, and the name reaches the line escaped.
      {"control.zip",
       [] {
         return BuildArchive("zip", "", {{"a\x1b[2J\nb\r.exe", StandardTestFile()}});
       },
       {},
       "AV-Test-File FOUND (in a\\033[2J\\012b\\015.exe)"},
  };
  TempDir files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files.Write(c.name, c.make());
    std::vector<std::string> args = {TARVENOR_SCAN_BIN, "-d",           db.path().string(),
                                     "--no-plugins",    "--no-summary", "--show-members"};
    args.insert(args.end(), c.limits.begin(), c.limits.end());
    args.push_back(path);
    const RunResult run = RunProgram(args);
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{path + ": " + c.outcome}) << run.err;
    if (kMemoryBoundApplies) EXPECT_LT(run.peak_rss_kib, kPeakRssBoundKib);
    std::printf("%-12s %-17s peak RSS %6ld KiB  %s", c.name,
                c.limits.empty() ? "" : c.limits[0].c_str(), run.peak_rss_kib,
                run.out.substr(path.size() + 2).c_str());
  }
}

}  // namespace
}  // namespace tarvenor::testing
