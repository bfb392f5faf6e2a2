#pragma once
// The two extension lists of the scan filter.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvenor {

class ExtLists {
 public:
  void InitExtLists();
  // Appends ext unchanged (no lower-casing, no dot, duplicates kept).
  void AddUserExt(const std::string& ext) {
    user_.push_back(ext);
    ++version_;
  }
  void ClearUserExts() {
    user_.clear();
    ++version_;
  }
  void AddPluginExt(const std::string& ext) {
    plugin_.push_back(ext);
    ++version_;
  }
  // Changes with every change of either list, so a walk that took a file's count ahead of
  // time can tell whether it still holds.
  std::uint64_t Version() const { return version_; }

  const std::vector<std::string>& UserExts() const { return user_; }
  const std::vector<std::string>& PluginExts() const { return plugin_; }

  // How many examinations a file with this path gets: one per entry of UserExts, then of
  // PluginExts, equal to its ASCII-lower-cased extension.
  int MatchCount(const std::string& path) const;

 private:
  std::vector<std::string> user_;
  std::vector<std::string> plugin_;
  std::uint64_t version_ = 0;
};

}  // namespace tarvenor
