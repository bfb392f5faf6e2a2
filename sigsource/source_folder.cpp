/*
 * Walks a folder's entries once, keeps the names the caller's filter accepts, counts the refused
 * files by kind, and appends the kept ones as full paths.
 */
#include "sigsource/source_folder.h"

#include <algorithm>

namespace tarvenor::sigsource {

bool ListSourceFolder(platform::FileSystem& fs, const std::string& folder,
                      const MemberFilter& accept, FolderSources& sources) {
  const auto search = fs.OpenDirectory(folder);
  if (!search) return false;
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  std::vector<std::string> names;
  platform::DirEntry entry;
  while (search->Next(entry)) {
    if (entry.is_directory) continue;  // ".", "..", sub-folders
    if (accept(entry.name))
      names.push_back(entry.name);
    else
      ++sources.skipped[KindOfName(entry.name)];
  }
  // The file system may list entries in any order; only this call's names are sorted, and paths
  // already in sources.files stay ahead of them.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) sources.files.push_back(prefix + name);
  return true;
}

}  // namespace tarvenor::sigsource
