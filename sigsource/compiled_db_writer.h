#pragma once
// The writer of compiled signature databases (".avc"): lays a signature set out in the format
// of kernel/match/compiled_db_format.h, with its patterns compiled, and puts the file in place.
// Its reader and verifier: kernel/match/compiled_db.h.

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/match/compiled_db.h"
#include "kernel/match/compiled_db_format.h"
#include "kernel/match/signature_set.h"
#include "platform/file_system.h"

namespace tarvenor {

// Figures of a written database.
struct CompiledDbFigures {
  std::uint64_t file_bytes = 0;
  std::uint64_t name_pool_bytes = 0;  // name offsets and the pool
  // Per list (file hashes, PE section hashes, PE import hashes) and hash kind.
  std::uint64_t hash_records[3][kHashKinds] = {};
  std::uint64_t hash_table_bytes[3][kHashKinds] = {};
  std::uint64_t patterns = 0;
  std::uint64_t pattern_database_bytes = 0;  // whole expressions
  std::uint64_t fragmented_patterns = 0;     // searched through fragments instead
  std::uint64_t fragment_database_bytes = 0;
  std::uint64_t anchored_patterns = 0;  // with a target or an anchor (pattern_anchor.h)
  std::uint64_t anchored_database_bytes = 0;
};

// A pattern Vectorscan refused, dropped from the set (its record stays, never matching).
struct RefusedPattern {
  std::uint32_t record;
  std::string reason;
};

// Compiles the set's patterns; patterns Vectorscan refuses are removed from set.patterns and
// returned. Throws CompiledDbError when the set cannot be laid out (too many records, a name
// over 65535 bytes, a pool over 4 GiB, a body text that is not well formed, an unwanted record
// out of range). version may be 2 (patterns unmasked) or 3 (no section, import or unwanted
// records), for tests of older files, or kCompiledDbVersion. The header keeps set.build_time.
std::string SerializeCompiledDatabase(SignatureSet& set, std::vector<RefusedPattern>* refused,
                                      CompiledDbFigures* figures,
                                      std::uint32_t version = kCompiledDbVersion);

// Writes bytes to path: a temporary file in the same folder, flushed, checked with
// VerifyCompiledDatabase, then renamed over path and the folder flushed, so path is always
// either the old file or the whole new one, and a scanner that has the old one mapped keeps it.
// Throws CompiledDbError; path is then untouched.
void WriteCompiledDatabaseFile(platform::FileSystem& fs, const std::string& path,
                               const std::string& bytes);

}  // namespace tarvenor
