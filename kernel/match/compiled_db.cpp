/*
 * Loads a compiled signature database from a mapped file and answers lookups straight from the
 * mapping. Open checks the file and hands it to FromBytes, whose Parse validates the header and
 * section table, points the hash, name and pattern tables into the mapping, and then loads up to
 * three kinds of Vectorscan databases. A stored database that cannot be deserialised is compiled
 * again from the pattern sources or fragments, through a cache when a folder is given. Lookups are
 * binary searches that rely on sorted tables, and accessors check their ranges again because the
 * mapped file may change underneath them.
 */
#include "kernel/match/compiled_db.h"

#include <hs/hs.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "codec/digest.h"
#include "codec/hex.h"
#include "codec/little_endian.h"
#include "kernel/match/body_fragments.h"
#include "kernel/match/cache_mask.h"
#include "kernel/match/compiled_db_format.h"
#include "kernel/match/compiled_db_patterns.h"
#include "kernel/match/pattern_cache.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/verified_databases.h"
#include "platform/large_block.h"

namespace tarvenor {
namespace {

using namespace compiled_format;

// A serialised database laid out in memory of its own (see LargeBlock); nullptr when it does
// not suit this Vectorscan or processor, or is damaged.
hs_database_t* Deserialise(std::string_view serialised,
                           std::unique_ptr<platform::LargeBlock>& memory) {
  // Vectorscan tells how much memory the database needs before it is laid out, so the block can be
  // allocated by us and owned through memory. On failure the block is released again, which keeps
  // memory empty whenever the result is nullptr after a failed layout.
  std::size_t size = 0;
  if (hs_serialized_database_size(serialised.data(), serialised.size(), &size) != HS_SUCCESS) {
    return nullptr;
  }
  memory = platform::LargeBlock::Allocate(size);
  if (!memory) return nullptr;
  auto* database = static_cast<hs_database_t*>(memory->Data());
  if (hs_deserialize_database_at(serialised.data(), serialised.size(), database) != HS_SUCCESS) {
    memory.reset();
    return nullptr;
  }
  return database;
}

}  // namespace

// Ownership is told by the block beside each database: with a block, the database lives inside it
// and must not be passed to hs_free_database; without one, it came from the cache or a compile and
// is freed here.
CompiledDatabase::~CompiledDatabase() {
  // Those laid out in a LargeBlock go with it.
  if (database_ != nullptr && !database_memory_) hs_free_database(database_);
  if (anchored_database_ != nullptr && !anchored_memory_) hs_free_database(anchored_database_);
  for (std::size_t i = 0; i < fragment_parts_.size(); ++i) {
    if (!fragment_memory_[i]) hs_free_database(fragment_parts_[i]);
  }
}

// The order matters: checksum, parse, entry check, then the test for a change, and only then the
// memo. Remembering the file earlier would vouch for content that later proved faulty or was
// replaced while being read.
std::unique_ptr<CompiledDatabase> CompiledDatabase::Open(platform::FileSystem& fs,
                                                         const std::string& path,
                                                         const std::string& cache_folder) {
  std::error_code error;
  auto file = fs.MapReadOnly(path, error);
  if (!file) throw CompiledDbError(path + ": " + error.message());
  // A damaged file is never used: the whole file is checked once per state of the file
  // (checksum, then every entry), which the memo in the cache folder remembers.
  const std::optional<platform::FileIdentity> identity = file->Identity();
  // Without an identity there is nothing to tie a remembered result to, so the memo gets an empty
  // folder name and the file is checked in full.
  VerifiedDatabases verified(fs, identity ? cache_folder : std::string());
  VerifiedDatabases::Trailer trailer{};
  // A file too short to hold a checksum leaves the trailer at zero; Parse turns such a file down
  // by its size.
  if (file->Size() >= kChecksumSize) {
    std::memcpy(trailer.data(), file->Data() + file->Size() - kChecksumSize, kChecksumSize);
  }
  const bool known = identity && verified.Known(*identity, trailer);
  // A file below the smallest accepted size skips the checksum, so that Parse can report it as too
  // short instead of as a mismatch.
  if (!known && file->Size() >= kHeaderSizeV3 + kChecksumSize) {
    const auto checksum = CompiledDbChecksum(file->Data(), file->Size() - kChecksumSize);
    // A mismatch in a file that has changed is not reported as damage here; the test at the end
    // gives the truer reason if parsing gets that far.
    if (std::memcmp(checksum.data(), trailer.data(), kChecksumSize) != 0 && !file->Changed()) {
      throw CompiledDbError(path + ": checksum mismatch");
    }
  }
  auto db = FromBytes(fs, std::move(file), path, cache_folder);
  if (!known) {
    const std::string fault = db->CheckEntries();
    if (!fault.empty() && !db->Changed()) throw CompiledDbError(path + ": " + fault);
  }
  // Written over while it was read: what was read is nothing to go by.
  if (db->Changed()) throw CompiledDbError(path + ": the file changed while it was loaded");
  if (!known && identity) verified.Remember(*identity, trailer);
  return db;
}

bool CompiledDatabase::Changed() const { return file_->Changed(); }

// Puts the name in front of whatever Parse reports. An empty name therefore leaves a message that
// starts with a colon and a space, which VerifyCompiledDatabase strips.
std::unique_ptr<CompiledDatabase> CompiledDatabase::FromBytes(
    platform::FileSystem& fs, std::unique_ptr<platform::MappedFile> file, const std::string& name,
    const std::string& cache_folder) {
  std::unique_ptr<CompiledDatabase> db(new CompiledDatabase());
  db->file_ = std::move(file);
  db->name_ = name;
  try {
    db->Parse(fs, cache_folder);
  } catch (const CompiledDbError& e) {
    throw CompiledDbError(name + ": " + e.what());
  }
  return db;
}

// Nothing is searched before this has succeeded. It throws CompiledDbError on the first rule
// broken, and the object is then destroyed with whatever databases it had loaded so far.
void CompiledDatabase::Parse(platform::FileSystem& fs, const std::string& cache_folder) {
  const std::uint8_t* base = file_->Data();
  const std::size_t size = file_->Size();
  // The size is tested twice: here before the magic and version are read, and again below against
  // the header length that belongs to the version found.
  if (size < kHeaderSizeV3 + kChecksumSize) throw CompiledDbError("too short for a database");
  if (std::memcmp(base, kMagic, sizeof kMagic) != 0) throw CompiledDbError("not a database");
  const std::uint32_t version = LoadLe32(base + 8);
  if (version < 1 || version > kCompiledDbVersion) {
    throw CompiledDbError("format version " + std::to_string(version) + " not known");
  }
  masked_ = version >= kFirstMaskedVersion;
  const int section_count = SectionCountFor(version);
  const std::size_t header_size = HeaderSizeFor(version);
  if (size < header_size + kChecksumSize) throw CompiledDbError("too short for a database");
  if (LoadLe32(base + 12) != header_size ||
      LoadLe32(base + 32) != static_cast<std::uint32_t>(section_count)) {
    throw CompiledDbError("bad header");
  }
  if (LoadLe64(base + 16) != size) throw CompiledDbError("the file's size is not the recorded one");
  record_count_ = LoadLe32(base + 24);
  pattern_count_ = LoadLe32(base + 28);
  // A negative time is no time a packed set was built at: unknown, like a file without one.
  build_time_ =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(LoadLe64(base + kBuildTimeOffset)));
  // Keeping the count within 31 bits means that no valid record number equals UINT32_MAX, which
  // the lookups by id use for none.
  if (record_count_ > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    throw CompiledDbError("bad record count");
  }
  const std::uint64_t end = size - kChecksumSize;
  std::string_view sections[kSectionCount];
  for (int i = 0; i < section_count; ++i) {
    const std::uint64_t offset = LoadLe64(base + kSectionTableOffset + 16 * i);
    const std::uint64_t length = LoadLe64(base + kSectionTableOffset + 16 * i + 8);
    // The length is compared with what is left after the offset, as a sum could wrap: with end
    // 1000 and offset 990, a length of 2^64 - 1 would add up to 989 and pass. Sections must also
    // stay clear of the header and the trailing checksum.
    if (offset < header_size || offset > end || length > end - offset) {
      throw CompiledDbError("section " + std::to_string(i) + " out of range");
    }
    sections[i] = std::string_view(reinterpret_cast<const char*>(base + offset), length);
  }
  if (sections[kNameOffsets].size() != std::uint64_t{record_count_} * 4) {
    throw CompiledDbError("name table does not fit the record count");
  }
  name_offsets_ = reinterpret_cast<const std::uint8_t*>(sections[kNameOffsets].data());
  name_pool_ = sections[kNamePool];
  // Tables a version does not have stay empty.
  const std::pair<Table(*)[kWidths], int> lists[] = {{records_, kRecordTables},
                                                     {allowed_, kAllowTables},
                                                     {section_hashes_, kSectionHashTables},
                                                     {import_hashes_, kImportHashTables}};
  for (int k = 0; k < kHashKinds; ++k) {
    for (int w = 0; w < kWidths; ++w) {
      for (const auto& [tables, first_section] : lists) {
        Table& table = tables[k][w];
        const std::string_view bytes = sections[first_section + k * kWidths + w];
        table.digest_bytes = DigestLength(static_cast<HashKind>(k));
        table.size_bytes = SizeBytes(w);
        // An entry is the digest, then the file size if the table has one, then a 4-byte record
        // number. An MD5 entry with a 4-byte size thus takes 16 + 4 + 4 = 24 bytes, and a section
        // of 100 bytes would be refused as not whole.
        table.stride = table.digest_bytes + table.size_bytes + 4;
        if (bytes.size() % table.stride != 0) {
          throw CompiledDbError("hash table " + std::to_string(first_section + k * kWidths + w) +
                                " is not whole entries");
        }
        table.entries = bytes.size() / table.stride;
        table.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      }
    }
  }
  if (sections[kPatternTable].size() != std::uint64_t{pattern_count_} * kPatternEntry) {
    throw CompiledDbError("pattern table does not fit the pattern count");
  }
  pattern_table_ = reinterpret_cast<const std::uint8_t*>(sections[kPatternTable].data());
  body_pool_ = sections[kBodyPool];
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    // A pattern entry starts with three 32-bit fields: the record it reports, then offset and
    // length of its source in the body pool. They are widened to 64 bits before the comparison.
    const std::uint8_t* entry = pattern_table_ + i * kPatternEntry;
    const std::uint64_t offset = LoadLe32(entry + 4);
    const std::uint64_t length = LoadLe32(entry + 8);
    if (LoadLe32(entry) >= record_count_ || offset > body_pool_.size() ||
        length > body_pool_.size() - offset) {
      throw CompiledDbError("pattern " + std::to_string(i) + " out of range");
    }
  }
  // These three come before any database is loaded: LoadPatterns asks Fragment and IsAnchored
  // which patterns to leave out, and LoadFragments compiles from the table found here.
  ParseFragments(sections[kFragmentTable]);
  ParseUnwanted(sections[kUnwantedRecords]);
  ParseAnchors(sections[kPatternAnchors]);
  // From version 2 on, a set whose every pattern is searched through fragments has no
  // expression database.
  const bool has_patterns =
      pattern_count_ > 0 && (version == 1 || !sections[kPatternDatabase].empty());
  // The stored databases are deserialised from their bytes in the clear: read straight from the
  // mapping when the format does not mask them, else unmasked into one scratch block taken for
  // the larger of the two and used for both. The block is written once and never zero-filled
  // by us, and from 2 MiB on it sits in huge pages: a copy into a zero-filled string cost a
  // page fault per 4 KiB before the copy itself, and databases run to tens of megabytes.
  std::unique_ptr<platform::LargeBlock> scratch;
  if (masked_) {
    const std::size_t largest =
        std::max({has_patterns ? sections[kPatternDatabase].size() : 0,
                  fragment_count_ > 0 ? sections[kFragmentDatabase].size() : 0,
                  anchor_table_ != nullptr ? sections[kAnchoredDatabase].size() : 0});
    if (largest > 0) {
      scratch = platform::LargeBlock::Allocate(largest);
      if (!scratch) throw CompiledDbError("no memory to load the pattern databases");
    }
  }
  if (has_patterns) {
    // Each load is done with the clear bytes when it returns, as deserialising writes into a block
    // of its own. That is what lets the next section be unmasked over the same scratch block.
    LoadPatterns(fs, cache_folder, InTheClear(sections[kPatternDatabase], scratch.get()));
  }
  if (fragment_count_ > 0) {
    LoadFragments(fs, cache_folder, InTheClear(sections[kFragmentDatabase], scratch.get()));
  }
  if (anchor_table_ != nullptr) {
    LoadAnchored(fs, cache_folder, InTheClear(sections[kAnchoredDatabase], scratch.get()));
  }
}

// An absent section leaves anchor_table_ null, which the accessors take as no pattern being
// anchored. The pointer is set last, so it never refers to a table that failed the checks.
void CompiledDatabase::ParseAnchors(std::string_view section) {
  if (section.empty()) return;
  if (section.size() != std::uint64_t{pattern_count_} * kAnchorEntry) {
    throw CompiledDbError("anchor table does not fit the pattern count");
  }
  const auto* table = reinterpret_cast<const std::uint8_t*>(section.data());
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    const std::uint8_t* entry = table + std::size_t{i} * kAnchorEntry;
    const auto offset = static_cast<std::int64_t>(LoadLe64(entry + 16));
    // Only an offset counted from the entry point may be negative, down to minus UINT32_MAX; for
    // the other kinds it must be zero or more.
    const std::int64_t least = entry[1] == PatternAnchor::kEntry ? -std::int64_t{UINT32_MAX} : 0;
    if (!KnownTarget(entry[0]) || entry[1] > PatternAnchor::kLastSection || offset < least ||
        offset > std::int64_t{UINT32_MAX}) {
      throw CompiledDbError("anchor of pattern " + std::to_string(i) + " not known");
    }
  }
  anchor_table_ = table;
}

// A pattern counts as anchored when it is limited in either way, by target or by place. One for a
// certain target that may occur anywhere in it is therefore anchored too.
bool CompiledDatabase::IsAnchored(std::uint32_t pattern) const {
  return anchor_table_ != nullptr && pattern < pattern_count_ &&
         (Target(pattern) != PatternTarget::kAny ||
          Anchor(pattern).kind != PatternAnchor::kAnywhere);
}

PatternTarget CompiledDatabase::Target(std::uint32_t pattern) const {
  if (anchor_table_ == nullptr || pattern >= pattern_count_) return PatternTarget::kAny;
  const std::uint8_t target = anchor_table_[std::size_t{pattern} * kAnchorEntry];
  // Checked at load; the file may have changed in place since (see Changed).
  return KnownTarget(target) ? static_cast<PatternTarget>(target) : PatternTarget::kAny;
}

// Reads the kind from byte 1, the section from byte 4, the shift from byte 8 and the signed offset
// from byte 16 of the entry. An unknown pattern or kind gives a default anchor instead of an
// error, since a search may already be running.
PatternAnchor CompiledDatabase::Anchor(std::uint32_t pattern) const {
  PatternAnchor anchor;
  if (anchor_table_ == nullptr || pattern >= pattern_count_) return anchor;
  const std::uint8_t* entry = anchor_table_ + std::size_t{pattern} * kAnchorEntry;
  if (entry[1] > PatternAnchor::kLastSection) return anchor;
  anchor.kind = static_cast<PatternAnchor::Kind>(entry[1]);
  anchor.section = LoadLe32(entry + 4);
  anchor.shift = LoadLe32(entry + 8);
  anchor.offset = static_cast<std::int64_t>(LoadLe64(entry + 16));
  // Checked at load; a file rewritten in place since gives garbage, but never an offset whose
  // sum with a file offset could overflow.
  if (anchor.offset < -std::int64_t{UINT32_MAX} || anchor.offset > std::int64_t{UINT32_MAX}) {
    anchor.offset = 0;
  }
  return anchor;
}

// Does nothing when the table limits no pattern, leaving anchored_database_ null. Otherwise the
// stored database is tried first, then the cache, then a fresh compile; recompiled_ is set in both
// of the latter cases.
void CompiledDatabase::LoadAnchored(platform::FileSystem& fs, const std::string& cache_folder,
                                    std::string_view serialised) {
  bool any = false;
  std::vector<bool> anchored(pattern_count_, false);
  std::vector<bool> anywhere(pattern_count_, false);
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    anchored[i] = IsAnchored(i);
    anywhere[i] = Anchor(i).kind == PatternAnchor::kAnywhere;
    any = any || anchored[i];
  }
  if (!any) return;
  anchored_database_ = Deserialise(serialised, anchored_memory_);
  if (anchored_database_ != nullptr) return;
  // As LoadPatterns: compiled again, kept in the cache.
  std::vector<std::string> bodies;
  bodies.reserve(pattern_count_ + 1);
  // This first string sets the cache name apart from the one LoadPatterns builds, which uses the
  // same file prefix.
  bodies.emplace_back("compiled-database-anchored-v1");
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    // The flag follows the body because it is an input of the compile as well: the same body with
    // and without a fixed place must not share a cache file. Patterns without an anchor keep an
    // empty slot, so the position in the list still tells the pattern number.
    bodies.emplace_back(anchored[i] ? Body(i) + ":" + std::to_string(anywhere[i]) : std::string());
  }
  PatternCache cache;
  if (!cache_folder.empty()) cache = PatternCache(fs, cache_folder, "avc-" + CacheBaseName() + "-");
  std::string cache_name;
  if (cache.On()) {
    cache_name = cache.FileName(bodies);
    anchored_database_ = cache.Read(cache_name);
    if (anchored_database_ != nullptr) {
      recompiled_ = true;
      return;
    }
  }
  std::vector<std::string> plain;
  for (std::uint32_t i = 0; i < pattern_count_; ++i) plain.push_back(anchored[i] ? Body(i) : "");
  // The views point into plain, which has to stay alive and unchanged until the compile returns.
  std::vector<std::string_view> views(plain.begin(), plain.end());
  anchored_database_ = CompileAnchoredBodies(views, false, anchored, anywhere).database;
  recompiled_ = true;
  if (cache.On() && anchored_database_ != nullptr) cache.Write(cache_name, anchored_database_);
}

// The key stream was applied by position in the file, so the distance from the start of the
// mapping is the offset to unmask with: a section at 5000 starts at key byte 5000 - 4096 = 904.
// The result points either into the mapping or into scratch, and in the latter case holds only
// until scratch is filled again.
std::string_view CompiledDatabase::InTheClear(std::string_view bytes,
                                              platform::LargeBlock* scratch) const {
  if (!masked_ || bytes.empty()) return bytes;
  auto* target = static_cast<char*>(scratch->Data());
  CopyMasked(target, bytes.data(), bytes.size(),
             static_cast<std::uint64_t>(bytes.data() -
                                        reinterpret_cast<const char*>(file_->Data())));
  return {target, bytes.size()};
}

// Record numbers must rise strictly, so a duplicate is refused too. IsUnwanted depends on this
// order for its binary search.
void CompiledDatabase::ParseUnwanted(std::string_view section) {
  if (section.size() % 4 != 0) throw CompiledDbError("unwanted records are not whole entries");
  unwanted_.resize(section.size() / 4);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(section.data());
  for (std::size_t i = 0; i < unwanted_.size(); ++i) {
    unwanted_[i] = LoadLe32(bytes + 4 * i);
    if (unwanted_[i] >= record_count_ || (i > 0 && unwanted_[i] <= unwanted_[i - 1])) {
      throw CompiledDbError("unwanted record " + std::to_string(i) + " out of order or range");
    }
  }
}

bool CompiledDatabase::IsUnwanted(std::uint32_t record) const {
  return std::binary_search(unwanted_.begin(), unwanted_.end(), record);
}

// The head holds the number of fragments and then two spans, history and lookahead, each at most
// 4096 bytes. A table that is present must have at least one entry; having none is expressed by an
// empty section.
void CompiledDatabase::ParseFragments(std::string_view table) {
  if (table.empty()) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(table.data());
  if (table.size() < kFragmentTableHead ||
      (table.size() - kFragmentTableHead) / kFragmentEntry != LoadLe32(bytes) ||
      (table.size() - kFragmentTableHead) % kFragmentEntry != 0 || LoadLe32(bytes) == 0) {
    throw CompiledDbError("fragment table does not fit its count");
  }
  fragment_count_ = LoadLe32(bytes);
  fragment_history_ = LoadLe32(bytes + 4);
  fragment_lookahead_ = LoadLe32(bytes + 8);
  if (fragment_history_ > kMaxSegmentSpan || fragment_lookahead_ > kMaxSegmentSpan) {
    throw CompiledDbError("fragment table: span out of range");
  }
  fragment_table_ = bytes + kFragmentTableHead;
}

// Gives UINT32_MAX as the pattern for an unknown id or an entry that names no pattern, so callers
// have to test for it before indexing. The second value is put together from two bytes, low one
// first: 02 01 gives 258.
CompiledDatabase::FragmentEntry CompiledDatabase::Fragment(unsigned id) const {
  if (id >= fragment_count_) return {UINT32_MAX, 0};
  const std::uint8_t* entry = fragment_table_ + std::size_t{id} * kFragmentEntry;
  const std::uint32_t pattern = LoadLe32(entry);
  if (pattern >= pattern_count_) return {UINT32_MAX, 0};
  return {pattern, std::uint32_t{entry[4]} | (std::uint32_t{entry[5]} << 8)};
}

std::string CompiledDatabase::Body(std::uint32_t pattern) const {
  if (pattern >= pattern_count_) return {};
  const std::uint8_t* entry = pattern_table_ + std::size_t{pattern} * kPatternEntry;
  // Checked at load; checked again, as a file rewritten in place may show anything here.
  const std::uint64_t offset = LoadLe32(entry + 4);
  const std::uint64_t length = LoadLe32(entry + 8);
  if (offset > body_pool_.size() || length > body_pool_.size() - offset) return {};
  return Unmasked(body_pool_.substr(offset, length));
}

// Returns a copy because the mapping is read-only and may be masked. The view passed in must point
// into the mapped file, as its distance from the start selects the key bytes.
std::string CompiledDatabase::Unmasked(std::string_view bytes) const {
  std::string copy(bytes.size(), '\0');
  if (masked_) {
    CopyMasked(copy.data(), bytes.data(), bytes.size(),
               static_cast<std::uint64_t>(bytes.data() -
                                          reinterpret_cast<const char*>(file_->Data())));
  } else {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
  }
  return copy;
}

void CompiledDatabase::LoadFragments(platform::FileSystem& fs, const std::string& cache_folder,
                                     std::string_view section) {
  // Each stored part as it is, when this Vectorscan takes them all.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(section.data());
  if (section.size() >= 8) {
    const std::uint64_t parts = LoadLe32(bytes);
    // The section has the part count, a 64-bit length per part from byte 8 on, and then the parts,
    // each padded to a multiple of 8. With two parts of 13 and 20 bytes, the first begins at 8 +
    // 16 = 24 and the second at 24 + 16 = 40.
    std::uint64_t at = 8 + parts * 8;
    bool whole = parts > 0 && parts <= fragment_count_ && at <= section.size();
    for (std::uint64_t i = 0; whole && i < parts; ++i) {
      const std::uint64_t length = LoadLe64(bytes + 8 + i * 8);
      if (length > section.size() - at) {
        whole = false;
        break;
      }
      // The two vectors grow and shrink together, as the destructor pairs them by index to find
      // out who owns a database.
      fragment_memory_.emplace_back();
      fragment_parts_.push_back(Deserialise(section.substr(at, length), fragment_memory_.back()));
      if (fragment_parts_.back() == nullptr) {
        fragment_parts_.pop_back();
        fragment_memory_.pop_back();
        whole = false;
      }
      at += (length + 7) / 8 * 8;
    }
    if (whole) return;
  }
  // The parts are used all or not at all, so those already taken are dropped before compiling;
  // keeping them would search their fragments twice.
  for (std::size_t i = 0; i < fragment_parts_.size(); ++i) {
    if (!fragment_memory_[i]) hs_free_database(fragment_parts_[i]);
  }
  fragment_parts_.clear();
  fragment_memory_.clear();

  // Made by another Vectorscan or for another processor (or damaged): compile the fragments
  // again from the table, once per table thanks to the cache.
  std::string table(reinterpret_cast<const char*>(fragment_table_) - kFragmentTableHead,
                    kFragmentTableHead + std::size_t{fragment_count_} * kFragmentEntry);
  // Only the fragment bytes of an entry are masked, the fields before them are in the clear, which
  // is why Fragment can read the mapping directly. The copy is unmasked entry by entry with the
  // offsets the bytes have in the file.
  if (masked_) {
    const auto table_offset = static_cast<std::uint64_t>(
        reinterpret_cast<const std::uint8_t*>(fragment_table_) - kFragmentTableHead -
        file_->Data());
    for (std::size_t at = kFragmentTableHead; at < table.size(); at += kFragmentEntry) {
      MaskCacheBytes(table.data() + at + 8, kFragmentBytes, table_offset + at + 8);
    }
  }
  // The lengths are checked before the compile because CheckEntries runs only after loading, and
  // not at all for a file the memo already knows.
  for (std::uint32_t f = 0; f < fragment_count_; ++f) {
    const std::uint8_t length = fragment_table_[std::size_t{f} * kFragmentEntry + 6];
    if (length < kMinFragmentBytes || length > kFragmentBytes) {
      throw CompiledDbError("fragment " + std::to_string(f) + " out of range");
    }
  }
  recompiled_ = true;
  // Every part has a cache file of its own. The part number goes into both the prefix and the
  // hashed strings, as the table is the same for all of them.
  for (std::size_t part = 0; part < FragmentPartsFor(fragment_count_); ++part) {
    PatternCache cache;
    if (!cache_folder.empty()) {
      cache = PatternCache(fs, cache_folder,
                           "avcf" + std::to_string(part) + "-" + CacheBaseName() + "-");
    }
    std::string cache_name;
    hs_database* database = nullptr;
    if (cache.On()) {
      cache_name =
          cache.FileName({"compiled-database-fragments-v1", std::to_string(part), table});
      database = cache.Read(cache_name);
    }
    if (database == nullptr) {
      database = CompileFragments(table, part);
      if (cache.On()) cache.Write(cache_name, database);
    }
    // An empty block beside the database marks it as one that hs_free_database has to release.
    fragment_parts_.push_back(database);
    fragment_memory_.emplace_back();
  }
}

void CompiledDatabase::LoadPatterns(platform::FileSystem& fs, const std::string& cache_folder,
                                    std::string_view serialised) {
  database_ = Deserialise(serialised, database_memory_);
  if (database_ != nullptr) return;
  // Made by another Vectorscan or for another processor (or damaged): compile the sources
  // again, once per set of sources thanks to the cache.
  // Patterns searched through fragments are not in this database.
  std::vector<bool> searched_by_fragment(pattern_count_, false);
  // Several fragments may name the same pattern, one being enough to keep it out of this database.
  for (std::uint32_t f = 0; f < fragment_count_; ++f) {
    const FragmentEntry entry = Fragment(f);
    if (entry.pattern != UINT32_MAX) searched_by_fragment[entry.pattern] = true;
  }
  // Anchored patterns are searched by a database of their own.
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    if (IsAnchored(i)) searched_by_fragment[i] = true;
  }
  std::vector<std::string> bodies;
  bodies.reserve(pattern_count_ + 1);
  // Slot 0 holds a tag for the cache name, so pattern i sits at i + 1; the views taken for the
  // compile skip the tag to make positions equal pattern numbers again.
  bodies.emplace_back("compiled-database-bodies-v1");
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    bodies.emplace_back(searched_by_fragment[i] ? std::string() : Body(i));
  }
  PatternCache cache;
  if (!cache_folder.empty()) cache = PatternCache(fs, cache_folder, "avc-" + CacheBaseName() + "-");
  std::string cache_name;
  if (cache.On()) {
    cache_name = cache.FileName(bodies);
    database_ = cache.Read(cache_name);
    if (database_ != nullptr) {
      recompiled_ = true;
      return;
    }
  }
  std::vector<std::string_view> views(bodies.begin() + 1, bodies.end());
  database_ = CompileBodies(views, false, searched_by_fragment).database;
  recompiled_ = true;
  if (cache.On() && database_ != nullptr) cache.Write(cache_name, database_);
}

// Makes a file name part from the last component of the path: /data/my set.db gives my_set.db.
// Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole name is kept.
std::string CompiledDatabase::CacheBaseName() const {
  std::string base_name = name_.substr(name_.rfind('/') + 1);
  for (char& c : base_name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char may
    // hold for bytes from 0x80 on.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  }
  return base_name;
}

// A name is stored as a 16-bit length, low byte first, followed by its characters. The view points
// into the mapping and is valid only while this object lives; a record or offset out of range
// gives an empty name.
std::string_view CompiledDatabase::Name(std::uint32_t record) const {
  if (record >= record_count_) return {};
  const std::uint64_t offset = LoadLe32(name_offsets_ + std::size_t{record} * 4);
  if (offset + 2 > name_pool_.size()) return {};
  const auto* p = reinterpret_cast<const std::uint8_t*>(name_pool_.data()) + offset;
  const std::uint64_t length = std::uint64_t{p[0]} | (std::uint64_t{p[1]} << 8);
  if (length > name_pool_.size() - offset - 2) return {};
  return name_pool_.substr(offset + 2, length);
}

std::uint32_t CompiledDatabase::PatternRecord(unsigned id) const {
  if (id >= pattern_count_) return UINT32_MAX;
  return LoadLe32(pattern_table_ + std::size_t{id} * kPatternEntry);
}

namespace {

// For tables that store a size only, as 4 or 8 bytes after the digest. Callers test size_bytes for
// 0 first, since those entries have the record number in that place.
std::uint64_t EntrySize(const std::uint8_t* entry, std::size_t digest, int size_bytes) {
  return size_bytes == 4 ? LoadLe32(entry + digest) : LoadLe64(entry + digest);
}

}  // namespace

// Tells whether an entry could match a file of this size, without needing its digest. The entries
// are sorted by size first, so halving the range finds one in a few steps; a table that stores no
// sizes could match any file and answers true as soon as it has an entry.
bool CompiledDatabase::HasSize(const Table& table, std::uint64_t size) {
  if (table.entries == 0) return false;
  if (table.size_bytes == 0) return true;
  std::size_t low = 0, high = table.entries;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint64_t s =
        EntrySize(table.data + mid * table.stride, table.digest_bytes, table.size_bytes);
    if (s == size) return true;
    if (s < size) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}

// Returns the record number of the first match, or -1. Take entries for size 100 and one digest
// that name records 7 and 9: the search stops at the first of them and returns 7, or 9 when
// unwanted records are skipped and 7 is one.
std::int64_t CompiledDatabase::Lookup(const Table& table, const std::uint8_t* digest,
                                      std::uint64_t size, const CompiledDatabase* skip_unwanted) {
  // The first entry whose key is not below (size, digest).
  const auto compare = [&](const std::uint8_t* entry) {
    if (table.size_bytes != 0) {
      const std::uint64_t s = EntrySize(entry, table.digest_bytes, table.size_bytes);
      if (s != size) return s < size ? -1 : 1;
    }
    return std::memcmp(entry, digest, table.digest_bytes);
  };
  std::size_t low = 0, high = table.entries;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    // Going left on equality as well makes the loop end on the first of several equal keys, which
    // the walk below needs to see all of them.
    if (compare(table.data + mid * table.stride) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // The entries of one key, in record order: the lowest, and when that one names a
  // potentially unwanted program, also the lowest that does not.
  for (; low < table.entries; ++low) {
    const std::uint8_t* entry = table.data + low * table.stride;
    if (compare(entry) != 0) break;
    const std::uint32_t record = LoadLe32(entry + table.digest_bytes + table.size_bytes);
    if (skip_unwanted == nullptr || !skip_unwanted->IsUnwanted(record)) return record;
  }
  return -1;
}

// Lets a caller leave out hashing when no entry could match. The allow lists are asked as well,
// since IsAllowed needs the digest too, and a single entry in a table without sizes makes the
// answer true for every size.
bool CompiledDatabase::SizeNeedsDigest(HashKind kind, std::uint64_t size) const {
  const int k = static_cast<int>(kind);
  const int w = WidthOf(size);
  return HasSize(records_[k][w], size) || HasSize(allowed_[k][w], size) ||
         records_[k][2].entries > 0 || allowed_[k][2].entries > 0;
}

bool CompiledDatabase::HasHashes(HashKind kind) const {
  const int k = static_cast<int>(kind);
  for (int w = 0; w < kWidths; ++w) {
    if (records_[k][w].entries > 0 || allowed_[k][w].entries > 0) return true;
  }
  return false;
}

// Looks in the table for this size's width and in the one without sizes, and returns the lower
// record of the two: 12 from the first and 5 from the second give 5. A miss is -1, so it must not
// win the comparison as the smaller number.
std::int64_t CompiledDatabase::FindIn(const Table (&tables)[kWidths], const std::uint8_t* digest,
                                      std::uint64_t size, bool skip_unwanted) const {
  const CompiledDatabase* skip = skip_unwanted ? this : nullptr;
  std::int64_t best = Lookup(tables[WidthOf(size)], digest, size, skip);
  const std::int64_t any = Lookup(tables[2], digest, size, skip);
  if (any >= 0 && (best < 0 || any < best)) best = any;
  // A damaged entry naming no record of this database matches nothing.
  return best >= 0 && best < record_count_ ? best : -1;
}

std::int64_t CompiledDatabase::FindHash(HashKind kind, const std::uint8_t* digest,
                                        std::uint64_t size, bool skip_unwanted) const {
  return FindIn(records_[static_cast<int>(kind)], digest, size, skip_unwanted);
}

bool CompiledDatabase::AnyEntries(const Table (&tables)[kHashKinds][kWidths]) {
  for (int k = 0; k < kHashKinds; ++k) {
    for (int w = 0; w < kWidths; ++w) {
      if (tables[k][w].entries > 0) return true;
    }
  }
  return false;
}

// Unlike SizeNeedsDigest this asks no allow list, as those hold no section hashes of their own.
// ImportSizeNeedsDigest works the same way on its tables.
bool CompiledDatabase::SectionSizeNeedsDigest(HashKind kind, std::uint64_t size) const {
  const Table(&tables)[kWidths] = section_hashes_[static_cast<int>(kind)];
  return HasSize(tables[WidthOf(size)], size) || tables[2].entries > 0;
}

std::int64_t CompiledDatabase::FindSectionHash(HashKind kind, const std::uint8_t* digest,
                                               std::uint64_t size, bool skip_unwanted) const {
  return FindIn(section_hashes_[static_cast<int>(kind)], digest, size, skip_unwanted);
}

bool CompiledDatabase::ImportSizeNeedsDigest(HashKind kind, std::uint64_t size) const {
  const Table(&tables)[kWidths] = import_hashes_[static_cast<int>(kind)];
  return HasSize(tables[WidthOf(size)], size) || tables[2].entries > 0;
}

std::int64_t CompiledDatabase::FindImportHash(HashKind kind, const std::uint8_t* digest,
                                              std::uint64_t size, bool skip_unwanted) const {
  return FindIn(import_hashes_[static_cast<int>(kind)], digest, size, skip_unwanted);
}

// Only whether an entry exists matters here. The record number in an allow entry is not used, so
// it is neither compared with the record count nor tested for being unwanted.
bool CompiledDatabase::IsAllowed(HashKind kind, const std::uint8_t* digest,
                                 std::uint64_t size) const {
  const int k = static_cast<int>(kind);
  return Lookup(allowed_[k][WidthOf(size)], digest, size, nullptr) >= 0 ||
         Lookup(allowed_[k][2], digest, size, nullptr) >= 0;
}

// Calls f with record, kind and text for the hash entries first, then the patterns, then the
// unwanted records with an empty text. Hash text is the digest in hex, a colon and the size, with
// a star where the table stores none.
void CompiledDatabase::ForEach(
    const std::function<void(std::uint32_t, std::string_view, const std::string&)>& f) const {
  static constexpr const char* kKinds[4][kHashKinds] = {
      {"md5", "sha1", "sha256"},
      {"allow-md5", "allow-sha1", "allow-sha256"},
      {"section-md5", "section-sha1", "section-sha256"},
      {"import-md5", "import-sha1", "import-sha256"}};
  const Table(*lists[4])[kWidths] = {records_, allowed_, section_hashes_, import_hashes_};
  for (int list = 0; list < 4; ++list) {
    for (int k = 0; k < kHashKinds; ++k) {
      for (int w = 0; w < kWidths; ++w) {
        const Table& table = lists[list][k][w];
        for (std::size_t i = 0; i < table.entries; ++i) {
          const std::uint8_t* entry = table.data + i * table.stride;
          std::string text;
          AppendHex(text, entry, table.digest_bytes);
          text += ":";
          text += table.size_bytes == 0
                      ? std::string("*")
                      : std::to_string(EntrySize(entry, table.digest_bytes, table.size_bytes));
          // An allow entry belongs to no record, so UINT32_MAX is passed in its place and f must
          // not look it up.
          f(list == 1 ? UINT32_MAX : LoadLe32(entry + table.digest_bytes + table.size_bytes),
            kKinds[list][k], text);
        }
      }
    }
  }
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    const std::uint8_t* entry = pattern_table_ + std::size_t{i} * kPatternEntry;
    // An anchored pattern as its source line gives it: "TARGET:OFFSET:BODY".
    f(LoadLe32(entry), "pattern",
      IsAnchored(i) ? std::to_string(static_cast<int>(Target(i))) + ":" + AnchorText(Anchor(i)) +
                          ":" + Body(i)
                    : Body(i));
  }
  for (const std::uint32_t record : unwanted_) f(record, "unwanted", std::string());
}

// The checks that take a walk over every entry, kept out of Parse so that Open can skip them for a
// file it has verified before. Returns the first fault found, or an empty string when there is
// none.
std::string CompiledDatabase::CheckEntries() const {
  for (std::uint32_t r = 0; r < record_count_; ++r) {
    const std::uint64_t offset = LoadLe32(name_offsets_ + std::size_t{r} * 4);
    // The offset is 64 bits wide, so adding 2 cannot wrap, and the two length bytes are known to
    // be in the pool before they are read.
    if (offset + 2 > name_pool_.size())
      return "name of record " + std::to_string(r) + " out of range";
    const auto* p = reinterpret_cast<const std::uint8_t*>(name_pool_.data()) + offset;
    if ((std::uint64_t{p[0]} | (std::uint64_t{p[1]} << 8)) > name_pool_.size() - offset - 2) {
      return "name of record " + std::to_string(r) + " out of range";
    }
  }
  for (std::uint32_t f = 0; f < fragment_count_; ++f) {
    const std::uint8_t length = fragment_table_[std::size_t{f} * kFragmentEntry + 6];
    if (Fragment(f).pattern == UINT32_MAX || length < kMinFragmentBytes ||
        length > kFragmentBytes) {
      return "fragment " + std::to_string(f) + " out of range";
    }
  }
  static constexpr const char* kKinds[] = {"md5", "sha1", "sha256"};
  auto bad_record = [&](std::uint32_t record, std::string_view kind) {
    return std::string(kind) + " entry names record " + std::to_string(record) + " of " +
           std::to_string(record_count_);
  };
  static constexpr const char* kLists[] = {"", "section-", "import-"};
  // The allow lists are left out on purpose of the walk: their entries name no record that could
  // be out of range.
  const Table(*lists[])[kWidths] = {records_, section_hashes_, import_hashes_};
  for (int list = 0; list < 3; ++list) {
    for (int k = 0; k < kHashKinds; ++k) {
      for (const Table& table : lists[list][k]) {
        for (std::size_t i = 0; i < table.entries; ++i) {
          const std::uint32_t record =
              LoadLe32(table.data + i * table.stride + table.digest_bytes + table.size_bytes);
          if (record >= record_count_) {
            return bad_record(record, std::string(kLists[list]) + kKinds[k]);
          }
        }
      }
    }
  }
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    const std::uint32_t record = PatternRecord(i);
    if (record >= record_count_) return bad_record(record, "pattern");
  }
  return {};
}

// Throws when the digest cannot be computed, so that zeroed bytes are not taken for a checksum.
std::array<std::uint8_t, 32> CompiledDbChecksum(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 32> digest{};
  if (!ComputeDigest(DigestKind::kSha256, data, length, digest.data())) {
    throw CompiledDbError("SHA-256 unavailable");
  }
  return digest;
}

// Returns an empty string for a usable database, else the reason. It goes through the same
// FromBytes as a load, with an empty cache folder, so a stored database that does not deserialise
// is compiled on the spot.
std::string VerifyCompiledDatabase(std::string_view bytes) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() < kHeaderSizeV3 + kChecksumSize) return "too short for a database";
  const auto checksum = CompiledDbChecksum(base, bytes.size() - kChecksumSize);
  if (std::memcmp(checksum.data(), base + bytes.size() - kChecksumSize, kChecksumSize) != 0) {
    return "checksum mismatch";
  }
  // Presents bytes already in memory as a mapped file. It holds a view without owning the data,
  // which is enough because the database built on it is gone before this function returns.
  class Held : public platform::MappedFile {
   public:
    explicit Held(std::string_view b) : b_(b) {}
    const std::uint8_t* Data() const override {
      return reinterpret_cast<const std::uint8_t*>(b_.data());
    }
    std::size_t Size() const override { return b_.size(); }

   private:
    std::string_view b_;
  };
  try {
    // Structure as a load sees it; the patterns are checked by loading them without a cache.
    auto db = CompiledDatabase::FromBytes(platform::FileSystem::Default(),
                                          std::make_unique<Held>(bytes), "", "");
    return db->CheckEntries();
  } catch (const CompiledDbError& e) {
    std::string reason = e.what();
    if (reason.starts_with(": ")) reason.erase(0, 2);
    return reason;
  }
}

}  // namespace tarvenor
