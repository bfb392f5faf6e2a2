#include "kernel/match/compiled_db.h"

#include <hs/hs.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <unordered_map>

#include "codec/digest.h"
#include "codec/hex.h"
#include "codec/little_endian.h"
#include "kernel/match/body_fragments.h"
#include "kernel/match/body_signature.h"
#include "kernel/match/cache_mask.h"
#include "kernel/match/compiled_db_format.h"
#include "kernel/match/pattern_cache.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/verified_databases.h"
#include "platform/large_block.h"

namespace tarvenor {
namespace {

using namespace compiled_format;

std::array<std::uint8_t, 32> Sha256(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 32> digest{};
  if (!ComputeDigest(DigestKind::kSha256, data, length, digest.data())) {
    throw CompiledDbError("SHA-256 unavailable");
  }
  return digest;
}

void MaskSections(std::string& image) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(image.data());
  for (const int section : kMaskedSections) {
    const std::uint64_t offset = LoadLe64(base + kSectionTableOffset + 16 * section);
    const std::uint64_t length = LoadLe64(base + kSectionTableOffset + 16 * section + 8);
    MaskCacheBytes(image.data() + offset, length, offset);
  }
  const std::uint64_t table = LoadLe64(base + kSectionTableOffset + 16 * kFragmentTable);
  const std::uint64_t length = LoadLe64(base + kSectionTableOffset + 16 * kFragmentTable + 8);
  for (std::uint64_t at = table + kFragmentTableHead; at + kFragmentEntry <= table + length;
       at += kFragmentEntry) {
    MaskCacheBytes(image.data() + at + 8, kFragmentBytes, at + 8);
  }
}

int WidthOf(std::uint64_t size) {
  if (size == kAnySize) return 2;
  return size <= UINT32_MAX ? 0 : 1;
}

bool HashLess(const HashRecord& a, const HashRecord& b) {
  if (a.size != b.size) return a.size < b.size;
  const int order = std::memcmp(a.digest.data(), b.digest.data(), DigestLength(a.kind));
  if (order != 0) return order < 0;
  return a.record < b.record;
}

// Lays sections out one after another in the image, each at an 8-byte boundary, and notes
// each one's offset and length in the header's section table. The order in the file is free:
// a reader goes by the table.
class ImageWriter {
 public:
  explicit ImageWriter(std::string& image) : image_(image) {}
  // The image, to append the section's bytes to.
  std::string& Begin(int section) {
    section_ = section;
    start_ = image_.size();
    return image_;
  }
  // Bytes of the current section so far.
  std::size_t Written() const { return image_.size() - start_; }
  void End() {
    PutLe64(image_, kSectionTableOffset + 16 * section_, start_);
    PutLe64(image_, kSectionTableOffset + 16 * section_ + 8, image_.size() - start_);
    image_.append((8 - image_.size() % 8) % 8, '\0');
  }
  void Add(int section, std::string_view bytes) {
    Begin(section) += bytes;
    End();
  }

 private:
  std::string& image_;
  int section_ = 0;
  std::size_t start_ = 0;
};

// Writes the hash tables of one list (records or allow-list), first_section and the next
// ones. Sorts the list in place (by table, then size, digest and record) rather than copying
// millions of entries.
void WriteHashTables(std::vector<HashRecord>& hashes, int first_section, ImageWriter& image) {
  auto table_of = [](const HashRecord& h) {
    return static_cast<int>(h.kind) * kWidths + WidthOf(h.size);
  };
  std::sort(hashes.begin(), hashes.end(), [&](const HashRecord& a, const HashRecord& b) {
    const int ta = table_of(a);
    const int tb = table_of(b);
    return ta != tb ? ta < tb : HashLess(a, b);
  });
  auto begin = hashes.begin();
  for (int t = 0; t < kHashKinds * kWidths; ++t) {
    const auto end =
        std::find_if(begin, hashes.end(), [&](const HashRecord& h) { return table_of(h) != t; });
    const std::size_t digest = DigestLength(static_cast<HashKind>(t / kWidths));
    const int size_bytes = SizeBytes(t % kWidths);
    std::string& table = image.Begin(first_section + t);
    for (auto h = begin; h != end; ++h) {
      // One entry per key: the first of a run is the lowest record.
      if (h != begin && h->size == (h - 1)->size &&
          std::memcmp(h->digest.data(), (h - 1)->digest.data(), digest) == 0) {
        continue;
      }
      table.append(reinterpret_cast<const char*>(h->digest.data()), digest);
      if (size_bytes == 4) AppendLe32(table, static_cast<std::uint32_t>(h->size));
      if (size_bytes == 8) AppendLe64(table, h->size);
      AppendLe32(table, h->record);
    }
    image.End();
    begin = end;
  }
}

struct CompiledBodies {
  hs_database_t* database = nullptr;
  std::vector<std::pair<std::size_t, std::string>> refused;  // position, reason
};

// Compiles the bodies (ids: positions) into one streaming database, each distinct expression
// once under its first position; positions marked in `searched_by_fragment` are left out. A
// body Vectorscan refuses is left out and listed when allow_refusal, else the compile fails.
CompiledBodies CompileBodies(const std::vector<std::string_view>& bodies, bool allow_refusal,
                             const std::vector<bool>& searched_by_fragment) {
  std::vector<std::string> expressions;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (i < searched_by_fragment.size() && searched_by_fragment[i]) continue;
    BodyTranslation t = TranslateBodySignature(bodies[i]);
    if (t.status != BodyTranslation::kOk) {
      throw CompiledDbError("pattern " + std::to_string(i) + ": " + t.reason);
    }
    if (!first.try_emplace(t.expression, i).second) continue;
    expressions.push_back(std::move(t.expression));
    // Reported once per file, except patterns one byte wide: Vectorscan 5.4 then misses an
    // occurrence after a long stretch without one (see CompileByteStrings).
    flags.push_back(HS_FLAG_DOTALL | (t.min_width > 1 ? HS_FLAG_SINGLEMATCH : 0u));
    ids.push_back(static_cast<unsigned>(i));
  }
  CompiledBodies result;
  while (!expressions.empty()) {
    std::vector<const char*> pointers;
    for (const std::string& e : expressions) pointers.push_back(e.c_str());
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(pointers.size()), HS_MODE_STREAM, nullptr,
                         &result.database, &error) == HS_SUCCESS) {
      break;
    }
    const std::string message =
        error != nullptr && error->message != nullptr ? error->message : "compile error";
    const int which = error != nullptr ? error->expression : -1;
    hs_free_compile_error(error);
    if (!allow_refusal || which < 0 || static_cast<std::size_t>(which) >= expressions.size()) {
      throw CompiledDbError("Vectorscan: " + message);
    }
    result.refused.emplace_back(ids[which], "Vectorscan refuses it: " + message);
    expressions.erase(expressions.begin() + which);
    flags.erase(flags.begin() + which);
    ids.erase(ids.begin() + which);
  }
  return result;
}

// The fragment table of the patterns (by position) that can be searched through fragments;
// marks them in `searched_by_fragment`.
std::string PlanFragmentTable(const std::vector<std::string_view>& bodies,
                              std::vector<bool>& searched_by_fragment) {
  searched_by_fragment.assign(bodies.size(), false);
  std::string entries;
  std::uint32_t count = 0;
  std::size_t history = 0;
  std::size_t lookahead = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const BodyTranslation t = TranslateBodySignature(bodies[i]);
    if (t.status != BodyTranslation::kOk) {
      throw CompiledDbError("pattern " + std::to_string(i) + ": " + t.reason);
    }
    const auto plan = PlanFragments(t.tokens);
    if (!plan || plan->size() > 0xFFFF) continue;
    searched_by_fragment[i] = true;
    for (std::size_t k = 0; k < plan->size(); ++k) {
      const BodySegment& segment = (*plan)[k];
      AppendLe32(entries, static_cast<std::uint32_t>(i));
      entries.push_back(static_cast<char>(k & 0xFF));
      entries.push_back(static_cast<char>(k >> 8));
      entries.push_back(static_cast<char>(segment.fragment.size()));
      entries.push_back('\0');
      entries += segment.fragment;
      entries.append(kFragmentBytes - segment.fragment.size(), '\0');
      history = std::max(history, segment.max_before + segment.fragment.size());
      lookahead = std::max(lookahead, segment.max_after);
      ++count;
    }
  }
  if (count == 0) return {};
  std::string table;
  AppendLe32(table, count);
  AppendLe32(table, static_cast<std::uint32_t>(history));
  AppendLe32(table, static_cast<std::uint32_t>(lookahead));
  AppendLe32(table, 0);
  return table + entries;
}

// The fragments go into literal databases of at most this many each: they compile on
// several threads, and Vectorscan scans a few smaller ones faster than one large one.
constexpr std::size_t kFragmentsPerPart = 65536;

std::size_t PartsFor(std::size_t fragments) {
  return (fragments + kFragmentsPerPart - 1) / kFragmentsPerPart;
}

// The literal streaming database of part `part` of a fragment table's fragments (ids: fragment
// numbers).
hs_database_t* CompileFragments(std::string_view table, std::size_t part) {
  const std::size_t all = (table.size() - kFragmentTableHead) / kFragmentEntry;
  const std::size_t first = part * kFragmentsPerPart;
  const std::size_t count = std::min(all - first, kFragmentsPerPart);
  std::vector<const char*> literals(count);
  std::vector<std::size_t> lengths(count);
  std::vector<unsigned> ids(count);
  std::vector<unsigned> flags(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const char* entry = table.data() + kFragmentTableHead + (first + i) * kFragmentEntry;
    literals[i] = entry + 8;
    lengths[i] = static_cast<unsigned char>(entry[6]);
    ids[i] = static_cast<unsigned>(first + i);
  }
  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(literals.data(), flags.data(), ids.data(), lengths.data(),
                           static_cast<unsigned>(count), HS_MODE_STREAM, nullptr, &database,
                           &error) != HS_SUCCESS) {
    const std::string message =
        error != nullptr && error->message != nullptr ? error->message : "compile error";
    hs_free_compile_error(error);
    throw CompiledDbError("Vectorscan: " + message);
  }
  return database;
}

std::string Serialise(hs_database_t* database) {
  if (database == nullptr) return {};
  char* bytes = nullptr;
  std::size_t length = 0;
  const hs_error_t result = hs_serialize_database(database, &bytes, &length);
  hs_free_database(database);
  if (result != HS_SUCCESS) throw CompiledDbError("Vectorscan cannot serialise the patterns");
  std::string serialised(bytes, length);
  std::free(bytes);
  return serialised;
}

// Writes the name pool, each distinct name once (length in two bytes, then the bytes), and
// fills offsets: per record the offset of its name in the pool. An open-addressing table of record
// numbers finds repeats without a node per name.
void PoolNames(const std::vector<std::string>& names, std::string& offsets, ImageWriter& image) {
  std::string& pool = image.Begin(kNamePool);
  std::size_t slots = 16;
  while (slots < names.size() * 2) slots *= 2;
  // Per slot: a record that holds the name (UINT32_MAX: free) and the name's hash, which
  // settles most comparisons without reading the other name.
  struct Slot {
    std::uint32_t record = UINT32_MAX;
    std::uint32_t hash = 0;
  };
  std::vector<Slot> table(slots);
  std::vector<std::uint32_t> pooled_at(names.size());
  offsets.reserve(names.size() * 4);
  const std::hash<std::string_view> hasher;
  for (std::size_t r = 0; r < names.size(); ++r) {
    const std::string& name = names[r];
    if (name.size() > 0xFFFF) throw CompiledDbError("a name longer than 65535 bytes");
    const std::size_t hash = hasher(name);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t slot = hash & (slots - 1);
    while (table[slot].record != UINT32_MAX &&
           (table[slot].hash != tag || names[table[slot].record] != name)) {
      slot = (slot + 1) & (slots - 1);
    }
    if (table[slot].record == UINT32_MAX) {
      if (image.Written() + 2 + name.size() > UINT32_MAX) {
        throw CompiledDbError("names over 4 GiB");
      }
      table[slot] = {static_cast<std::uint32_t>(r), tag};
      pooled_at[r] = static_cast<std::uint32_t>(image.Written());
      pool.push_back(static_cast<char>(name.size() & 0xFF));
      pool.push_back(static_cast<char>(name.size() >> 8));
      pool += name;
    }
    AppendLe32(offsets, pooled_at[table[slot].record]);
  }
  image.End();
}

// A serialised database laid out in memory of its own (see LargeBlock); nullptr when it does
// not suit this Vectorscan or processor, or is damaged.
hs_database_t* Deserialise(std::string_view serialised,
                           std::unique_ptr<platform::LargeBlock>& memory) {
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

std::string SerializeCompiledDatabase(SignatureSet& set, std::vector<RefusedPattern>* refused,
                                      CompiledDbFigures* figures, std::uint32_t version) {
  if (version != 2 && version != kCompiledDbVersion) {
    throw CompiledDbError("format version " + std::to_string(version) + " cannot be written");
  }
  if (set.names.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw CompiledDbError("too many records");
  }
  std::sort(set.patterns.begin(), set.patterns.end(),
            [](const PatternRecord& a, const PatternRecord& b) { return a.record < b.record; });
  std::vector<std::string_view> bodies;
  bodies.reserve(set.patterns.size());
  for (const PatternRecord& p : set.patterns) bodies.push_back(p.body);
  std::vector<bool> searched_by_fragment;
  std::string fragment_table = PlanFragmentTable(bodies, searched_by_fragment);
  CompiledBodies compiled = CompileBodies(bodies, true, searched_by_fragment);
  if (!compiled.refused.empty()) {
    // Drop the refused patterns; positions move, so plan and compile the rest again.
    std::vector<bool> drop(set.patterns.size(), false);
    for (const auto& [position, reason] : compiled.refused) {
      drop[position] = true;
      if (refused != nullptr) refused->push_back({set.patterns[position].record, reason});
    }
    std::vector<PatternRecord> kept;
    for (std::size_t i = 0; i < set.patterns.size(); ++i) {
      if (!drop[i]) kept.push_back(std::move(set.patterns[i]));
    }
    set.patterns = std::move(kept);
    if (compiled.database != nullptr) hs_free_database(compiled.database);
    bodies.clear();
    for (const PatternRecord& p : set.patterns) bodies.push_back(p.body);
    fragment_table = PlanFragmentTable(bodies, searched_by_fragment);
    compiled = CompileBodies(bodies, false, searched_by_fragment);
  }
  std::string serialised = Serialise(compiled.database);
  // The fragment databases compile on threads of their own while the tables are laid out.
  // The section: the number of parts (u32), 0 (u32), each part's length (u64), then the
  // serialised parts, each padded to 8 bytes.
  const std::size_t parts =
      fragment_table.empty()
          ? 0
          : PartsFor((fragment_table.size() - kFragmentTableHead) / kFragmentEntry);
  std::vector<std::future<std::string>> fragment_parts;
  for (std::size_t part = 0; part < parts; ++part) {
    fragment_parts.push_back(std::async(std::launch::async, [&fragment_table, part] {
      return Serialise(CompileFragments(fragment_table, part));
    }));
  }

  // The image is written in one piece: the largest sections go straight into it.
  std::size_t estimate = kHeaderSize + kChecksumSize + set.names.size() * 6 +
                         set.hashes.size() * (32 + 8 + 4) + set.patterns.size() * 64 +
                         serialised.size() + fragment_table.size() + (8 << 20);
  for (const std::string& name : set.names) estimate += name.size();
  std::string out(kHeaderSize, '\0');
  out.reserve(estimate);
  ImageWriter image(out);
  {
    std::string offsets;
    PoolNames(set.names, offsets, image);
    image.Add(kNameOffsets, offsets);
  }
  WriteHashTables(set.hashes, kRecordTables, image);
  WriteHashTables(set.allowed, kAllowTables, image);
  {
    std::string table;
    std::string bodies;
    for (const PatternRecord& p : set.patterns) {
      if (bodies.size() + p.body.size() > UINT32_MAX) throw CompiledDbError("patterns over 4 GiB");
      AppendLe32(table, p.record);
      AppendLe32(table, static_cast<std::uint32_t>(bodies.size()));
      AppendLe32(table, static_cast<std::uint32_t>(p.body.size()));
      bodies += p.body;
    }
    image.Add(kPatternTable, table);
    image.Add(kBodyPool, bodies);
  }
  image.Add(kPatternDatabase, serialised);
  image.Add(kFragmentTable, fragment_table);
  {
    std::string& section = image.Begin(kFragmentDatabase);
    if (parts > 0) {
      std::vector<std::string> serialised_parts;
      for (auto& part : fragment_parts) serialised_parts.push_back(part.get());
      AppendLe32(section, static_cast<std::uint32_t>(parts));
      AppendLe32(section, 0);
      for (const std::string& part : serialised_parts) AppendLe64(section, part.size());
      for (const std::string& part : serialised_parts) {
        section += part;
        section.append((8 - section.size() % 8) % 8, '\0');
      }
    }
    image.End();
  }
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  if (version >= kFirstMaskedVersion) MaskSections(out);
  PutLe32(out, 8, version);
  PutLe32(out, 12, kHeaderSize);
  PutLe64(out, 16, out.size() + kChecksumSize);
  PutLe32(out, 24, static_cast<std::uint32_t>(set.names.size()));
  PutLe32(out, 28, static_cast<std::uint32_t>(set.patterns.size()));
  PutLe32(out, 32, kSectionCount);
  const auto checksum = Sha256(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());

  if (figures != nullptr) {
    *figures = CompiledDbFigures{};
    figures->file_bytes = out.size();
    const auto* base = reinterpret_cast<const std::uint8_t*>(out.data());
    figures->name_pool_bytes = LoadLe64(base + kSectionTableOffset + 16 * kNameOffsets + 8) +
                               LoadLe64(base + kSectionTableOffset + 16 * kNamePool + 8);
    for (int k = 0; k < kHashKinds; ++k) {
      for (int w = 0; w < kWidths; ++w) {
        const std::uint64_t bytes =
            LoadLe64(base + kSectionTableOffset + 16 * (kRecordTables + k * kWidths + w) + 8);
        figures->hash_table_bytes[k] += bytes;
        figures->hash_records[k] +=
            bytes / (DigestLength(static_cast<HashKind>(k)) + SizeBytes(w) + 4);
      }
    }
    figures->patterns = set.patterns.size();
    figures->pattern_database_bytes =
        LoadLe64(base + kSectionTableOffset + 16 * kPatternDatabase + 8);
    figures->fragmented_patterns =
        std::count(searched_by_fragment.begin(), searched_by_fragment.end(), true);
    figures->fragment_database_bytes =
        LoadLe64(base + kSectionTableOffset + 16 * kFragmentDatabase + 8);
  }
  return out;
}

CompiledDatabase::~CompiledDatabase() {
  // Those laid out in a LargeBlock go with it.
  if (database_ != nullptr && !database_memory_) hs_free_database(database_);
  for (std::size_t i = 0; i < fragment_parts_.size(); ++i) {
    if (!fragment_memory_[i]) hs_free_database(fragment_parts_[i]);
  }
}

std::unique_ptr<CompiledDatabase> CompiledDatabase::Open(platform::FileSystem& fs,
                                                         const std::string& path,
                                                         const std::string& cache_folder) {
  std::error_code error;
  auto file = fs.MapReadOnly(path, error);
  if (!file) throw CompiledDbError(path + ": " + error.message());
  // A damaged file is never used: the whole file is checked once per state of the file
  // (checksum, then every entry), which the memo in the cache folder remembers.
  const std::optional<platform::FileIdentity> identity = file->Identity();
  VerifiedDatabases verified(fs, identity ? cache_folder : std::string());
  VerifiedDatabases::Trailer trailer{};
  if (file->Size() >= kChecksumSize) {
    std::memcpy(trailer.data(), file->Data() + file->Size() - kChecksumSize, kChecksumSize);
  }
  const bool known = identity && verified.Known(*identity, trailer);
  if (!known && file->Size() >= kHeaderSize + kChecksumSize) {
    const auto checksum = Sha256(file->Data(), file->Size() - kChecksumSize);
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

void CompiledDatabase::Parse(platform::FileSystem& fs, const std::string& cache_folder) {
  const std::uint8_t* base = file_->Data();
  const std::size_t size = file_->Size();
  if (size < kHeaderSize + kChecksumSize) throw CompiledDbError("too short for a database");
  if (std::memcmp(base, kMagic, sizeof kMagic) != 0) throw CompiledDbError("not a database");
  const std::uint32_t version = LoadLe32(base + 8);
  if (version < 1 || version > kCompiledDbVersion) {
    throw CompiledDbError("format version " + std::to_string(version) + " not known");
  }
  masked_ = version >= kFirstMaskedVersion;
  const int section_count = version == 1 ? kSectionCountV1 : kSectionCount;
  if (LoadLe32(base + 12) != kHeaderSize ||
      LoadLe32(base + 32) != static_cast<std::uint32_t>(section_count)) {
    throw CompiledDbError("bad header");
  }
  if (LoadLe64(base + 16) != size) throw CompiledDbError("the file's size is not the recorded one");
  record_count_ = LoadLe32(base + 24);
  pattern_count_ = LoadLe32(base + 28);
  if (record_count_ > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    throw CompiledDbError("bad record count");
  }
  const std::uint64_t end = size - kChecksumSize;
  std::string_view sections[kSectionCount];
  for (int i = 0; i < section_count; ++i) {
    const std::uint64_t offset = LoadLe64(base + kSectionTableOffset + 16 * i);
    const std::uint64_t length = LoadLe64(base + kSectionTableOffset + 16 * i + 8);
    if (offset < kHeaderSize || offset > end || length > end - offset) {
      throw CompiledDbError("section " + std::to_string(i) + " out of range");
    }
    sections[i] = std::string_view(reinterpret_cast<const char*>(base + offset), length);
  }
  if (sections[kNameOffsets].size() != std::uint64_t{record_count_} * 4) {
    throw CompiledDbError("name table does not fit the record count");
  }
  name_offsets_ = reinterpret_cast<const std::uint8_t*>(sections[kNameOffsets].data());
  name_pool_ = sections[kNamePool];
  for (int k = 0; k < kHashKinds; ++k) {
    for (int w = 0; w < kWidths; ++w) {
      for (int list = 0; list < 2; ++list) {
        Table& table = list == 0 ? records_[k][w] : allowed_[k][w];
        const std::string_view bytes =
            sections[(list == 0 ? kRecordTables : kAllowTables) + k * kWidths + w];
        table.digest_bytes = DigestLength(static_cast<HashKind>(k));
        table.size_bytes = SizeBytes(w);
        table.stride = table.digest_bytes + table.size_bytes + 4;
        if (bytes.size() % table.stride != 0) {
          throw CompiledDbError("hash table " + std::to_string(k * kWidths + w) +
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
    const std::uint8_t* entry = pattern_table_ + i * kPatternEntry;
    const std::uint64_t offset = LoadLe32(entry + 4);
    const std::uint64_t length = LoadLe32(entry + 8);
    if (LoadLe32(entry) >= record_count_ || offset > body_pool_.size() ||
        length > body_pool_.size() - offset) {
      throw CompiledDbError("pattern " + std::to_string(i) + " out of range");
    }
  }
  ParseFragments(sections[kFragmentTable]);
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
        std::max(has_patterns ? sections[kPatternDatabase].size() : 0,
                 fragment_count_ > 0 ? sections[kFragmentDatabase].size() : 0);
    if (largest > 0) {
      scratch = platform::LargeBlock::Allocate(largest);
      if (!scratch) throw CompiledDbError("no memory to load the pattern databases");
    }
  }
  if (has_patterns) {
    LoadPatterns(fs, cache_folder, InTheClear(sections[kPatternDatabase], scratch.get()));
  }
  if (fragment_count_ > 0) {
    LoadFragments(fs, cache_folder, InTheClear(sections[kFragmentDatabase], scratch.get()));
  }
}

std::string_view CompiledDatabase::InTheClear(std::string_view bytes,
                                              platform::LargeBlock* scratch) const {
  if (!masked_ || bytes.empty()) return bytes;
  auto* target = static_cast<char*>(scratch->Data());
  CopyMasked(target, bytes.data(), bytes.size(),
             static_cast<std::uint64_t>(bytes.data() -
                                        reinterpret_cast<const char*>(file_->Data())));
  return {target, bytes.size()};
}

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
    std::uint64_t at = 8 + parts * 8;
    bool whole = parts > 0 && parts <= fragment_count_ && at <= section.size();
    for (std::uint64_t i = 0; whole && i < parts; ++i) {
      const std::uint64_t length = LoadLe64(bytes + 8 + i * 8);
      if (length > section.size() - at) {
        whole = false;
        break;
      }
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
  for (std::size_t i = 0; i < fragment_parts_.size(); ++i) {
    if (!fragment_memory_[i]) hs_free_database(fragment_parts_[i]);
  }
  fragment_parts_.clear();
  fragment_memory_.clear();

  // Made by another Vectorscan or for another processor (or damaged): compile the fragments
  // again from the table, once per table thanks to the cache.
  std::string table(reinterpret_cast<const char*>(fragment_table_) - kFragmentTableHead,
                    kFragmentTableHead + std::size_t{fragment_count_} * kFragmentEntry);
  if (masked_) {
    const auto table_offset = static_cast<std::uint64_t>(
        reinterpret_cast<const std::uint8_t*>(fragment_table_) - kFragmentTableHead -
        file_->Data());
    for (std::size_t at = kFragmentTableHead; at < table.size(); at += kFragmentEntry) {
      MaskCacheBytes(table.data() + at + 8, kFragmentBytes, table_offset + at + 8);
    }
  }
  for (std::uint32_t f = 0; f < fragment_count_; ++f) {
    const std::uint8_t length = fragment_table_[std::size_t{f} * kFragmentEntry + 6];
    if (length < kMinFragmentBytes || length > kFragmentBytes) {
      throw CompiledDbError("fragment " + std::to_string(f) + " out of range");
    }
  }
  recompiled_ = true;
  for (std::size_t part = 0; part < PartsFor(fragment_count_); ++part) {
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
  for (std::uint32_t f = 0; f < fragment_count_; ++f) {
    const FragmentEntry entry = Fragment(f);
    if (entry.pattern != UINT32_MAX) searched_by_fragment[entry.pattern] = true;
  }
  std::vector<std::string> bodies;
  bodies.reserve(pattern_count_ + 1);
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

std::string CompiledDatabase::CacheBaseName() const {
  std::string base_name = name_.substr(name_.rfind('/') + 1);
  for (char& c : base_name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  }
  return base_name;
}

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

std::uint64_t EntrySize(const std::uint8_t* entry, std::size_t digest, int size_bytes) {
  return size_bytes == 4 ? LoadLe32(entry + digest) : LoadLe64(entry + digest);
}

}  // namespace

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

std::int64_t CompiledDatabase::Lookup(const Table& table, const std::uint8_t* digest,
                                      std::uint64_t size) {
  std::size_t low = 0, high = table.entries;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint8_t* entry = table.data + mid * table.stride;
    int order = 0;
    if (table.size_bytes != 0) {
      const std::uint64_t s = EntrySize(entry, table.digest_bytes, table.size_bytes);
      order = s < size ? -1 : s > size ? 1 : 0;
    }
    if (order == 0) order = std::memcmp(entry, digest, table.digest_bytes);
    if (order == 0) return LoadLe32(entry + table.digest_bytes + table.size_bytes);
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return -1;
}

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

std::int64_t CompiledDatabase::FindHash(HashKind kind, const std::uint8_t* digest,
                                        std::uint64_t size) const {
  const int k = static_cast<int>(kind);
  std::int64_t best = Lookup(records_[k][WidthOf(size)], digest, size);
  const std::int64_t any = Lookup(records_[k][2], digest, size);
  if (any >= 0 && (best < 0 || any < best)) best = any;
  // A damaged entry naming no record of this database matches nothing.
  return best >= 0 && best < record_count_ ? best : -1;
}

bool CompiledDatabase::IsAllowed(HashKind kind, const std::uint8_t* digest,
                                 std::uint64_t size) const {
  const int k = static_cast<int>(kind);
  return Lookup(allowed_[k][WidthOf(size)], digest, size) >= 0 ||
         Lookup(allowed_[k][2], digest, size) >= 0;
}

void CompiledDatabase::ForEach(
    const std::function<void(std::uint32_t, std::string_view, const std::string&)>& f) const {
  static constexpr const char* kKinds[] = {"md5", "sha1", "sha256"};
  static constexpr const char* kAllowKinds[] = {"allow-md5", "allow-sha1", "allow-sha256"};
  for (int list = 0; list < 2; ++list) {
    for (int k = 0; k < kHashKinds; ++k) {
      for (int w = 0; w < kWidths; ++w) {
        const Table& table = list == 0 ? records_[k][w] : allowed_[k][w];
        for (std::size_t i = 0; i < table.entries; ++i) {
          const std::uint8_t* entry = table.data + i * table.stride;
          std::string text;
          AppendHex(text, entry, table.digest_bytes);
          text += ":";
          text += table.size_bytes == 0
                      ? std::string("*")
                      : std::to_string(EntrySize(entry, table.digest_bytes, table.size_bytes));
          f(list == 0 ? LoadLe32(entry + table.digest_bytes + table.size_bytes) : UINT32_MAX,
            list == 0 ? kKinds[k] : kAllowKinds[k], text);
        }
      }
    }
  }
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    const std::uint8_t* entry = pattern_table_ + std::size_t{i} * kPatternEntry;
    f(LoadLe32(entry), "pattern", Body(i));
  }
}

std::string CompiledDatabase::CheckEntries() const {
  for (std::uint32_t r = 0; r < record_count_; ++r) {
    const std::uint64_t offset = LoadLe32(name_offsets_ + std::size_t{r} * 4);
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
  for (int k = 0; k < kHashKinds; ++k) {
    for (const Table& table : records_[k]) {
      for (std::size_t i = 0; i < table.entries; ++i) {
        const std::uint32_t record =
            LoadLe32(table.data + i * table.stride + table.digest_bytes + table.size_bytes);
        if (record >= record_count_) return bad_record(record, kKinds[k]);
      }
    }
  }
  for (std::uint32_t i = 0; i < pattern_count_; ++i) {
    const std::uint32_t record = PatternRecord(i);
    if (record >= record_count_) return bad_record(record, "pattern");
  }
  return {};
}

std::string VerifyCompiledDatabase(std::string_view bytes) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() < kHeaderSize + kChecksumSize) return "too short for a database";
  const auto checksum = Sha256(base, bytes.size() - kChecksumSize);
  if (std::memcmp(checksum.data(), base + bytes.size() - kChecksumSize, kChecksumSize) != 0) {
    return "checksum mismatch";
  }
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

void WriteCompiledDatabaseFile(platform::FileSystem& fs, const std::string& path,
                               const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  // A name no other writer picks, so two compiles into one folder never share a temporary.
  std::random_device random;
  const std::string temporary =
      path + ".tmp-" + std::to_string(random()) + std::to_string(random());
  std::error_code error;
  if (!fs.WriteNewFile(temporary, bytes, 0644, error)) {
    throw CompiledDbError(path + ": " + error.message());
  }
  // Read back what reached the file, not what was meant to.
  std::string fault;
  if (auto written = fs.MapReadOnly(temporary, error)) {
    fault = VerifyCompiledDatabase(
        std::string_view(reinterpret_cast<const char*>(written->Data()), written->Size()));
    if (fault.empty() && written->Changed()) fault = "the file changed while it was checked";
  } else {
    fault = error.message();
  }
  if (fault.empty() && !fs.RenameFile(temporary, path, true, error)) fault = error.message();
  if (!fault.empty()) {
    std::error_code ignored;
    fs.RemoveFile(temporary, ignored);
    throw CompiledDbError(path + ": " + fault);
  }
  fs.SyncFolder(folder, error);
}

}  // namespace tarvenor
