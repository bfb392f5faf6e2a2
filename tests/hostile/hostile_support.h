#pragma once
// Helpers for the hostile-tree tests: building odd trees (deeper than PATH_MAX too), running
// tarvenor-scan and find (optionally as another user), and reading their outputs into
// path -> outcome maps that can be compared.

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvenor::hostile {

// The malware name of the one signature the hostile tests load, and the bytes it finds.
inline constexpr const char* kMarkerName = "Hostile.Marker";
inline constexpr const char* kMarker = "TARVENOR-HOSTILE-MARKER";

struct ProgramResult {
  int exit_code = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs argv with standard input from /dev/null, as user uid when given (group ids dropped to
// that user's group), in folder cwd when not empty. Output goes through files, so a program
// that writes a lot never blocks on a pipe.
ProgramResult RunAs(const std::vector<std::string>& argv, std::optional<uid_t> uid = std::nullopt,
                    const std::string& cwd = "");

// The uid of "nobody" when this process runs as root and may switch to it; nullopt otherwise.
std::optional<uid_t> NobodyWhenRoot();

// A folder for one test (mode 0755 so another user can be let in), made in the folder `base`,
// removed at the end with descriptor-relative calls, so trees deeper than PATH_MAX go too.
class Scratch {
 public:
  explicit Scratch(const std::string& base = "/tmp");
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // The folder without a trailing "/".
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Writes a file (folders must exist); aborts the test on failure via the returned flag.
bool WriteFile(const std::string& path, const std::string& content);

// A database folder (ending with "/") under parent holding one record: kMarkerName, a byte
// pattern of kMarker.
std::string MakeMarkerDatabase(const std::string& parent);

// Makes depth nested folders named `name` under folder, descriptor by descriptor (no path is
// ever longer than one name), and writes a file named file_name holding content in every
// level whose depth is a multiple of file_every (depth counted from 1). Returns the number of
// files written, or -1 on failure.
int MakeDeepTree(const std::string& folder, int depth, const std::string& name,
                 const std::string& file_name, int file_every, const std::string& content);

// Writes a file named file_name holding content in the folder `depth` levels below folder,
// every level named `name` (as MakeDeepTree makes them), stepping down descriptor by
// descriptor. Returns false on failure.
bool WriteDeep(const std::string& folder, int depth, const std::string& name,
               const std::string& file_name, const std::string& content);

// The whole content of the file at path (empty when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// path -> outcome text ("OK", "Unreadable ERROR", "<name> FOUND").
using Outcomes = std::map<std::string, std::string>;

// Reads tarvenor-scan's outcome lines (escaped paths undone). Lines that are not outcomes
// are returned in `other`; a path reported twice is returned in `repeated`.
Outcomes ParseScanOutput(const std::string& out, std::vector<std::string>& other,
                         std::vector<std::string>& repeated);

// What a walk of root with --all-files should report, from
// find ROOT -xdev -printf '%y %Y %p\0' run as uid: every entry that is neither a folder nor a
// symbolic link (links of every kind are passed over by a walk), "OK" for a regular file
// (kMarkerName FOUND for the paths in `infected`), "Unreadable ERROR" otherwise (special
// files). Folders given in `prune` are left out with everything below them.
Outcomes PredictWithFind(const std::string& root, const std::set<std::string>& infected,
                         const std::vector<std::string>& prune = {},
                         std::optional<uid_t> uid = std::nullopt);

// The differences between two outcome maps, one line each, for a readable failure (at most
// `limit` lines).
std::string Differences(const Outcomes& expected, const Outcomes& actual, std::size_t limit = 20);

}  // namespace tarvenor::hostile
