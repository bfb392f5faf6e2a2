#pragma once
// A folder given as a signature source stands for the source files in it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "sigsource/signature_container.h"

namespace tarvenor::sigsource {

struct FolderSources {
  std::vector<std::string> files;      // full paths, sorted by name (byte order)
  std::map<std::string, int> skipped;  // other files, counted by kind (KindOfName)
};

// Lists the files directly in folder (not in its sub-folders) whose name accept takes, sorted
// so that a compile of the same folder gives the same database every time. Returns false when
// the folder cannot be searched.
bool ListSourceFolder(platform::FileSystem& fs, const std::string& folder,
                      const MemberFilter& accept, FolderSources& sources);

}  // namespace tarvenor::sigsource
