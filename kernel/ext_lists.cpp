/*
 * Keeps the user's and the plug-ins' extensions in two lists under one mutex and counts how often
 * a path's extension occurs in them. Every change raises the version within the same lock, even a
 * clear of an empty list, so an equal version means a count taken earlier still holds.
 */
#include "kernel/ext_lists.h"

#include "kernel/match/signature_db.h"

namespace tarvenor {

void ExtLists::InitExtLists() {
  std::lock_guard<std::mutex> lock(mutex_);
  user_.clear();
  plugin_.clear();
  ++version_;
}

void ExtLists::AddUserExt(const std::string& ext) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_.push_back(ext);
  ++version_;
}

void ExtLists::ClearUserExts() {
  std::lock_guard<std::mutex> lock(mutex_);
  user_.clear();
  ++version_;
}

void ExtLists::AddPluginExt(const std::string& ext) {
  std::lock_guard<std::mutex> lock(mutex_);
  plugin_.push_back(ext);
  ++version_;
}

std::uint64_t ExtLists::Version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

std::vector<std::string> ExtLists::UserExts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_;
}

std::vector<std::string> ExtLists::PluginExts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugin_;
}

int ExtLists::MatchCount(const std::string& path, std::uint64_t* version) const {
  const std::string extension = AsciiLower(ExtensionOf(path));
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  // Entries are compared as stored, so one with capitals never matches; duplicates add up, two
  // here and one in the plug-ins' list giving 3.
  for (const std::string& entry : user_) count += entry == extension ? 1 : 0;
  for (const std::string& entry : plugin_) count += entry == extension ? 1 : 0;
  if (version != nullptr) *version = version_;
  return count;
}

}  // namespace tarvenor
