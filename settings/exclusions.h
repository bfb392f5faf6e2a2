#pragma once
// Exclusions: paths that scans pass over (the EXCLUDE lines of Options.ini and tarvenor-scan's
// --exclude). They apply to scan walks and to a path given to scan, never to loading
// signatures or plug-ins. Matching is case-sensitive, on file-system bytes:
// - an entry holding "/" (other than a final one) is a pattern for the whole absolute path; it
//   matches a path when it matches the path or one of the folders above it, so a folder entry
//   covers everything below it;
// - an entry without "/" (a final "/" aside) matches a name at any depth: a file or folder of
//   that name, and everything below such a folder;
// - "*" matches any run of characters within one name ("/" never), "?" one character;
//   "**" as a whole segment of a path entry matches any number of folders, none included.
// Every other character stands for itself. A name starting with "." is matched like any other.

#include <string>
#include <string_view>
#include <vector>

namespace tarvenor {

// Why an entry cannot be used as written.
enum class ExclusionProblem {
  None,
  Empty,         // nothing but "/" characters or nothing at all
  RelativePath,  // holds "/" but starts with neither "/" nor "**/": it could never match
};
ExclusionProblem CheckExclusion(std::string_view entry);

// The entry as it is stored and matched: a path entry (one starting with "/" or "**/") with
// its "." segments and repeated "/" dropped and each ".." taking away the segment before it
// ("/" has none above it; "**" already stands for any folder above), so that an entry like
// "/home/u/../shared" matches the folder paths are resolved to; a final "/" is kept. Name
// entries and entries that CheckExclusion refuses are returned unchanged.
std::string NormaliseExclusion(std::string_view entry);

// True when the name pattern (with "*" and "?") matches name whole.
bool NameMatches(std::string_view pattern, std::string_view name);

class ExclusionList {
 public:
  explicit ExclusionList(std::vector<std::string> entries = {});

  // entries are normalised (NormaliseExclusion) as they are read.
  // True when some entry matches path (absolute and resolved, as the scans give it: no "."
  // or ".." segments; a final "/" is ignored).
  bool Excludes(std::string_view path) const;
  bool Empty() const { return entries_.empty(); }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  struct Pattern {
    bool by_name = false;
    std::vector<std::string> segments;  // the name alone for a name entry
  };
  std::vector<std::string> entries_;
  std::vector<Pattern> patterns_;  // one per usable entry
};

}  // namespace tarvenor
