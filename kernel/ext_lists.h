#pragma once
// The two extension lists of the scan filter.
// Threads: any thread, any time. Every operation takes the lists' own lock, so a plug-in may
// add an entry from any thread at any time (from its own thread while a walk
// runs, too); a walk's count for a file always sees whole lists.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tarvenor {

class ExtLists {
 public:
  void InitExtLists();
  // Appends ext unchanged (no lower-casing, no dot, duplicates kept).
  void AddUserExt(const std::string& ext);
  void ClearUserExts();
  void AddPluginExt(const std::string& ext);
  // Changes with every change of either list, so a walk that took a file's count ahead of
  // time can tell whether it still holds.
  std::uint64_t Version() const;

  // Copies of the lists as they are now.
  std::vector<std::string> UserExts() const;
  std::vector<std::string> PluginExts() const;

  // How many examinations a file with this path gets: one per entry of UserExts, then of
  // PluginExts, equal to its ASCII-lower-cased extension. When version is given it receives
  // the Version() that the count belongs to, taken under the same lock.
  int MatchCount(const std::string& path, std::uint64_t* version = nullptr) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> user_;
  std::vector<std::string> plugin_;
  std::uint64_t version_ = 0;
};

}  // namespace tarvenor
