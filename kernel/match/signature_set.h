#pragma once
// A signature set as a compiled database (".avc") holds it: records in table order, each a
// hash or a byte pattern, plus an allow-list of hashes. Built by the source parsers
// (sigsource/), written by WriteCompiledDatabase and read back by CompiledDatabase.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/match/pattern_anchor.h"

namespace tarvenor {

enum class HashKind : std::uint8_t { kMd5 = 0, kSha1 = 1, kSha256 = 2 };
inline constexpr int kHashKinds = 3;

// Digest length in bytes: 16, 20 or 32.
constexpr std::size_t DigestLength(HashKind kind) {
  return kind == HashKind::kMd5 ? 16 : kind == HashKind::kSha1 ? 20 : 32;
}

// The size of a hash record that matches a file of any size.
inline constexpr std::uint64_t kAnySize = UINT64_MAX;

struct HashRecord {
  HashKind kind = HashKind::kMd5;
  std::array<std::uint8_t, 32> digest{};  // the first DigestLength(kind) bytes count
  std::uint64_t size = kAnySize;
  std::uint32_t record = 0;  // index in SignatureSet::names; unused on the allow-list
};

// A byte pattern in the body-signature syntax (see body_signature.h), already checked.
struct PatternRecord {
  std::string body;
  std::uint32_t record = 0;
  PatternTarget target = PatternTarget::kAny;
  PatternAnchor anchor;  // where an occurrence must start (pattern_anchor.h)
  bool Anchored() const {
    return target != PatternTarget::kAny || anchor.kind != PatternAnchor::kAnywhere;
  }
};

struct SignatureSet {
  std::vector<std::string> names;  // one per record, in record order (code page 1251)
  std::vector<HashRecord> hashes;
  std::vector<PatternRecord> patterns;
  std::vector<HashRecord> allowed;  // a file with one of these hashes is clean
  // Hashes of one section's raw data of a PE file (size: the section's raw size).
  std::vector<HashRecord> section_hashes;
  // MD5 hashes of a PE file's import table (size: as the import-hash source line gives it).
  std::vector<HashRecord> import_hashes;
  // The records that name potentially unwanted programs, ascending: used only when the
  // detection of those is on.
  std::vector<std::uint32_t> unwanted_records;
  // The build time of the newest packed set the records came from, in seconds since 1970 UTC;
  // 0 when unknown. Kept in a compiled database's header.
  std::int64_t build_time = 0;
};

}  // namespace tarvenor
