#pragma once
// Text sources of signatures, read into a SignatureSet for a compiled database (".avc").
// No Qt; used by trav-sigtool and by the readers of container sources, which call AddSource
// once for every member they extract.
//
// Sources by extension (any letter case); one signature per line, fields split at ":", a
// trailing CR dropped, blank lines and lines starting with "#" passed over; names are UTF-8
// and become code page 1251 (a name outside it is skipped):
//   .hdb   MD5:SIZE:NAME[:LEVEL[:LEVEL]]          an MD5 hash of a file of SIZE bytes
//   .hsb   HASH:SIZE:NAME[:LEVEL[:LEVEL]]         MD5, SHA-1 or SHA-256 by the number of digits
//   .fp    as .hdb; .sfp as .hsb                  allow-list: a file with the hash is clean
//          (SIZE may be "*": any size, in all four)
//   .ndb   NAME:TARGET:OFFSET:BODY[:MIN[:MAX]]    a byte pattern (body_signature.h) with the
//          target and offset of pattern_anchor.h; other targets and offset forms, and anchored
//          patterns without a bounded width (kMaxAnchoredSpan), are skipped with their reason
//   .ign2  NAME[:...]                             signatures of NAME are dropped (all
//          sources, whichever comes first); fields after the name are not looked at
//   .mdb   SIZE:HASH:NAME[:LEVEL[:LEVEL]]          the hash of a PE section's raw data of SIZE
//   .msb   SIZE:HASH:NAME[:LEVEL[:LEVEL]]          bytes (both: MD5, SHA-1 or SHA-256)
//   .imp   HASH:SIZE:NAME[:LEVEL[:LEVEL]]          a PE import hash (pe_hashes.h), SIZE the
//          length of the text hashed; section and import hashes go only into a compiled database
//   .hdu .hsu .mdu .msu .ndu                     the lines of .hdb, .hsb, .mdb, .msb and .ndb,
//          naming potentially unwanted programs: their records are listed in
//          SignatureSet::unwanted_records, and a scanner reports them only when asked to
//   .av    312-byte records: kind 0 an MD5 hash with size, kind 1 exact bytes in hex
// Levels are the least and greatest functionality level of the engines meant to load a line
// (the open-source scanner's logical signatures give theirs as "Engine:MIN-MAX" in the target
// block instead, when those are read); a line whose range leaves out kFunctionalityLevel
// (text_fields.h) is skipped, before its other fields are read, with that reason.

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "kernel/match/signature_set.h"

namespace tarvenor::sigsource {

// A line that cannot be read as its source's kind. what() is "SOURCE:LINE: reason".
class MalformedSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one source brought in.
struct SourceReport {
  std::string source;            // as AddSource was given it
  std::size_t records = 0;       // hash and pattern records added
  std::size_t allowed = 0;       // allow-list hashes added
  std::size_t ignore_names = 0;  // names added to the ignore list
  // Lines (or, for a source of a kind not carried, the source itself) left out, by reason.
  std::map<std::string, std::size_t> skipped;
  std::size_t SkippedTotal() const;
  // Adds other's counts (another part of the same source) to these.
  void Add(const SourceReport& other);
};

// Gathers the records of many sources in the order they are added.
class SignatureSetBuilder {
 public:
  // record.record is set here. Names are code page 1251.
  void AddHash(std::string name, HashRecord record);
  void AddPattern(std::string name, std::string body,
                  PatternTarget target = PatternTarget::kAny, PatternAnchor anchor = {});
  void AddSectionHash(std::string name, HashRecord record);
  void AddImportHash(std::string name, HashRecord record);
  void AddAllowed(const HashRecord& record);
  void AddIgnoredName(std::string name);
  // Marks every record from number `first` on (those added since RecordCount() was first)
  // as naming a potentially unwanted program.
  void MarkUnwanted(std::size_t first);
  // Adds other's records after these (renumbered), as if they had been added here; leaves
  // other empty.
  void Append(SignatureSetBuilder&& other);
  // Room for `more` hash records of a list (and names) beyond those held.
  enum class HashList { kFile, kSection, kImport };
  void ReserveHashes(std::size_t more, HashList list = HashList::kFile);
  std::size_t RecordCount() const { return set_.names.size(); }

  // The set without the records whose names are ignored, numbered afresh in the order they
  // were added. dropped (when given) receives how many were left out. Leaves the builder empty.
  SignatureSet Finish(std::size_t* dropped = nullptr);

 private:
  SignatureSet set_;
  std::unordered_set<std::string> ignored_;
};

// True when AddSource reads sources named so (by extension).
bool IsTextSource(std::string_view file_name);

// Adds the signatures of one source (file_name decides the kind and names it in messages;
// bytes is its whole content) to builder, and fills report (report.source included). A source
// of another kind is skipped whole and counted under "kind .EXT not carried". Throws
// MalformedSourceError for a malformed line; records added before it stay in builder.
void AddSource(SignatureSetBuilder& builder, std::string_view file_name, std::string_view bytes,
               SourceReport& report);

// True when file_name is a source of lines (".hdb", ".hsb", ".mdb", ".msb", ".imp", ".ndb",
// ".fp", ".sfp", ".ign2" and the unwanted kinds), which may be read in parts.
bool IsLineSource(std::string_view file_name);

// AddSource for a part of a line source: lines (whole lines) come after lines_before others,
// which numbers them in messages. Reading the parts in order into one builder is reading the
// whole source.
void AddSourceLines(SignatureSetBuilder& builder, std::string_view file_name,
                    std::string_view lines, std::size_t lines_before, SourceReport& report);

}  // namespace tarvenor::sigsource
