/*
 * Turns a SignatureSet into the bytes of a compiled database and puts those bytes on disk.
 * Serialising runs in a fixed order: patterns are sorted and compiled, the sections are appended
 * to one string through ImageWriter, which notes them in the header's table, then come masking,
 * the remaining header fields and a checksum over everything before it. A pattern's position in
 * the sorted list ties together the pattern table, the anchors, the fragment entries and the flag
 * vectors, so those are rebuilt whenever patterns are dropped. Writing the file is a separate step
 * that checks a temporary copy before renaming it into place.
 */
#include "sigsource/compiled_db_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <limits>
#include <random>
#include <tuple>

#include "codec/digest.h"
#include "codec/little_endian.h"
#include "kernel/match/body_fragments.h"
#include "kernel/match/body_signature.h"
#include "kernel/match/cache_mask.h"
#include "kernel/match/compiled_db_patterns.h"

namespace tarvenor {
namespace {

using namespace compiled_format;

// Masks the finished image in place, finding the sections through the table that ImageWriter
// filled in. It therefore has to run after the last End() and before the checksum, which covers
// the masked bytes. The header itself is left as it is, so offsets and lengths can still be read
// afterwards.
void MaskSections(std::string& image, std::uint32_t version) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(image.data());
  for (const int section : kMaskedSections) {
    // The list of masked sections is shared by all versions; a section beyond this version's count
    // has no entry in its table to read.
    if (section >= SectionCountFor(version)) continue;
    const std::uint64_t offset = LoadLe64(base + kSectionTableOffset + 16 * section);
    const std::uint64_t length = LoadLe64(base + kSectionTableOffset + 16 * section + 8);
    // The last argument is the position in the image, not in the section; the fragment loop below
    // passes it the same way.
    MaskCacheBytes(image.data() + offset, length, offset);
  }
  const std::uint64_t table = LoadLe64(base + kSectionTableOffset + 16 * kFragmentTable);
  const std::uint64_t length = LoadLe64(base + kSectionTableOffset + 16 * kFragmentTable + 8);
  // In the fragment table only the fragment bytes are masked. The head and the first eight bytes
  // of each entry (pattern position, segment number, length) stay readable. An empty table has
  // length 0, so the condition fails at once.
  for (std::uint64_t at = table + kFragmentTableHead; at + kFragmentEntry <= table + length;
       at += kFragmentEntry) {
    MaskCacheBytes(image.data() + at + 8, kFragmentBytes, at + 8);
  }
}

// Order within one hash table: size, then digest, then record number. Only the digest length of
// a's kind is compared, so both records must be of the same kind; WriteHashTables ensures that by
// comparing table numbers first. Having the record last puts the lowest record at the front of
// each run of equal keys.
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
  // Keeps a reference to the string, not to its buffer, so the image may reallocate while it
  // grows. The string must already hold the zero-filled header, because End() writes into it.
  explicit ImageWriter(std::string& image) : image_(image) {}
  // The image, to append the section's bytes to.
  std::string& Begin(int section) {
    // One section is open at a time: section_ and start_ are overwritten here, so each Begin needs
    // its End before the next Begin. The reference returned is the whole image, which means its
    // size() is a file position and not the section's length.
    section_ = section;
    start_ = image_.size();
    return image_;
  }
  // Bytes of the current section so far.
  std::size_t Written() const { return image_.size() - start_; }
  // Records the length before padding, so a reader sees the exact size. For example, an image that
  // has grown to 1005 bytes gets 3 zero bytes and the next section starts at 1008; at 1008 nothing
  // is added.
  void End() {
    PutLe64(image_, kSectionTableOffset + 16 * section_, start_);
    PutLe64(image_, kSectionTableOffset + 16 * section_ + 8, image_.size() - start_);
    image_.append((8 - image_.size() % 8) % 8, '\0');
  }
  // For a section whose bytes are already complete in a string of their own. Empty bytes give a
  // table entry of length 0.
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
// unwanted: the records of potentially unwanted programs, ascending. Of the records that share a
// key the table keeps the lowest and, when that one is unwanted, the lowest that is not, so that
// a scan that passes over unwanted programs still finds the other.
void WriteHashTables(std::vector<HashRecord>& hashes, int first_section, ImageWriter& image,
                     const std::vector<std::uint32_t>& unwanted) {
  // Tables are numbered by kind first and width of the size second, the same numbering that
  // first_section + t and the figures rely on.
  auto table_of = [](const HashRecord& h) {
    return static_cast<int>(h.kind) * kWidths + WidthOf(h.size);
  };
  std::sort(hashes.begin(), hashes.end(), [&](const HashRecord& a, const HashRecord& b) {
    const int ta = table_of(a);
    const int tb = table_of(b);
    return ta != tb ? ta < tb : HashLess(a, b);
  });
  auto begin = hashes.begin();
  // Every table gets a section, even one without records, whose length is then 0. As the list is
  // sorted by table, each search starts where the previous table ended and the list is walked
  // about once in all.
  for (int t = 0; t < kHashKinds * kWidths; ++t) {
    const auto end =
        std::find_if(begin, hashes.end(), [&](const HashRecord& h) { return table_of(h) != t; });
    const std::size_t digest = DigestLength(static_cast<HashKind>(t / kWidths));
    const int size_bytes = SizeBytes(t % kWidths);
    std::string& table = image.Begin(first_section + t);
    // One entry is the digest, the size in as many bytes as the table's width asks for, and the
    // record number in four bytes. Entries carry no separators, so all entries of a table have the
    // same length.
    const auto append = [&](const HashRecord& h) {
      table.append(reinterpret_cast<const char*>(h.digest.data()), digest);
      if (size_bytes == 4) AppendLe32(table, static_cast<std::uint32_t>(h.size));
      if (size_bytes == 8) AppendLe64(table, h.size);
      AppendLe32(table, h.record);
    };
    // Needs the list in ascending order; SerializeCompiledDatabase sorts it before the first call.
    const auto is_unwanted = [&](const HashRecord& h) {
      return std::binary_search(unwanted.begin(), unwanted.end(), h.record);
    };
    for (auto h = begin; h != end;) {
      // A run of one key, in record order: the first is the lowest record.
      auto run_end = h + 1;
      while (run_end != end && run_end->size == h->size &&
             std::memcmp(run_end->digest.data(), h->digest.data(), digest) == 0) {
        ++run_end;
      }
      // Example: one key is held by records 3, 5 and 9, with 3 and 5 unwanted. Record 3 is written
      // as the lowest, 5 is skipped and 9 follows as the first wanted one. Were 3 wanted, it would
      // be written alone. With an empty unwanted list, as for the allow-list, each key keeps one
      // entry.
      append(*h);
      if (is_unwanted(*h)) {
        const auto wanted = std::find_if(h + 1, run_end, [&](const HashRecord& other) {
          return !is_unwanted(other);
        });
        if (wanted != run_end) append(*wanted);
      }
      h = run_end;
    }
    image.End();
    begin = end;
  }
}

// The fragment table of the patterns (by position) that can be searched through fragments;
// marks them in `searched_by_fragment`.
std::string PlanFragmentTable(const std::vector<std::string_view>& bodies,
                              const std::vector<bool>& anchored,
                              std::vector<bool>& searched_by_fragment) {
  // Starts afresh on each call, because the table is planned again after refused patterns have
  // been dropped. Patterns passed over below keep false; compile() leaves the anchored ones out of
  // the expression database by their own flag.
  searched_by_fragment.assign(bodies.size(), false);
  std::string entries;
  std::uint32_t count = 0;
  std::size_t history = 0;
  std::size_t lookahead = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (anchored[i]) continue;  // searched by the anchored database
    const BodyTranslation t = TranslateBodySignature(bodies[i]);
    if (t.status != BodyTranslation::kOk) {
      throw CompiledDbError("pattern " + std::to_string(i) + ": " + t.reason);
    }
    const auto plan = PlanFragments(t.tokens);
    // A pattern without a plan stays unmarked and goes to the expression database. The limit
    // exists because the segment number k is stored in two bytes.
    if (!plan || plan->size() > 0xFFFF) continue;
    searched_by_fragment[i] = true;
    for (std::size_t k = 0; k < plan->size(); ++k) {
      const BodySegment& segment = (*plan)[k];
      // Entry layout: pattern position (4 bytes), segment number low byte first (2), fragment
      // length (1), a zero, then the fragment padded with zeros to kFragmentBytes. The stored
      // length tells padding from zeros that belong to the fragment.
      AppendLe32(entries, static_cast<std::uint32_t>(i));
      entries.push_back(static_cast<char>(k & 0xFF));
      entries.push_back(static_cast<char>(k >> 8));
      entries.push_back(static_cast<char>(segment.fragment.size()));
      entries.push_back('\0');
      entries += segment.fragment;
      entries.append(kFragmentBytes - segment.fragment.size(), '\0');
      // Both figures are maxima over all segments, so one pair in the head covers the whole table.
      // A segment with max_before 10 and a 6-byte fragment needs a history of 16; one with
      // max_after 20 needs a lookahead of 20.
      history = std::max(history, segment.max_before + segment.fragment.size());
      lookahead = std::max(lookahead, segment.max_after);
      ++count;
    }
  }
  // No entries means an empty string without a head. The caller takes emptiness as the sign to
  // compile no fragment databases.
  if (count == 0) return {};
  std::string table;
  AppendLe32(table, count);
  AppendLe32(table, static_cast<std::uint32_t>(history));
  AppendLe32(table, static_cast<std::uint32_t>(lookahead));
  AppendLe32(table, 0);
  return table + entries;
}

// Writes the name pool, each distinct name once (length in two bytes, then the bytes), and
// fills offsets: per record the offset of its name in the pool. An open-addressing table of record
// numbers finds repeats without a node per name.
void PoolNames(const std::vector<std::string>& names, std::string& offsets, ImageWriter& image) {
  // The pool goes straight into the image, so its section stays open for the whole loop. The
  // offsets are collected in a separate string and added by the caller once this section has
  // ended.
  std::string& pool = image.Begin(kNamePool);
  // The slot count is a power of two, so that masking with slots - 1 can replace a division, and
  // at least twice the number of names. 100 names get 256 slots. At least half of the slots thus
  // stay free, which guarantees that the probe loop ends.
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
    // The low bits choose the slot and the upper half becomes the tag, so names that meet in one
    // slot usually still differ in their tags. The hash affects only this table: names are pooled
    // in order of first appearance, whatever it yields.
    const std::size_t hash = hasher(name);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t slot = hash & (slots - 1);
    while (table[slot].record != UINT32_MAX &&
           (table[slot].hash != tag || names[table[slot].record] != name)) {
      slot = (slot + 1) & (slots - 1);
    }
    if (table[slot].record == UINT32_MAX) {
      // Offsets are stored in four bytes, so a name that would push the pool past that range is
      // refused before it is written.
      if (image.Written() + 2 + name.size() > UINT32_MAX) {
        throw CompiledDbError("names over 4 GiB");
      }
      table[slot] = {static_cast<std::uint32_t>(r), tag};
      // Taken before the length bytes are appended, so the offset points at the length. Names "A",
      // "B", "A" give offsets 0, 3, 0, since each pooled name takes 2 + 1 bytes.
      pooled_at[r] = static_cast<std::uint32_t>(image.Written());
      pool.push_back(static_cast<char>(name.size() & 0xFF));
      pool.push_back(static_cast<char>(name.size() >> 8));
      pool += name;
    }
    // The slot names the first record with this name, and only that record has a valid pooled_at.
    // Indexing with r instead would give 0 for every repeat.
    AppendLe32(offsets, pooled_at[table[slot].record]);
  }
  image.End();
}

}  // namespace

// Builds the whole file in memory and returns it, throwing CompiledDbError when the set does not
// fit the format. The set is changed on the way: patterns are sorted and refused ones removed,
// hash lists are sorted, and unwanted records are sorted with duplicates erased. Both refused and
// figures may be null.
std::string SerializeCompiledDatabase(SignatureSet& set, std::vector<RefusedPattern>* refused,
                                      CompiledDbFigures* figures, std::uint32_t version) {
  if (version < 2 || version > kCompiledDbVersion) {
    throw CompiledDbError("format version " + std::to_string(version) + " cannot be written");
  }
  // Content that an older version has no section for stops the write, so it is not silently lost
  // from the file.
  if (version < 4 && (!set.section_hashes.empty() || !set.import_hashes.empty() ||
                      !set.unwanted_records.empty())) {
    throw CompiledDbError("format version " + std::to_string(version) +
                          " holds no section, import or unwanted records");
  }
  if (version < 5 && std::any_of(set.patterns.begin(), set.patterns.end(),
                                 [](const PatternRecord& p) { return p.Anchored(); })) {
    throw CompiledDbError("format version " + std::to_string(version) +
                          " holds no anchored patterns");
  }
  const std::size_t header_size = HeaderSizeFor(version);
  // Record numbers are stored in 32 bits; this bound keeps them within the positive signed range
  // as well.
  if (set.names.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw CompiledDbError("too many records");
  }
  // Must come before list_bodies(), since the order set here fixes the positions used by
  // everything that follows.
  std::sort(set.patterns.begin(), set.patterns.end(),
            [](const PatternRecord& a, const PatternRecord& b) { return a.record < b.record; });
  std::vector<std::string_view> bodies;
  std::vector<bool> anchored;
  std::vector<bool> anywhere;  // anchored by their target only
  const auto list_bodies = [&] {
    bodies.clear();
    anchored.clear();
    anywhere.clear();
    for (const PatternRecord& p : set.patterns) {
      bodies.push_back(p.body);
      anchored.push_back(p.Anchored());
      anywhere.push_back(p.anchor.kind == PatternAnchor::kAnywhere);
    }
  };
  list_bodies();
  std::vector<bool> searched_by_fragment;
  std::vector<bool> left_out;  // of the expression database
  const auto compile = [&](bool allow_refusal) {
    // A pattern belongs to one search: fragments, the anchored database or the expression
    // database. The last gets what neither of the others takes, so this must follow
    // PlanFragmentTable, which fills searched_by_fragment.
    left_out = searched_by_fragment;
    for (std::size_t i = 0; i < anchored.size(); ++i) left_out[i] = left_out[i] || anchored[i];
    CompiledBodies whole = CompileBodies(bodies, allow_refusal, left_out);
    CompiledBodies anchors = CompileAnchoredBodies(bodies, allow_refusal, anchored, anywhere);
    // Both compilers report positions in the same full list, so their refusals can simply be
    // joined.
    whole.refused.insert(whole.refused.end(), anchors.refused.begin(), anchors.refused.end());
    return std::pair(std::move(whole), anchors.database);
  };
  std::string fragment_table = PlanFragmentTable(bodies, anchored, searched_by_fragment);
  auto [compiled, anchored_database] = compile(true);
  if (!compiled.refused.empty()) {
    // Drop the refused patterns; positions move, so plan and compile the rest again.
    std::vector<bool> drop(set.patterns.size(), false);
    for (const auto& [position, reason] : compiled.refused) {
      drop[position] = true;
      // Reports the record number, as the position loses its meaning once patterns are removed.
      if (refused != nullptr) refused->push_back({set.patterns[position].record, reason});
    }
    std::vector<PatternRecord> kept;
    for (std::size_t i = 0; i < set.patterns.size(); ++i) {
      if (!drop[i]) kept.push_back(std::move(set.patterns[i]));
    }
    set.patterns = std::move(kept);
    // The first pair of databases was compiled with the old positions. It is released here because
    // the assignment below overwrites the only handles to it.
    FreePatterns(compiled.database);
    FreePatterns(anchored_database);
    list_bodies();
    fragment_table = PlanFragmentTable(bodies, anchored, searched_by_fragment);
    // Only refused patterns were removed, so this pass is run without permission to refuse.
    std::tie(compiled, anchored_database) = compile(false);
  }
  std::string serialised = SerialisePatterns(compiled.database);
  const std::string anchored_serialised = SerialisePatterns(anchored_database);
  // The fragment databases compile on threads of their own while the tables are laid out.
  // The section: the number of parts (u32), 0 (u32), each part's length (u64), then the
  // serialised parts, each padded to 8 bytes.
  const std::size_t parts =
      fragment_table.empty()
          ? 0
          : FragmentPartsFor((fragment_table.size() - kFragmentTableHead) / kFragmentEntry);
  // The tasks read fragment_table by reference, so it must not change until they finish. Should
  // something below throw, this vector is destroyed before the table because it was declared
  // later, and the futures of std::async wait for their threads on destruction.
  std::vector<std::future<std::string>> fragment_parts;
  for (std::size_t part = 0; part < parts; ++part) {
    // The part number is captured by value, since the loop moves on while the thread runs.
    fragment_parts.push_back(std::async(std::launch::async, [&fragment_table, part] {
      return SerialisePatterns(CompileFragments(fragment_table, part));
    }));
  }

  // The image is written in one piece: the largest sections go straight into it.
  std::size_t estimate = header_size + kChecksumSize + set.names.size() * 6 +
                         (set.hashes.size() + set.section_hashes.size() +
                          set.import_hashes.size()) * (32 + 8 + 4) +
                         set.unwanted_records.size() * 4 + set.patterns.size() * 64 +
                         serialised.size() + fragment_table.size() + (8 << 20);
  for (const std::string& name : set.names) estimate += name.size();
  // The zeros reserve the space of the header and section table, which End() and the PutLe calls
  // at the end fill in place. The estimate only saves reallocations; a wrong one does no harm to
  // the content.
  std::string out(header_size, '\0');
  out.reserve(estimate);
  ImageWriter image(out);
  {
    std::string offsets;
    PoolNames(set.names, offsets, image);
    image.Add(kNameOffsets, offsets);
  }
  // Has to happen before the hash tables are written: they look records up by binary search.
  // Erasing duplicates also keeps each number once in the section of unwanted records.
  std::sort(set.unwanted_records.begin(), set.unwanted_records.end());
  set.unwanted_records.erase(
      std::unique(set.unwanted_records.begin(), set.unwanted_records.end()),
      set.unwanted_records.end());
  WriteHashTables(set.hashes, kRecordTables, image, set.unwanted_records);
  WriteHashTables(set.allowed, kAllowTables, image, {});
  {
    std::string table;
    std::string bodies;
    for (const PatternRecord& p : set.patterns) {
      // Body offsets in the pattern table are 32 bits wide, so the pool is bounded before each
      // body is added.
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
      // Waits for each part in order and rethrows what its thread threw. All parts are needed
      // before anything is appended, because their lengths stand in front of the first one.
      for (auto& part : fragment_parts) serialised_parts.push_back(part.get());
      AppendLe32(section, static_cast<std::uint32_t>(parts));
      AppendLe32(section, 0);
      for (const std::string& part : serialised_parts) AppendLe64(section, part.size());
      for (const std::string& part : serialised_parts) {
        section += part;
        // The listed length leaves the padding out, so a reader must round it up to find the next
        // part: a part of 13 bytes is listed as 13 and takes 16.
        section.append((8 - section.size() % 8) % 8, '\0');
      }
    }
    image.End();
  }
  if (version >= 4) {
    WriteHashTables(set.section_hashes, kSectionHashTables, image, set.unwanted_records);
    WriteHashTables(set.import_hashes, kImportHashTables, image, set.unwanted_records);
    std::string& section = image.Begin(kUnwantedRecords);
    for (const std::uint32_t record : set.unwanted_records) {
      // An unwanted record must refer to an existing name; as numbering starts at 0, the number of
      // names is itself out of range.
      if (record >= set.names.size()) throw CompiledDbError("an unwanted record out of range");
      AppendLe32(section, record);
    }
    image.End();
  }
  if (version >= 5) {
    std::string& anchors = image.Begin(kPatternAnchors);
    // Either the section is empty or it has one 24-byte entry for every pattern, unanchored ones
    // included, so that the entry for position i starts at 24 * i.
    if (std::find(anchored.begin(), anchored.end(), true) != anchored.end()) {
      for (const PatternRecord& p : set.patterns) {
        anchors.push_back(static_cast<char>(p.target));
        anchors.push_back(static_cast<char>(p.anchor.kind));
        anchors.append(2, '\0');
        AppendLe32(anchors, p.anchor.section);
        AppendLe32(anchors, p.anchor.shift);
        AppendLe32(anchors, 0);
        // The cast keeps the bit pattern of a negative offset, which a reader gets back by
        // converting to a signed 64-bit value.
        AppendLe64(anchors, static_cast<std::uint64_t>(p.anchor.offset));
      }
    }
    image.End();
    image.Add(kAnchoredDatabase, anchored_serialised);
  }
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  if (version >= kFirstMaskedVersion) MaskSections(out, version);
  PutLe32(out, 8, version);
  PutLe32(out, 12, static_cast<std::uint32_t>(header_size));
  // The stored size counts the checksum that is appended only later. The field must be set before
  // the checksum is computed, as the header is part of what it covers.
  PutLe64(out, 16, out.size() + kChecksumSize);
  PutLe32(out, 24, static_cast<std::uint32_t>(set.names.size()));
  PutLe32(out, 28, static_cast<std::uint32_t>(set.patterns.size()));
  PutLe32(out, 32, static_cast<std::uint32_t>(SectionCountFor(version)));
  // A negative build time is stored as 0, because the field is unsigned.
  PutLe64(out, kBuildTimeOffset,
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, set.build_time)));
  const auto checksum = CompiledDbChecksum(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  out.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());

  if (figures != nullptr) {
    *figures = CompiledDbFigures{};
    figures->file_bytes = out.size();
    // Taken after the checksum was appended, since that may have moved the buffer. The figures are
    // read back from the section table and so describe what is in the file.
    const auto* base = reinterpret_cast<const std::uint8_t*>(out.data());
    figures->name_pool_bytes = LoadLe64(base + kSectionTableOffset + 16 * kNameOffsets + 8) +
                               LoadLe64(base + kSectionTableOffset + 16 * kNamePool + 8);
    const int section_count = SectionCountFor(version);
    for (int list = 0; list < 3; ++list) {
      const int first = list == 0 ? kRecordTables : list == 1 ? kSectionHashTables
                                                               : kImportHashTables;
      for (int k = 0; k < kHashKinds; ++k) {
        // Lists whose tables lie beyond this version's sections are skipped and keep the zeros set
        // above.
        for (int w = 0; w < kWidths && first < section_count; ++w) {
          const std::uint64_t bytes =
              LoadLe64(base + kSectionTableOffset + 16 * (first + k * kWidths + w) + 8);
          figures->hash_table_bytes[list][k] += bytes;
          // Counts the entries written, not the hashes given, which may have shared keys. With a
          // 16-byte digest and a 4-byte size an entry takes 16 + 4 + 4 = 24 bytes, so 240 bytes
          // are 10 records.
          figures->hash_records[list][k] +=
              bytes / (DigestLength(static_cast<HashKind>(k)) + SizeBytes(w) + 4);
        }
      }
    }
    figures->patterns = set.patterns.size();
    figures->pattern_database_bytes =
        LoadLe64(base + kSectionTableOffset + 16 * kPatternDatabase + 8);
    figures->fragmented_patterns =
        std::count(searched_by_fragment.begin(), searched_by_fragment.end(), true);
    figures->fragment_database_bytes =
        LoadLe64(base + kSectionTableOffset + 16 * kFragmentDatabase + 8);
    figures->anchored_patterns = std::count(anchored.begin(), anchored.end(), true);
    if (version >= 5) {
      figures->anchored_database_bytes =
          LoadLe64(base + kSectionTableOffset + 16 * kAnchoredDatabase + 8);
    }
  }
  return out;
}

// Replaces path only with a copy that was read back and verified; until the rename, a file already
// there is untouched. Failures up to and including the rename throw CompiledDbError with the path
// in front.
void WriteCompiledDatabaseFile(platform::FileSystem& fs, const std::string& path,
                               const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  // A name no other writer picks, so two compiles into one folder never share a temporary.
  std::random_device random;
  // The temporary lies beside the target, so the rename stays within one folder.
  const std::string temporary =
      path + ".tmp-" + std::to_string(random()) + std::to_string(random());
  std::error_code error;
  if (!fs.WriteNewFile(temporary, bytes, 0644, error)) {
    throw CompiledDbError(path + ": " + error.message());
  }
  // Read back what reached the file, not what was meant to.
  std::string fault;
  // The mapping lives only inside this if statement, so it is released before the file is renamed
  // or removed.
  if (auto written = fs.MapReadOnly(temporary, error)) {
    fault = VerifyCompiledDatabase(
        std::string_view(reinterpret_cast<const char*>(written->Data()), written->Size()));
    // Asked after the verification, so that a change made during the check is noticed as well.
    if (fault.empty() && written->Changed()) fault = "the file changed while it was checked";
  } else {
    fault = error.message();
  }
  if (fault.empty() && !fs.RenameFile(temporary, path, true, error)) fault = error.message();
  if (!fault.empty()) {
    // A separate error code, because failing to remove the temporary must not hide the fault that
    // is about to be reported.
    std::error_code ignored;
    fs.RemoveFile(temporary, ignored);
    throw CompiledDbError(path + ": " + fault);
  }
  // Flushes the folder so that the new name itself survives a crash. The file is already in place
  // by now, and an error here is not passed on.
  fs.SyncFolder(folder, error);
}

}  // namespace tarvenor
