#pragma once
// What `trav-sigtool compile` takes as a source: a text source (signature_sources.h), a packed
// set (signature_container.h) or a folder of either. Each is read whole and its signatures go
// through AddSource, in order.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sigsource/signature_container.h"
#include "sigsource/signature_sources.h"

namespace tarvenor::sigsource {

// A source that cannot be used: it cannot be read, it is of no kind compile takes, or it is a
// damaged packed set. what() is "SOURCE: reason".
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one source given to compile brought in.
struct SourceOutcome {
  std::string source;  // as given
  bool folder = false;
  // A text source: its one report. A packed set: one per imported member, each named
  // "SOURCE/MEMBER". A folder: none (see files).
  std::vector<SourceReport> reports;
  std::optional<ContainerHeader> header;  // a packed set's
  int verified = 0;                       // members a packed set's ".info" list confirmed
  // Members of a packed set, or files in a folder, that were not taken, by kind.
  std::map<std::string, int> skipped;
  std::vector<SourceOutcome> files;  // a folder's sources, in the order they were read
};

// The build time of the newest packed set in outcome (itself, or the files of a folder), in
// seconds since 1970 UTC; 0 when none carries one.
std::int64_t NewestBuildTime(const SourceOutcome& outcome);

// True when name (by its extension) is a text source or a packed set.
bool IsCompileSource(std::string_view name);

// Adds the signatures of the source at path (a file of a kind IsCompileSource takes, or a
// folder) to builder. Throws SourceError, or MalformedSourceError for a malformed line (its
// source named "SOURCE/MEMBER" inside a packed set); records added before stay in builder.
SourceOutcome AddSourcePath(SignatureSetBuilder& builder, platform::FileSystem& fs,
                            const std::string& path);

}  // namespace tarvenor::sigsource
