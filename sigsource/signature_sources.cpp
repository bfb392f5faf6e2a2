/*
 * Turns signature source files into the records of a SignatureSet. The file name's extension picks
 * a parser, and each line or binary record then goes to a SignatureSetBuilder, is counted in the
 * SourceReport under the reason for skipping it, or, if it is a malformed line, throws. The
 * position of a name in set_.names is the record number that hashes, patterns and unwanted marks
 * refer to, so Append and Finish change all of these together. Ignored names are only collected
 * along the way and take effect in Finish, so the order of the sources does not matter to them.
 */
#include "sigsource/signature_sources.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "codec/cp1251.h"
#include "codec/hex.h"
#include "kernel/match/anchored_search.h"
#include "kernel/match/body_signature.h"
#include "kernel/match/pattern_anchor.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_text.h"
#include "sigsource/text_fields.h"

namespace tarvenor::sigsource {
namespace {

using HashList = SignatureSetBuilder::HashList;

enum class Kind { kHdb, kHsb, kFp, kSfp, kNdb, kIgn2, kAv, kMdb, kMsb, kImp, kOther };

// The kinds that name potentially unwanted programs, and the kind whose lines they share.
constexpr std::pair<std::string_view, std::string_view> kUnwantedKinds[] = {
    {".hdu", ".hdb"}, {".hsu", ".hsb"}, {".mdu", ".mdb"}, {".msu", ".msb"}, {".ndu", ".ndb"}};

// The extension of file_name in lower case, that of the shared kind for an unwanted one.
std::string LineKindExtension(std::string_view file_name, bool* unwanted = nullptr) {
  std::string ext = AsciiLower(ExtensionOf(std::string(file_name)));
  if (unwanted != nullptr) *unwanted = false;
  for (const auto& [kind, shared] : kUnwantedKinds) {
    if (ext != kind) continue;
    if (unwanted != nullptr) *unwanted = true;
    return std::string(shared);
  }
  return ext;
}

bool NamesUnwanted(std::string_view file_name) {
  bool unwanted = false;
  LineKindExtension(file_name, &unwanted);
  return unwanted;
}

// A .hdu file gives kHdb just like a .hdb one, so the unwanted mark is lost here; AddLinesMarked
// asks NamesUnwanted for it.
Kind KindOf(std::string_view file_name) {
  const std::string ext = LineKindExtension(file_name);
  if (ext == ".hdb") return Kind::kHdb;
  if (ext == ".hsb") return Kind::kHsb;
  if (ext == ".fp") return Kind::kFp;
  if (ext == ".sfp") return Kind::kSfp;
  if (ext == ".ndb") return Kind::kNdb;
  if (ext == ".ign2") return Kind::kIgn2;
  if (ext == ".av") return Kind::kAv;
  if (ext == ".mdb") return Kind::kMdb;
  if (ext == ".msb") return Kind::kMsb;
  if (ext == ".imp") return Kind::kImp;
  return Kind::kOther;
}

// A line's outcome short of a record: a reason to skip it, or to fail.
struct LineFault {
  // True makes AddLines throw and ends the source; false only counts the line under reason.
  bool malformed;
  std::string reason;
};

// The digit count picks the hash kind, and md5_only narrows it to 32 digits. fault is filled
// exactly when the result is nullopt. The record number is left for the builder to set.
std::optional<HashRecord> ParseHash(std::string_view hex, std::string_view size, bool md5_only,
                                    LineFault& fault) {
  HashRecord record;
  if (hex.size() == 32) {
    record.kind = HashKind::kMd5;
  } else if (!md5_only && hex.size() == 40) {
    record.kind = HashKind::kSha1;
  } else if (!md5_only && hex.size() == 64) {
    record.kind = HashKind::kSha256;
  } else {
    fault = {true, md5_only ? "bad MD5: expected 32 hexadecimal digits"
                            : "bad hash: expected 32, 40 or 64 hexadecimal digits"};
    return std::nullopt;
  }
  const std::optional<std::string> digest = FromHex(hex);
  if (!digest) {
    fault = {true, "bad hash: not hexadecimal"};
    return std::nullopt;
  }
  std::copy(digest->begin(), digest->end(), record.digest.begin());
  if (size == "*") {
    record.size = kAnySize;
  } else {
    const auto value = ParseDecimal(size);
    if (!value) {
      fault = {true, "bad size"};
      return std::nullopt;
    }
    record.size = *value;
  }
  return record;
}

// A UTF-8 name in code page 1251, or nullopt when it does not fit. Plain ASCII, which nearly
// every name is, reads the same in both and skips the converter.
std::optional<std::string> Cp1251Name(std::string_view utf8) {
  std::string name(utf8);
  if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) return name;
  if (!FitsCp1251(name)) return std::nullopt;
  return Utf8ToCp1251(name);
}

// An empty name is malformed, while one that code page 1251 cannot hold only costs its line. fault
// is left alone on success.
std::optional<std::string> RecordName(std::string_view utf8, LineFault& fault) {
  if (utf8.empty()) {
    fault = {true, "empty name"};
    return std::nullopt;
  }
  auto name = Cp1251Name(utf8);
  if (!name) fault = {false, "name outside code page 1251"};
  return name;
}

// One line of a hash source; false with fault filled when it adds nothing.
bool HashLine(Kind kind, std::string_view line, SignatureSetBuilder& builder, SourceReport& report,
              LineFault& fault) {
  const auto fields = SplitFields(line);
  const bool md5_only = kind == Kind::kHdb || kind == Kind::kFp;
  // PE section hashes put the size first.
  const bool section = kind == Kind::kMdb || kind == Kind::kMsb;
  // Has to come first: fields 0 to 2 are read below without a further test.
  if (!ExtraFieldsAreLevels(fields, 3)) {
    fault = {true, section ? "wrong field count: expected SIZE:HASH:NAME"
                           : "wrong field count: expected HASH:SIZE:NAME"};
    return false;
  }
  // Tested before the hash is parsed, so a line meant for other levels cannot fail the source,
  // whatever its hash looks like.
  if (const std::string_view reason = LevelSkipReason(fields, 3); !reason.empty()) {
    fault = {false, std::string(reason)};
    return false;
  }
  auto record = section ? ParseHash(fields[1], fields[0], md5_only, fault)
                        : ParseHash(fields[0], fields[1], md5_only, fault);
  if (!record) return false;
  auto name = RecordName(fields[2], fault);
  // An allowed hash is stored without its name, so a name outside code page 1251 does not cost the
  // entry; only an empty one does. fault may then be filled although the line succeeds, but
  // AddLines reads it only after false.
  if (kind == Kind::kFp || kind == Kind::kSfp) {
    if (fields[2].empty()) return false;  // fault says "empty name"
    builder.AddAllowed(*record);
    ++report.allowed;
    return true;
  }
  if (!name) return false;
  if (section) {
    builder.AddSectionHash(std::move(*name), *record);
  } else if (kind == Kind::kImp) {
    builder.AddImportHash(std::move(*name), *record);
  } else {
    builder.AddHash(std::move(*name), *record);
  }
  ++report.records;
  return true;
}

// The order of the tests decides whether a bad line fails the source or is only skipped: field
// count and levels first, then the form of target, offset and name, then targets and offsets that
// are not carried, and the body last.
bool NdbLine(std::string_view line, SignatureSetBuilder& builder, SourceReport& report,
             LineFault& fault) {
  const auto fields = SplitFields(line);
  if (!ExtraFieldsAreLevels(fields, 4)) {
    fault = {true, "wrong field count: expected NAME:TARGET:OFFSET:BODY"};
    return false;
  }
  // A line for other engines is skipped before anything else is read: it may use syntax
  // that only they know.
  if (const std::string_view reason = LevelSkipReason(fields, 4); !reason.empty()) {
    fault = {false, std::string(reason)};
    return false;
  }
  const std::string_view target = fields[1];
  const std::string_view offset = fields[2];
  if (!IsDecimal(target)) {
    fault = {true, "bad target"};
    return false;
  }
  if (offset.empty()) {
    fault = {true, "empty offset"};
    return false;
  }
  auto name = RecordName(fields[0], fault);
  // A name that merely does not fit is held back until the body has been read, so a malformed body
  // in the same line can still throw.
  if (!name && fault.malformed) return false;
  // Lines not carried are skipped before their body is read, so syntax only they use never
  // fails a compile.
  const auto target_number = target.size() > 9 ? std::nullopt : ParseDecimal(target);
  // At most nine digits keep the cast exact: 4294967297 would otherwise wrap to 1 and pass for PE.
  if (!target_number || !KnownTarget(static_cast<std::uint32_t>(*target_number))) {
    fault = {false, "target other than 0 (any file), 1 (PE), 6 (ELF) or 9 (Mach-O)"};
    return false;
  }
  std::string anchor_reason;
  const auto anchor = ParseAnchor(offset, anchor_reason);
  if (!anchor) {
    fault = {false, anchor_reason};
    return false;
  }
  if (anchor->NeedsStructure() && *target_number == 0) {
    // The peer refuses such a line, and with it the whole database: skipped here.
    fault = {false, "offset EP, Sx, SEx or SL with target 0 (any file)"};
    return false;
  }
  // The translation serves only to test the body and to find its width; the builder is given the
  // body's own text.
  BodyTranslation body = TranslateBodySignature(fields[3]);
  if (body.status == BodyTranslation::kMalformed) {
    fault = {true, body.reason};
    return false;
  }
  if (body.status == BodyTranslation::kUnsupported) {
    fault = {false, body.reason};
    return false;
  }
  // Only a pattern tied to an offset needs a bounded width; one that may match anywhere passes
  // without.
  if (anchor->kind != PatternAnchor::kAnywhere && !AnchoredWidth(body.tokens)) {
    fault = {false, "anchored pattern without a bounded width"};
    return false;
  }
  // fault still holds what RecordName put there, as the tests in between fill it only when they
  // return.
  if (!name) return false;
  builder.AddPattern(std::move(*name), std::string(fields[3]),
                     static_cast<PatternTarget>(*target_number), *anchor);
  ++report.records;
  return true;
}

// lines_before is the number of lines of the file that came before bytes: with 1000, the first
// line here is reported as 1001.
void AddLines(Kind kind, std::string_view file_name, std::string_view bytes,
              SignatureSetBuilder& builder, SourceReport& report, std::size_t lines_before) {
  if (kind != Kind::kNdb && kind != Kind::kIgn2) {
    // Millions of lines: room for them at once rather than by doubling.
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    // The count only sets capacity, so it may be inexact: it includes comments and misses a last
    // line without a line break.
    builder.ReserveHashes(lines, kind == Kind::kMdb || kind == Kind::kMsb ? HashList::kSection
                                 : kind == Kind::kImp                     ? HashList::kImport
                                                                          : HashList::kFile);
  }
  std::size_t pos = 0;
  std::size_t line_number = lines_before;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    // After a last line without a line break this is one past the end, which stops the loop; a
    // closing line break adds no empty line.
    pos = end + 1;
    ++line_number;
    line = WithoutTrailingCr(line);
    // These lines still count in line_number, so messages match the file, but they are not
    // reported as skipped.
    if (IsBlankOrComment(line)) continue;
    LineFault fault{false, {}};
    bool added = false;
    if (kind == Kind::kNdb) {
      added = NdbLine(line, builder, report, fault);
    } else if (kind == Kind::kIgn2) {
      // Without a ":" find gives npos and the whole line is the name; what follows a ":" is not
      // used.
      const std::string_view name = line.substr(0, line.find(':'));
      if (name.empty()) {
        fault = {true, "empty name"};
      } else if (auto converted = Cp1251Name(name)) {
        // Kept in code page 1251, since Finish compares it byte for byte with record names, and
        // those of text sources are converted the same way.
        builder.AddIgnoredName(std::move(*converted));
        ++report.ignore_names;
        added = true;
      } else {
        fault = {false, "name outside code page 1251"};
      }
    } else {
      added = HashLine(kind, line, builder, report, fault);
    }
    if (added) continue;
    if (fault.malformed) {
      // Ends the source at this line; what earlier lines added stays in the builder and the
      // report.
      throw MalformedSourceError(std::string(file_name) + ":" + std::to_string(line_number) + ": " +
                                 fault.reason);
    }
    ++report.skipped[fault.reason];
  }
}

// AddLines, with the records of a source of potentially unwanted programs marked as such,
// also those added before a malformed line.
void AddLinesMarked(Kind kind, std::string_view file_name, std::string_view bytes,
                    SignatureSetBuilder& builder, SourceReport& report, std::size_t lines_before) {
  if (!NamesUnwanted(file_name)) {
    AddLines(kind, file_name, bytes, builder, report, lines_before);
    return;
  }
  // New records go to the end, so those of this source run from first to the last one: with 10
  // before and 3 added, 10 to 12.
  const std::size_t first = builder.RecordCount();
  try {
    AddLines(kind, file_name, bytes, builder, report, lines_before);
  } catch (...) {
    builder.MarkUnwanted(first);
    throw;
  }
  builder.MarkUnwanted(first);
}

// ".av" records: the fingerprints and hex patterns that can match, as they match there.
void AddAvRecords(std::string_view bytes, SignatureSetBuilder& builder, SourceReport& report) {
  // Cuts bytes into records of fixed size and counts a remainder once as skipped. Unlike the line
  // parsers, this one raises no MalformedSourceError: a record that cannot match is only counted.
  const std::size_t count = bytes.size() / kSignatureRecordSize;
  if (bytes.size() % kSignatureRecordSize != 0) ++report.skipped["trailing partial record"];
  for (std::size_t i = 0; i < count; ++i) {
    TSignatureRecord record;
    std::memcpy(record.bytes, bytes.data() + i * kSignatureRecordSize, kSignatureRecordSize);
    const std::int32_t kind = record.SigKind();
    if (kind == kSigKindFingerprint) {
      const auto parsed = ParseFingerprint(record.Signature());
      if (!parsed) {
        ++report.skipped["fingerprint that never matches"];
        continue;
      }
      HashRecord hash;
      hash.kind = HashKind::kMd5;
      std::memcpy(hash.digest.data(), parsed->digest.data(), 16);
      hash.size = parsed->size;
      builder.AddHash(record.VirName(), hash);
      ++report.records;
    } else if (kind == kSigKindHexPattern) {
      const auto prepared = PrepareHexPattern(record.Signature());
      if (!prepared) {
        ++report.skipped["pattern that never matches"];
        continue;
      }
      // BodyOfBytes gives the prepared bytes the form of a body, so these patterns share one list
      // with those of .ndb lines. Target and anchor are left at AddPattern's defaults.
      builder.AddPattern(record.VirName(), BodyOfBytes(*prepared));
      ++report.records;
    } else {
      ++report.skipped["kind " + std::to_string(kind) + " never matches"];
    }
  }
}

}  // namespace

void SourceReport::Add(const SourceReport& other) {
  records += other.records;
  allowed += other.allowed;
  ignore_names += other.ignore_names;
  for (const auto& [reason, count] : other.skipped) skipped[reason] += count;
}

std::size_t SourceReport::SkippedTotal() const {
  std::size_t total = 0;
  for (const auto& [reason, count] : skipped) total += count;
  return total;
}

// The number is taken before the name is added: with 5 names so far, the new record is 5. It
// replaces whatever number record came with.
void SignatureSetBuilder::AddHash(std::string name, HashRecord record) {
  record.record = static_cast<std::uint32_t>(set_.names.size());
  set_.names.push_back(std::move(name));
  set_.hashes.push_back(record);
}

// Section and import hashes draw their numbers from the same names list as file hashes and
// patterns, so a number belongs to one record across all the lists.
void SignatureSetBuilder::AddSectionHash(std::string name, HashRecord record) {
  record.record = static_cast<std::uint32_t>(set_.names.size());
  set_.names.push_back(std::move(name));
  set_.section_hashes.push_back(record);
}

void SignatureSetBuilder::AddImportHash(std::string name, HashRecord record) {
  record.record = static_cast<std::uint32_t>(set_.names.size());
  set_.names.push_back(std::move(name));
  set_.import_hashes.push_back(record);
}

void SignatureSetBuilder::ReserveHashes(std::size_t more, HashList list) {
  set_.names.reserve(set_.names.size() + more);
  std::vector<HashRecord>& hashes = list == HashList::kSection  ? set_.section_hashes
                                    : list == HashList::kImport ? set_.import_hashes
                                                                : set_.hashes;
  hashes.reserve(hashes.size() + more);
}

void SignatureSetBuilder::AddPattern(std::string name, std::string body, PatternTarget target,
                                     PatternAnchor anchor) {
  set_.patterns.push_back(PatternRecord{std::move(body),
                                        static_cast<std::uint32_t>(set_.names.size()), target,
                                        anchor});
  set_.names.push_back(std::move(name));
}

// Marks everything from first to the newest record. A second call over the same records would list
// them twice, so a range is to be marked once.
void SignatureSetBuilder::MarkUnwanted(std::size_t first) {
  for (std::size_t r = first; r < set_.names.size(); ++r)
    set_.unwanted_records.push_back(static_cast<std::uint32_t>(r));
}

// An allowed hash has no name, so its record number points at nothing and is fixed at 0; Append
// and Finish leave this list's numbers alone.
void SignatureSetBuilder::AddAllowed(const HashRecord& record) {
  set_.allowed.push_back(record);
  set_.allowed.back().record = 0;
}

void SignatureSetBuilder::AddIgnoredName(std::string name) { ignored_.insert(std::move(name)); }

// Puts other's records behind the ones here and leaves other empty. Its record numbers grow by
// offset, which is therefore read before the names are joined: with 100 names here, its record 3
// becomes 103.
void SignatureSetBuilder::Append(SignatureSetBuilder&& other) {
  const auto offset = static_cast<std::uint32_t>(set_.names.size());
  // Taking over the whole vector saves moving each name, but would throw away room already
  // reserved here, so then the names are moved one by one.
  if (set_.names.empty() && set_.names.capacity() < other.set_.names.size()) {
    set_.names = std::move(other.set_.names);
  } else {
    set_.names.insert(set_.names.end(), std::make_move_iterator(other.set_.names.begin()),
                      std::make_move_iterator(other.set_.names.end()));
  }
  set_.hashes.reserve(set_.hashes.size() + other.set_.hashes.size());
  for (HashRecord& r : other.set_.hashes) {
    r.record += offset;
    set_.hashes.push_back(r);
  }
  for (PatternRecord& r : other.set_.patterns) {
    r.record += offset;
    set_.patterns.push_back(std::move(r));
  }
  for (auto* list : {&other.set_.section_hashes, &other.set_.import_hashes}) {
    std::vector<HashRecord>& into =
        list == &other.set_.section_hashes ? set_.section_hashes : set_.import_hashes;
    into.reserve(into.size() + list->size());
    for (HashRecord& r : *list) {
      r.record += offset;
      into.push_back(r);
    }
  }
  set_.allowed.insert(set_.allowed.end(), other.set_.allowed.begin(), other.set_.allowed.end());
  for (const std::uint32_t r : other.set_.unwanted_records)
    set_.unwanted_records.push_back(r + offset);
  // merge leaves behind the names that both sides have, hence the clear below.
  ignored_.merge(other.ignored_);
  other.set_ = SignatureSet{};
  other.ignored_.clear();
}

// Hands over the set and leaves the builder empty. Records whose name is ignored go, whichever
// source came first, and the lists that point at records follow. dropped counts records, not
// names: two records of one ignored name count as 2.
SignatureSet SignatureSetBuilder::Finish(std::size_t* dropped) {
  SignatureSet set = std::move(set_);
  set_ = SignatureSet{};
  std::size_t removed = 0;
  if (!ignored_.empty()) {
    // New index of every record kept; records dropped get none.
    std::vector<std::uint32_t> renumber(set.names.size(), UINT32_MAX);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < set.names.size(); ++i) {
      if (ignored_.count(set.names[i]) != 0) {
        ++removed;
        continue;
      }
      // With names A, B and C where B is ignored, A gets 0, B stays at UINT32_MAX and C becomes 1.
      renumber[i] = static_cast<std::uint32_t>(names.size());
      names.push_back(std::move(set.names[i]));
    }
    set.names = std::move(names);
    for (auto* list : {&set.hashes, &set.section_hashes, &set.import_hashes}) {
      std::erase_if(*list, [&](HashRecord& r) {
        r.record = renumber[r.record];
        return r.record == UINT32_MAX;
      });
    }
    std::erase_if(set.patterns, [&](PatternRecord& r) {
      r.record = renumber[r.record];
      return r.record == UINT32_MAX;
    });
    // Without this the marks would fall on other records once the numbers have moved up.
    std::erase_if(set.unwanted_records, [&](std::uint32_t& r) {
      r = renumber[r];
      return r == UINT32_MAX;
    });
  }
  ignored_.clear();
  if (dropped != nullptr) *dropped = removed;
  return set;
}

// True for every kind AddSource carries, the binary .av included; IsLineSource leaves that one
// out.
bool IsTextSource(std::string_view file_name) { return KindOf(file_name) != Kind::kOther; }

// An extension that is not carried is no error: it adds one skipped entry naming the extension,
// and no records.
void AddSource(SignatureSetBuilder& builder, std::string_view file_name, std::string_view bytes,
               SourceReport& report) {
  report.source = std::string(file_name);
  const Kind kind = KindOf(file_name);
  if (kind == Kind::kOther) {
    const std::string ext = AsciiLower(ExtensionOf(std::string(file_name)));
    ++report.skipped["kind " + (ext.empty() ? std::string("without extension") : ext) +
                     " not carried"];
    return;
  }
  if (kind == Kind::kAv) {
    AddAvRecords(bytes, builder, report);
    return;
  }
  AddLinesMarked(kind, file_name, bytes, builder, report, 0);
}

bool IsLineSource(std::string_view file_name) {
  const Kind kind = KindOf(file_name);
  return kind != Kind::kOther && kind != Kind::kAv;
}

// For a file read in pieces. Each piece must end at a line end, or a line cut in two would be
// parsed as two. Counts add up in report from call to call. The name must be one IsLineSource
// accepts, as the kind is not tested here.
void AddSourceLines(SignatureSetBuilder& builder, std::string_view file_name,
                    std::string_view lines, std::size_t lines_before, SourceReport& report) {
  report.source = std::string(file_name);
  AddLinesMarked(KindOf(file_name), file_name, lines, builder, report, lines_before);
}

}  // namespace tarvenor::sigsource
