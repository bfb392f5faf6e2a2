#pragma once
// The compiled signature database's file format (".avc"), shared by its writer (the compile
// side, sigsource/compiled_db_writer.cpp) and its reader and verifier
// (kernel/match/compiled_db.cpp).
//
// Layout (little-endian; offsets from the start of the file):
//   header (1024 bytes; 512 before version 4): magic "TRAVAVC\0", format version, header size,
//     file size, record count, pattern count, section count, the build time (kBuildTimeOffset),
//     then the section table (offset, length) in CompiledSection order
//   sections: the name of every record (a 32-bit offset per record into the name pool, where
//     each name is a 16-bit length and its bytes, pooled once); per hash kind (MD5, SHA-1,
//     SHA-256) three tables of records and three of the allow-list: sized (digest, 32-bit
//     size, 32-bit record), wide (digest, 64-bit size, record) and any-size (digest, record),
//     each sorted by size, digest and record with one entry per key (the lowest record, and
//     when that one names a potentially unwanted program also the lowest that does not); the
//     pattern table (record, offset and length of its body text), in record order; the pool of
//     body texts; the Vectorscan streaming database, serialised; the fragment table and the
//     fragments' literal databases (version 2 on); from version 4 on, per hash kind the three
//     tables of PE section hashes (size: the section's raw size) and the three of PE import
//     hashes (size: the size field of the import-hash line), laid out as the file hash tables,
//     and the records that name potentially unwanted programs (ascending 32-bit records); from
//     version 5 on, the pattern anchors (empty when every pattern is found anywhere in any file,
//     else per pattern in table order kAnchorEntry bytes: target u8, anchor kind u8, 0 u16,
//     section u32, shift u32, 0 u32, offset i64; see pattern_anchor.h) and the Vectorscan
//     streaming database of the anchored patterns (every occurrence reported, ids: pattern
//     numbers), which are in neither the expression database nor the fragment table
//   trailer: SHA-256 of every byte before it
// From version 3 on, the bytes that spell a pattern (the body texts, each fragment's bytes,
// both stored Vectorscan databases) are masked with the key stream of cache_mask.h at their
// offset in the file, so that the file itself matches none of its patterns.
// An MD5 hash record takes 24 bytes, SHA-1 28, SHA-256 40, plus 4 for its name offset.
// Integers are stored little-endian with the helpers of codec/little_endian.h.

#include <cstddef>
#include <cstdint>

#include "codec/little_endian.h"
#include "kernel/match/signature_set.h"

namespace tarvenor {

inline constexpr char kCompiledDbExtension[] = ".avc";
// Version 2 added the fragment-searched patterns, version 3 masked the pattern bytes, version 4
// added the section and import hashes and the potentially unwanted records (and a larger
// header for their sections), version 5 the pattern anchors; files of versions 1 (every pattern
// in the expression database), 2, 3 and 4 are still read, with none of the later tables.
inline constexpr std::uint32_t kCompiledDbVersion = 5;

namespace compiled_format {

inline constexpr char kMagic[8] = {'T', 'R', 'A', 'V', 'A', 'V', 'C', '\0'};
inline constexpr std::size_t kHeaderSize = 1024;
inline constexpr std::size_t kHeaderSizeV3 = 512;  // versions 1 to 3
inline constexpr std::size_t kSectionTableOffset = 64;
inline constexpr std::size_t kChecksumSize = 32;
// The build time of the newest packed set compiled in (the time its header gives), in seconds
// since 1970 UTC, signed 64-bit; 0 when unknown (sources without one). Writers before it left
// the header's bytes 36 to 63 zero and readers never looked at them, so it needs no new
// format version: an older file reads as unknown, and an older reader passes over it.
inline constexpr std::size_t kBuildTimeOffset = 40;
inline constexpr int kWidths = 3;  // sized (32-bit), wide (64-bit), any size

enum Section : int {
  kNameOffsets = 0,
  kNamePool = 1,
  kRecordTables = 2,                                    // + kind * 3 + width
  kAllowTables = kRecordTables + kHashKinds * kWidths,  // + kind * 3 + width
  kPatternTable = kAllowTables + kHashKinds * kWidths,
  kBodyPool,
  kPatternDatabase,
  kSectionCountV1,
  kFragmentTable = kSectionCountV1,
  kFragmentDatabase,
  kSectionCountV3,
  kSectionHashTables = kSectionCountV3,                   // + kind * 3 + width
  kImportHashTables = kSectionHashTables + kHashKinds * kWidths,  // + kind * 3 + width
  kUnwantedRecords = kImportHashTables + kHashKinds * kWidths,
  kSectionCountV4,
  kPatternAnchors = kSectionCountV4,
  kAnchoredDatabase,
  kSectionCount
};
static_assert(kSectionTableOffset + kSectionCountV3 * 16 <= kHeaderSizeV3);
static_assert(kSectionTableOffset + kSectionCount * 16 <= kHeaderSize);

inline constexpr std::size_t HeaderSizeFor(std::uint32_t version) {
  return version >= 4 ? kHeaderSize : kHeaderSizeV3;
}
inline constexpr int SectionCountFor(std::uint32_t version) {
  return version == 1    ? kSectionCountV1
         : version <= 3  ? kSectionCountV3
         : version == 4  ? kSectionCountV4
                         : kSectionCount;
}

inline constexpr std::size_t kPatternEntry = 12;
inline constexpr std::size_t kAnchorEntry = 24;
// Fragment table: count, history, lookahead, 0 (u32 each), then per fragment: pattern (u32),
// segment (u16), length (u8), 0, the fragment's bytes (8, zero-padded).
inline constexpr std::size_t kFragmentTableHead = 16;
inline constexpr std::size_t kFragmentEntry = 16;

// Bytes of a size field in a hash table of the given width (0 for any-size tables).
inline constexpr int SizeBytes(int width) { return width == 0 ? 4 : width == 1 ? 8 : 0; }
// The width of the table a hash of this file size goes into.
inline constexpr int WidthOf(std::uint64_t size) {
  return size == kAnySize ? 2 : size <= UINT32_MAX ? 0 : 1;
}

// From version 3 on, every byte of a pattern is stored masked (see cache_mask.h), so that a
// scan of the database file itself finds nothing: the body texts, each fragment's bytes and
// both stored Vectorscan databases, XORed with the key stream at their offset in the file.
// Whatever reads them unmasks a copy.
inline constexpr std::uint32_t kFirstMaskedVersion = 3;
inline constexpr int kMaskedSections[] = {kBodyPool, kPatternDatabase, kFragmentDatabase,
                                          kAnchoredDatabase};

}  // namespace compiled_format
}  // namespace tarvenor
