#include "kernel/ext_lists.h"

#include "kernel/signature_db.h"

namespace tarvenor {

void ExtLists::InitExtLists() {
  user_.clear();
  plugin_.clear();
  ++version_;
}

int ExtLists::MatchCount(const std::string& path) const {
  const std::string extension = AsciiLower(ExtensionOf(path));
  int count = 0;
  for (const std::string& entry : user_) count += entry == extension ? 1 : 0;
  for (const std::string& entry : plugin_) count += entry == extension ? 1 : 0;
  return count;
}

}  // namespace tarvenor
