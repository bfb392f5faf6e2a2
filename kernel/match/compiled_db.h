#pragma once
// Compiled signature databases (".avc"): a signature set laid out to be mapped and used in
// place, with nothing parsed or compiled at load. Here the reader and the verifier; the writer
// is on the compile side (sigsource/compiled_db_writer.h).
//
// The file's layout and constants: compiled_db_format.h.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/match/compiled_db_format.h"
#include "kernel/match/signature_set.h"
#include "platform/file_system.h"
#include "platform/large_block.h"

struct hs_database;

namespace tarvenor {

// A compiled database that cannot be written, or is refused when read. what() names the file
// (when there is one) and the reason.
class CompiledDbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every check of a file: the structure as Open makes it, every entry of every table, and the
// checksum. Empty when the bytes are a sound database, else the reason.
// The SHA-256 that closes a compiled database, over its bytes before the trailer; throws
// CompiledDbError when the digest is unavailable. The writer and the reader share it.
std::array<std::uint8_t, 32> CompiledDbChecksum(const std::uint8_t* data, std::size_t length);
std::string VerifyCompiledDatabase(std::string_view bytes);

// A compiled database opened for examinations.
// Threads: once opened it is read-only: every const member may be called from any number of
// threads at once (the examination pool's workers search one database together). It is
// destroyed only while no examination uses it (the kernel replaces its tables only while no
// job runs).
class CompiledDatabase {
 public:
  // Maps the file and checks it as VerifyCompiledDatabase does (checksum, structure, every
  // entry), so a damaged file is refused; the whole-file checks run once per state of the
  // file, remembered in cache_folder (see VerifiedDatabases; empty: checked at every open).
  // Offsets are still checked where they are read, since the file may be rewritten in place
  // while mapped (see Changed). When the serialised pattern database does not suit this
  // Vectorscan or processor, the patterns are compiled again, kept in cache_folder (see
  // PatternCache; empty: not kept). Throws CompiledDbError, also when the file changed while
  // it was loaded.
  static std::unique_ptr<CompiledDatabase> Open(platform::FileSystem& fs, const std::string& path,
                                                const std::string& cache_folder);
  // The same over bytes already held (tests, fuzzing); name is for messages.
  static std::unique_ptr<CompiledDatabase> FromBytes(platform::FileSystem& fs,
                                                     std::unique_ptr<platform::MappedFile> file,
                                                     const std::string& name,
                                                     const std::string& cache_folder);
  ~CompiledDatabase();
  // True once the file was rewritten or truncated in place since it was opened: every answer
  // given meanwhile may be garbage (within bounds), and the file needs opening again.
  bool Changed() const;
  CompiledDatabase(const CompiledDatabase&) = delete;
  CompiledDatabase& operator=(const CompiledDatabase&) = delete;

  // The path it was opened from (the name given to FromBytes).
  const std::string& Path() const { return name_; }
  std::uint32_t RecordCount() const { return record_count_; }
  // The build time of the newest packed set compiled in, in seconds since 1970 UTC; 0 when
  // unknown (a file written without one, or before the header kept it).
  std::int64_t BuildTime() const { return build_time_; }
  // The record's name (code page 1251); empty when its offset is out of range.
  std::string_view Name(std::uint32_t record) const;

  // True when some hash record or allow-list entry of kind can match a file of size bytes.
  bool SizeNeedsDigest(HashKind kind, std::uint64_t size) const;
  // True when some hash record or allow-list entry of kind exists (for data of unknown size).
  bool HasHashes(HashKind kind) const;
  // The lowest record with this hash for a file of size bytes, or -1; with skip_unwanted, the
  // lowest that does not name a potentially unwanted program.
  std::int64_t FindHash(HashKind kind, const std::uint8_t* digest, std::uint64_t size,
                        bool skip_unwanted = false) const;
  bool IsAllowed(HashKind kind, const std::uint8_t* digest, std::uint64_t size) const;

  // PE section hashes: whether a section of this raw size needs its digest of kind taken (some
  // record has that size, or any size), and the lowest record with this hash for it, or -1.
  bool HasSectionHashes() const { return AnyEntries(section_hashes_); }
  bool SectionSizeNeedsDigest(HashKind kind, std::uint64_t size) const;
  std::int64_t FindSectionHash(HashKind kind, const std::uint8_t* digest, std::uint64_t size,
                               bool skip_unwanted = false) const;
  // PE import hashes, the same way; size is the import-hash line's size field.
  bool HasImportHashes() const { return AnyEntries(import_hashes_); }
  bool ImportSizeNeedsDigest(HashKind kind, std::uint64_t size) const;
  std::int64_t FindImportHash(HashKind kind, const std::uint8_t* digest, std::uint64_t size,
                              bool skip_unwanted = false) const;

  // The records that name potentially unwanted programs, ascending (none before format 4).
  std::span<const std::uint32_t> UnwantedRecords() const { return unwanted_; }
  bool IsUnwanted(std::uint32_t record) const;

  // The database of patterns searched whole (nullptr when there are none) and the record of
  // a pattern number (a match id).
  const hs_database* Patterns() const { return database_; }
  std::uint32_t PatternCount() const { return pattern_count_; }
  std::uint32_t PatternRecord(unsigned id) const;
  bool PatternsRecompiled() const { return recompiled_; }
  // The anchored patterns (a target other than any file, or an anchor; none before format 5):
  // their database (ids: pattern numbers; every occurrence reported), and each pattern's
  // target and anchor (any file, anywhere for the others).
  const hs_database* AnchoredPatterns() const { return anchored_database_; }
  bool IsAnchored(std::uint32_t pattern) const;
  PatternTarget Target(std::uint32_t pattern) const;
  PatternAnchor Anchor(std::uint32_t pattern) const;
  // A pattern's body text, unmasked (empty when out of range).
  std::string Body(std::uint32_t pattern) const;

  // The literal databases of the other patterns' fragments, each for a share of them (none
  // when there are no fragments; match ids are fragment numbers), what each fragment belongs
  // to, and the most bytes a confirmation reads before a fragment's end and after it (see
  // body_fragments.h).
  const std::vector<hs_database*>& FragmentParts() const { return fragment_parts_; }
  struct FragmentEntry {
    std::uint32_t pattern;
    std::uint32_t segment;
  };
  FragmentEntry Fragment(unsigned id) const;
  std::size_t FragmentHistory() const { return fragment_history_; }
  std::size_t FragmentLookahead() const { return fragment_lookahead_; }

  // Every record and allow-list entry for listing: record (UINT32_MAX for the allow-list),
  // kind text ("md5", "sha1", "sha256", "pattern", "allow-md5", "section-md5", "import-md5",
  // ..., and "unwanted" once per unwanted record), signature text ("HEX:SIZE" or "HEX:*", the
  // body text ("TARGET:OFFSET:BODY" for an anchored pattern), empty for "unwanted"). Records come in table order per section, not in record
  // order.
  void ForEach(
      const std::function<void(std::uint32_t, std::string_view, const std::string&)>& f) const;

  // The checks Open leaves to use (every name offset, every entry's record): empty when all
  // hold, else the first fault. Reads the whole file.
  std::string CheckEntries() const;

 private:
  struct Table {
    const std::uint8_t* data = nullptr;
    std::size_t entries = 0;
    std::size_t stride = 0;
    int size_bytes = 0;  // 4, 8 or 0 (any size)
    std::size_t digest_bytes = 0;
  };
  CompiledDatabase() = default;
  void Parse(platform::FileSystem& fs, const std::string& cache_folder);
  void ParseFragments(std::string_view table);
  void ParseUnwanted(std::string_view section);
  void ParseAnchors(std::string_view section);
  void LoadAnchored(platform::FileSystem& fs, const std::string& cache_folder,
                    std::string_view serialised);
  std::int64_t FindIn(const Table (&tables)[compiled_format::kWidths], const std::uint8_t* digest,
                      std::uint64_t size, bool skip_unwanted) const;
  static bool AnyEntries(const Table (&tables)[kHashKinds][compiled_format::kWidths]);
  std::string CacheBaseName() const;  // the file's name as a cache file name may hold it
  void LoadPatterns(platform::FileSystem& fs, const std::string& cache_folder,
                    std::string_view serialised);
  void LoadFragments(platform::FileSystem& fs, const std::string& cache_folder,
                     std::string_view section);
  // The lowest record of table with this key, or -1; skipping the potentially unwanted
  // records of skip_unwanted when given.
  static std::int64_t Lookup(const Table& table, const std::uint8_t* digest, std::uint64_t size,
                             const CompiledDatabase* skip_unwanted);
  static bool HasSize(const Table& table, std::uint64_t size);
  // A copy of bytes of the file, unmasked when the format masks them.
  std::string Unmasked(std::string_view bytes) const;
  // Bytes of the file as they are when the format does not mask them, else unmasked into
  // scratch (at least bytes.size() long); valid until scratch is written again.
  std::string_view InTheClear(std::string_view bytes, platform::LargeBlock* scratch) const;

  std::unique_ptr<platform::MappedFile> file_;
  std::string name_;
  bool masked_ = false;
  std::uint32_t record_count_ = 0;
  std::uint32_t pattern_count_ = 0;
  std::int64_t build_time_ = 0;
  const std::uint8_t* name_offsets_ = nullptr;
  std::string_view name_pool_;
  Table records_[kHashKinds][3];
  Table allowed_[kHashKinds][3];
  Table section_hashes_[kHashKinds][3];
  Table import_hashes_[kHashKinds][3];
  std::vector<std::uint32_t> unwanted_;
  const std::uint8_t* pattern_table_ = nullptr;
  std::string_view body_pool_;
  hs_database* database_ = nullptr;
  std::unique_ptr<platform::LargeBlock> database_memory_;  // holds database_ when deserialised
  bool recompiled_ = false;
  const std::uint8_t* anchor_table_ = nullptr;  // nullptr: no pattern is anchored
  hs_database* anchored_database_ = nullptr;
  std::unique_ptr<platform::LargeBlock> anchored_memory_;
  const std::uint8_t* fragment_table_ = nullptr;
  std::uint32_t fragment_count_ = 0;
  std::size_t fragment_history_ = 0;
  std::size_t fragment_lookahead_ = 0;
  std::vector<hs_database*> fragment_parts_;
  // By part: the memory that holds it when deserialised (else Vectorscan's own).
  std::vector<std::unique_ptr<platform::LargeBlock>> fragment_memory_;
};

}  // namespace tarvenor
