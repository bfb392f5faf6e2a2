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

#include "kernel/match/signature_db.h"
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
  if (out.compare(12, 4, std::string("\x02\x00\x21\x01", 4)) != 0)
    throw std::runtime_error("block header");
  out[16] = 35;  // (2 | 1) << (35 / 2 + 11): 768 MiB
  const std::uint32_t crc =
      lzma_crc32(reinterpret_cast<const std::uint8_t*>(out.data() + 12), 8, 0);
  Put32(out, 20, crc);
  return out;
}

// size zero bytes as a raw LZMA (lzma1) stream with its end marker, written with a small
// dictionary: the bytes decode the same with any larger one a header may name.
const std::string& RawLzmaZeros(std::size_t size) {
  static std::string out;
  static std::size_t made = 0;
  if (made == size) return out;
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  options.dict_size = 1 << 20;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("no lzma encoder");
  const std::string zeros(1 << 20, '\0');
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t fed = 0;
  out.clear();
  for (lzma_ret status = LZMA_OK; status != LZMA_STREAM_END;) {
    if (stream.avail_in == 0 && fed < size) {
      stream.next_in = reinterpret_cast<const std::uint8_t*>(zeros.data());
      stream.avail_in = std::min(zeros.size(), size - fed);
      fed += stream.avail_in;
    }
    stream.next_out = buffer.data();
    stream.avail_out = buffer.size();
    status = lzma_code(&stream, fed < size ? LZMA_RUN : LZMA_FINISH);
    if (status != LZMA_OK && status != LZMA_STREAM_END) throw std::runtime_error("lzma encoding");
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
  }
  lzma_end(&stream);
  made = size;
  return out;
}

// LZMA properties: lc=3, lp=0, pb=2 and the dictionary.
std::string LzmaProperties(std::uint32_t dictionary) {
  std::string properties(5, '\x5D');
  Put32(properties, 1, dictionary);
  return properties;
}

constexpr std::uint32_t kHugeDictionary = 768u << 20;
constexpr std::size_t kBombBytes = std::size_t{384} << 20;

// A 7z number: as many 1 bits leading the first byte as bytes follow.
std::string SevenZipNumber(std::uint64_t value) {
  int extra = 0;
  while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  std::string out(1, static_cast<char>(extra == 8 ? 0xFF : (0xFF00 >> extra) & 0xFF));
  if (extra < 8) out[0] = static_cast<char>(out[0] | (value >> (8 * extra)));
  for (int i = 0; i < extra; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Streams of one pack stream at pack_position and one folder of one coder (coder: its
// flag byte, id and properties, as a folder writes them).
std::string SevenZipStreams(std::uint64_t pack_position, std::size_t packed,
                            const std::string& coder, std::uint64_t unpacked) {
  return "\x06" + SevenZipNumber(pack_position) + "\x01\x09" + SevenZipNumber(packed) +
         std::string("\x00\x07\x0B\x01\x00\x01", 6) + coder + "\x0C" + SevenZipNumber(unpacked) +
         std::string("\x00", 1);
}

// A 7z archive of one member "t" packed by coder; header_packed: its header is itself packed
// with LZMA (as archivers write it), which the walk decodes to read the member's coder.
std::string SevenZip(const std::string& packed, const std::string& coder, std::uint64_t unpacked,
                     bool header_packed) {
  std::string header = std::string("\x01\x04", 2) +
                       SevenZipStreams(0, packed.size(), coder, unpacked) +
                       std::string("\x08\x00\x00", 3) +
                       // files: one name, "t" in UTF-16; the end of the files and of the header
                       std::string("\x05\x01\x11\x05\x00t\x00\x00\x00\x00\x00", 11);
  std::string body = packed;
  if (header_packed) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    options.dict_size = 1 << 16;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string encoded(header.size() + 1024, '\0');
    std::size_t out = 0;
    if (lzma_raw_buffer_encode(
            filters, nullptr, reinterpret_cast<const std::uint8_t*>(header.data()), header.size(),
            reinterpret_cast<std::uint8_t*>(encoded.data()), &out, encoded.size()) != LZMA_OK) {
      throw std::runtime_error("header encoding");
    }
    encoded.resize(out);
    const std::string header_coder = "\x23\x03\x01\x01\x05" + LzmaProperties(1 << 16);
    header = "\x17" + SevenZipStreams(body.size(), encoded.size(), header_coder, header.size()) +
             std::string("\x00", 1);
    body += encoded;
  }
  std::string start("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  start += std::string(24, '\0');
  std::string fields(20, '\0');
  Put32(fields, 0, static_cast<std::uint32_t>(body.size()));
  Put32(fields, 8, static_cast<std::uint32_t>(header.size()));
  Put32(fields, 16,
        lzma_crc32(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0));
  start.replace(12, 20, fields);
  Put32(start, 8, lzma_crc32(reinterpret_cast<const std::uint8_t*>(start.data() + 12), 20, 0));
  return start + body + header;
}

std::string SevenZipLzmaBomb(bool header_packed) {
  return SevenZip(RawLzmaZeros(kBombBytes),
                  "\x23\x03\x01\x01\x05" + LzmaProperties(kHugeDictionary), kBombBytes,
                  header_packed);
}

// Stand-in bytes for a coder's stream, never reached when the coder is refused.
std::string Noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return out;
}

// An xz stream whose index names only its first block, a small one of "abc", while a second
// block follows it: the dictionary bomb's. Only a decoder meets the second block's header.
std::string XzWithHiddenBomb() {
  std::string small(256, '\0');
  std::size_t written = 0;
  if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr,
                              reinterpret_cast<const std::uint8_t*>("abc"), 3,
                              reinterpret_cast<std::uint8_t*>(small.data()), &written,
                              small.size()) != LZMA_OK) {
    throw std::runtime_error("xz encoding");
  }
  small.resize(written);
  // Stream header (12 bytes), blocks, index, footer (12 bytes, the index size at 4).
  const auto blocks_end = [](const std::string& xz) {
    return xz.size() - 12 - (std::size_t{Get32(xz, xz.size() - 8)} + 1) * 4;
  };
  const std::string bomb = DictionaryBombXz(kBombBytes);
  return small.substr(0, blocks_end(small)) + bomb.substr(12, blocks_end(bomb) - 12) +
         small.substr(blocks_end(small));
}

// A zip of one member "m" stored with method and flags: data as it stands in the archive.
std::string ZipOf(std::uint16_t method, std::uint16_t flags, const std::string& data,
                  std::uint32_t unpacked) {
  std::string local(30, '\0');
  Put32(local, 0, 0x04034b50);
  Put16(local, 4, 63);
  Put16(local, 6, flags);
  Put16(local, 8, method);
  Put32(local, 18, static_cast<std::uint32_t>(data.size()));
  Put32(local, 22, unpacked);
  Put16(local, 26, 1);
  std::string central(46, '\0');
  Put32(central, 0, 0x02014b50);
  Put16(central, 4, 63);
  Put16(central, 6, 63);
  Put16(central, 8, flags);
  Put16(central, 10, method);
  Put32(central, 20, static_cast<std::uint32_t>(data.size()));
  Put32(central, 24, unpacked);
  Put16(central, 28, 1);
  const std::string zip = local + "m" + data;
  std::string end(22, '\0');
  Put32(end, 0, 0x06054b50);
  Put16(end, 8, 1);
  Put16(end, 10, 1);
  Put32(end, 12, 47);
  Put32(end, 16, static_cast<std::uint32_t>(zip.size()));
  return zip + central + "m" + end;
}

// A RAR 4 archive of one member "m" whose data starts with a PPMd block asking for a model of
// 256 MiB (flags 0xA5: PPMd, new model of order 6; then 0xFF: 256 MiB less one), header check
// sums written as libarchive checks them.
std::string RarPpmdBomb() {
  const auto with_crc = [](std::string block) {
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(block.data()) + 2,
                                         block.size() - 2, 0);
    Put16(block, 0, crc & 0xFFFF);
    return block;
  };
  std::string main(13, '\0');
  main[2] = 0x73;
  Put16(main, 5, 13);
  const std::string data = "\xA5\xFF" + Noise(4096);
  std::string file(33, '\0');
  file[2] = 0x74;
  Put16(file, 3, 0x8000);
  Put16(file, 5, 33);
  Put32(file, 7, static_cast<std::uint32_t>(data.size()));
  Put32(file, 11, 1u << 20);
  file[15] = 2;     // made on Windows
  file[24] = 29;    // version needed: 2.9
  file[25] = 0x33;  // method: normal
  Put16(file, 26, 1);
  Put32(file, 28, 0x20);
  file[32] = 'm';
  return std::string("Rar!\x1A\x07\x00", 7) + with_crc(main) + with_crc(file) + data;
}

// Method 14: version, the size of the properties, the properties, then the stream (flag 2:
// it ends with a marker).
std::string ZipLzmaBomb() {
  return ZipOf(14, 2,
               std::string("\x09\x14\x05\x00", 4) + LzmaProperties(kHugeDictionary) +
                   RawLzmaZeros(kBombBytes),
               static_cast<std::uint32_t>(kBombBytes));
}

// A xar archive of one member of kBombBytes zeros packed with xz, whose block header then asks
// for a dictionary of 768 MiB (its check sum written again).
std::string XarXzBomb() {
  archive* a = archive_write_new();
  std::string out;
  const auto append = [](archive*, void* data, const void* buffer, std::size_t length) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "m");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(kBombBytes));
  const std::string zeros(1 << 20, '\0');
  bool written =
      archive_write_set_format_xar(a) == ARCHIVE_OK &&
      archive_write_set_options(a, "xar:compression=xz,xar:compression-level=0") == ARCHIVE_OK &&
      archive_write_open2(a, &out, nullptr, append, nullptr, nullptr) == ARCHIVE_OK &&
      archive_write_header(a, entry) == ARCHIVE_OK;
  for (std::size_t fed = 0; written && fed < kBombBytes; fed += zeros.size()) {
    written =
        archive_write_data(a, zeros.data(), zeros.size()) == static_cast<la_ssize_t>(zeros.size());
  }
  written = written && archive_write_close(a) == ARCHIVE_OK;
  archive_entry_free(entry);
  archive_write_free(a);
  const std::size_t stream =
      out.find(std::string("\xFD"
                           "7zXZ\0",
                           6));
  if (!written || stream == std::string::npos ||
      out.compare(stream + 12, 4, std::string("\x02\x00\x21\x01", 4)) != 0) {
    throw std::runtime_error("xar with xz");
  }
  out[stream + 16] = 35;  // (2 | 1) << (35 / 2 + 11): 768 MiB
  Put32(out, stream + 20,
        lzma_crc32(reinterpret_cast<const std::uint8_t*>(out.data() + stream + 12), 8, 0));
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
      {"dictionary.xz",
       [] { return DictionaryBombXz(std::size_t{384} << 20); },
       {},
       "OK (partly scanned: memory limit)"},
      // Members whose decoders would take what the archive's headers name: 384 MiB of zeros
      // through a dictionary of 768 MiB (LZMA, LZMA2's limit aside, and xz), a PPMd model of
      // 4 GiB (7z) or 256 MiB (zip), each more than the 128 MiB the decoders may hold.
      {"lzma.7z", [] { return SevenZipLzmaBomb(false); }, {}, "OK (partly scanned: memory limit)"},
      {"packed-header.7z",
       [] { return SevenZipLzmaBomb(true); },
       {},
       "OK (partly scanned: memory limit)"},
      // libarchive reads on past a start header whose check sum is wrong and whose header size
      // runs past the end of the file.
      {"damaged-start.7z",
       [] {
         std::string archive = SevenZipLzmaBomb(false);
         Put32(archive, 8, 0);
         Put32(archive, 20, 1u << 30);
         return archive;
       },
       {},
       "OK (partly scanned: memory limit)"},
      {"ppmd.7z",
       [] {
         return SevenZip(Noise(1 << 16),
                         std::string("\x23\x03\x04\x01\x05\x06\xDB\xFF\xFF\xFF", 10),
                         std::uint64_t{1} << 30, true);
       },
       {},
       "OK (partly scanned: memory limit)"},
      {"lzma.zip", ZipLzmaBomb, {}, "OK (partly scanned: memory limit)"},
      // Without its central directory libarchive reads the zip from local header to local
      // header; the member's properties are counted all the same.
      {"no-directory.zip",
       [] {
         const std::string zip = ZipLzmaBomb();
         return zip.substr(0, zip.find("PK\x01\x02"));
       },
       {},
       "OK (partly scanned: memory limit)"},
      {"xz.zip",
       [] {
         return ZipOf(95, 0, DictionaryBombXz(kBombBytes), static_cast<std::uint32_t>(kBombBytes));
       },
       {},
       "OK (partly scanned: memory limit)"},
      {"hidden-block.zip",
       [] {
         return ZipOf(95, 0, XzWithHiddenBomb(), static_cast<std::uint32_t>(kBombBytes + 3));
       },
       {},
       "OK (partly scanned: memory limit)"},
      {"ppmd.zip",
       [] { return ZipOf(98, 0, "\xF5\x0F" + Noise(1 << 16), 1u << 30); },
       {},
       "OK (partly scanned: memory limit)"},
      {"xz.xar", XarXzBomb, {}, "OK (partly scanned: memory limit)"},
      {"ppmd.rar", RarPpmdBomb, {}, "OK (partly scanned: memory limit)"},
      // The same zip beneath a compression, which libarchive would read as a stream.
      {"lzma.zip.gz",
       [] {
         return BuildArchive("raw", "gzip", {{"data", ZipLzmaBomb()}});
       },
       {},
       "OK (partly scanned: memory limit)"},
      // Within the limit: a 7z with a packed header whose member is looked into and found.
      {"found.7z",
       [] {
         const std::string file = StandardTestFile();
         return SevenZip(file, std::string("\x01\x00", 2), file.size(), true);
       },
       {},
       "AV-Test-File FOUND (in t)"},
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
