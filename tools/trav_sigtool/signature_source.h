#pragma once
// Text sources of signature databases, one signature per line:
//   ".hdb": MD5:SIZE:NAME             a file fingerprint (SigKind 0)
//   ".ndb": NAME:TARGET:OFFSET:HEX    a byte pattern (SigKind 1)
// Either may end with one or two decimal engine levels, the least and the greatest functionality
// level of the engines meant to load it: a line whose range leaves out ours (sigsource's
// kFunctionalityLevel) is skipped, as compile skips it. Blank lines
// and lines starting with "#" are passed over. Names are UTF-8 in the sources and code page
// 1251 in the records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/match/signature_db.h"

namespace tarvenor::tools {

enum class SourceFormat { Hdb, Ndb };

// The format named by the path's extension (".hdb" or ".ndb", any letter case).
std::optional<SourceFormat> SourceFormatOf(const std::string& path);

enum class LineStatus {
  Empty,      // blank or comment
  Record,     // becomes record
  Skipped,    // well formed, but no record can represent it (reason says why)
  Malformed,  // broken: the build fails (reason says why)
};

struct SourceLine {
  LineStatus status = LineStatus::Empty;
  TSignatureRecord record{};
  std::string reason;
};

// One line without its line end (a trailing CR is dropped here).
SourceLine ParseSourceLine(SourceFormat format, std::string_view line);

struct BuildResult {
  std::string database;  // the ".av" image: 312 bytes per record
  int written = 0;
  int skipped = 0;
  int malformed = 0;
  std::vector<std::string> messages;  // "SOURCE:LINE: reason", in source order
};

// Adds the records of one source (its name as given, for messages, and its content) after
// those already in result.
void AddSource(BuildResult& result, const std::string& name, SourceFormat format,
               const std::string& content);

}  // namespace tarvenor::tools
