#pragma once
// The signature index: built from the signature table at load so that an examination reads a
// file once, whatever the number of records. Fingerprint records are looked up by size and
// digest; every byte-pattern record is compiled into one Vectorscan streaming database. The
// lowest matching record index wins, which is exactly the first match of a walk over the
// table in order.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/match/fingerprint.h"
#include "kernel/match/pattern_cache.h"
#include "kernel/match/signature_text.h"
#include "platform/file_system.h"
#include "platform/large_block.h"

struct hs_database;  // Vectorscan's compiled database (hs/hs.h)

namespace tarvenor {

class SignatureTable;
class CompiledDatabase;
struct VectorscanSteps;

// FirstMatch's answer when the file could not be examined: Vectorscan, or the digest, failed
// (for want of memory, say). The file counts as unreadable; nothing of it is reported as
// clean.
inline constexpr std::int32_t kExaminationFailed = -2;

// FirstMatch's answer when the file's hash is on a compiled database's allow-list: the file
// is clean whatever else matches, and nothing inside it is looked at.
inline constexpr std::int32_t kAllowListed = -3;

// Bytes read per step of an examination.
inline constexpr std::size_t kExamineBlock = 128 * 1024;

// Vectorscan expressions that match exactly the given byte strings (each byte written as
// \xHH, so a leading 0x00, which the literal interface refuses, is no exception). The
// returned database must be released with hs_free_database; throws std::runtime_error when
// Vectorscan refuses to compile. mode is an HS_MODE_* value.
hs_database* CompileByteStrings(const std::vector<std::string>& bytes,
                                const std::vector<unsigned>& ids, unsigned mode);

class SignatureIndex {
 public:
  SignatureIndex();
  ~SignatureIndex();
  SignatureIndex(const SignatureIndex&) = delete;
  SignatureIndex& operator=(const SignatureIndex&) = delete;

  // Keeps the parsed ".av" index with its compiled pattern database in folder (ending with
  // "/", created when missing) and reuses it while the ".av" records stay the same, which
  // spares the parse and the compile on every later start. An empty folder turns this off (the
  // default). Older files of the same kind in the folder are removed when a new one is written.
  void SetCacheFolder(platform::FileSystem& fs, const std::string& folder);
  // The Vectorscan calls that examinations make (nullptr: SoundVectorscanSteps(), the
  // library's code that finds every match on this processor). Not owned; must not change
  // while an examination uses the index.
  void SetVectorscanSteps(const VectorscanSteps* steps);

  // Whether records that name potentially unwanted programs (a compiled database's
  // UnwantedRecords) are reported; off at first. They are left out where a match is noted,
  // so a lower record that is reported still wins over them and nothing is rebuilt when this
  // changes; a file that matches none of them pays nothing either way. Must not change while
  // an examination uses the index.
  void SetDetectUnwanted(bool on) { detect_unwanted_ = on; }
  bool DetectUnwanted() const { return detect_unwanted_; }

  // Replaces the index with one over every record of table (the compiled databases are used
  // in place and must outlive the index's use of them). Must not run while an examination
  // uses the index. When Vectorscan cannot compile the ".av" patterns the index is left not
  // Ready() (the caller then walks the ".av" records, and FirstMatch still answers for the
  // fingerprints and the compiled databases) and the reason is kept in LastError().
  void Build(const SignatureTable& table);
  // True when FirstMatch may be used.
  bool Ready() const { return ready_; }
  const std::string& LastError() const { return last_error_; }

  // True when some well-formed fingerprint record names this size, so a file of that size
  // needs its digest.
  bool SizeNeedsDigest(std::uint64_t size) const;
  // The lowest index of a fingerprint record equal to this digest and size, or -1.
  std::int32_t FindFingerprint(const Md5Digest& digest, std::uint64_t size) const;

  // Reads the open file once from its current position, in blocks of kExamineBlock, up to
  // the size noted when it was opened, and returns the lowest index of a record that matches
  // it, -1, or kAllowListed. Each digest (MD5, SHA-1, SHA-256) is computed only when some
  // record or allow-list entry of its kind names the file's size. When a read comes up
  // short (a read error, or the file shrank), the digest covers the bytes read and a pattern
  // counts only where FindInFile would still have found it. kExaminationFailed when a
  // Vectorscan step or the digest fails; a later call starts afresh. Thread-safe: each call
  // takes a scanning context of its own.
  std::int32_t FirstMatch(platform::ReadableFile& file) const;

  // The lowest index of a byte-pattern record found in data, or -1 (data is one whole file
  // already in memory; no fingerprint is looked at).
  std::int32_t FirstPatternMatch(const void* data, std::size_t length) const;

  // An examination of bytes that arrive in pieces (a container's member, whose size is known
  // only at its end): the patterns are searched across the pieces and the digest covers them
  // all, so the outcome is that of a file holding the same bytes. One member per object.
  class MemberScan {
   public:
    explicit MemberScan(const SignatureIndex& index);
    ~MemberScan();
    MemberScan(const MemberScan&) = delete;
    MemberScan& operator=(const MemberScan&) = delete;
    // False once a step failed; the member then counts as not examined.
    bool Feed(const void* data, std::size_t length);
    // The lowest index of a matching record, -1, kAllowListed or kExaminationFailed. The size
    // is known only at the end, so each digest is taken when any hash of its kind exists.
    std::int32_t Finish();

   private:
    struct State;
    const SignatureIndex& index_;
    std::unique_ptr<State> state_;
  };

  // Figures for benchmarks.
  struct Stats {
    std::size_t fingerprint_keys = 0;   // distinct well-formed fingerprints
    std::size_t fingerprint_sizes = 0;  // distinct sizes among them
    std::size_t pattern_keys = 0;       // distinct prepared patterns compiled
    std::size_t database_bytes = 0;     // size of the compiled database
    double compile_seconds = 0;         // compile, or read from the cache
    bool from_cache = false;
  };
  const Stats& GetStats() const { return stats_; }
  // The distinct prepared patterns with the lowest record index of each, in record order; a
  // pattern's position is its Vectorscan id.
  const std::vector<std::string>& Patterns() const { return patterns_; }
  const std::vector<unsigned>& PatternIds() const { return pattern_ids_; }

 private:
  struct Context;
  class ContextLease;
  struct FingerprintKey {
    std::uint64_t size;
    Md5Digest digest;
    std::int32_t index;
  };

  struct CompiledPart {
    const CompiledDatabase* database;
    std::int64_t base;  // table index of its first record
  };
  // Which digests an examination takes: MD5, SHA-1, SHA-256.
  struct DigestPlan {
    bool take[3] = {false, false, false};
    bool Any() const { return take[0] || take[1] || take[2]; }
  };

  static bool KeyLess(const FingerprintKey& a, const FingerprintKey& b);
  // size < 0: not known yet (a member).
  DigestPlan PlanDigests(std::int64_t size) const;
  bool StartDigests(Context& context, const DigestPlan& plan) const;
  void UpdateDigests(Context& context, const DigestPlan& plan, const void* data,
                     std::size_t length) const;
  // Scans data with every compiled database's patterns; false when a step fails.
  bool ScanCompiled(Context& context, const void* data, std::size_t length) const;
  void EndCompiled(Context& context) const;
  // The anchored patterns' part of those (anchored_search.h): readies them for a file of size
  // bytes (-1: not known), scans the next bytes, ends the file.
  void StartAnchored(Context& context, std::int64_t size) const;
  bool ScanAnchored(Context& context, const void* data, std::size_t length) const;
  void EndAnchored(Context& context) const;
  // The compiled part's database when its unwanted records are to be left out, else nullptr.
  const CompiledDatabase* UnwantedToSkip(std::size_t part) const;
  // True when record (of the compiled part; -1: none) is found and may be reported.
  bool Reportable(std::size_t part, std::int64_t record) const;
  // The outcome from the ".av" patterns' best record and what the context gathered.
  std::int32_t Decide(Context& context, const DigestPlan& plan, std::int32_t av_record,
                      std::uint64_t size) const;
  void CompilePatterns();
  // The ".av" part of the index (fingerprints_, sizes_, patterns_, pattern_ids_, database_)
  // kept in the cache folder as one file, named (FileNameForKey) after ParsedIndexKey of the
  // records it was made from (signature_index_cache.cpp). ReadParsedIndex is false when there
  // is no such file that is whole and that Vectorscan accepts; the parts may then be partly
  // filled.
  static std::string ParsedIndexKey(const SignatureTable& table);
  bool ReadParsedIndex(const std::string& name);
  void WriteParsedIndex(const std::string& name) const;
  // A context ready for a scan; nullptr when one cannot be set up.
  std::unique_ptr<Context> AcquireContext() const;
  // Back to the pool; only through a ContextLease.
  void ReleaseContext(std::unique_ptr<Context> context) const;
  void Clear();
  void FreeDatabase();  // database_ and the memory that holds it
  const VectorscanSteps& Steps() const;

  bool ready_ = true;  // an empty index is ready: nothing ever matches
  std::string last_error_;
  std::vector<FingerprintKey> fingerprints_;  // sorted by size, digest; one per key
  std::vector<std::uint64_t> sizes_;          // sorted distinct sizes of fingerprints_
  std::vector<std::string> patterns_;
  std::vector<unsigned> pattern_ids_;
  hs_database* database_ = nullptr;
  // Holds database_ when it was read from the cache (else Vectorscan's own memory holds it).
  std::unique_ptr<platform::LargeBlock> database_memory_;
  std::vector<CompiledPart> compiled_;
  // The compiled databases in table order, and whether any holds PE section or import hashes.
  std::vector<const CompiledDatabase*> compiled_databases_;
  bool pe_hashes_ = false;
  bool compiled_patterns_ = false;
  bool anchored_patterns_ = false;  // some compiled database has anchored patterns
  bool detect_unwanted_ = false;
  const VectorscanSteps* steps_ = nullptr;  // nullptr: SoundVectorscanSteps()
  PatternCache cache_;
  Stats stats_;

  mutable std::mutex pool_mutex_;
  mutable std::vector<std::unique_ptr<Context>> pool_;
};

}  // namespace tarvenor
