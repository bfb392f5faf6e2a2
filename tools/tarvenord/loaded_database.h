#pragma once
// The signatures the daemon serves, and their replacement while it serves.
//
// A LoadedDatabase is one kernel with its signature folders loaded (the compiled databases
// mapped, not copied). Every scan takes a shared_ptr to the current one for its whole length;
// a reload loads a new one beside it and swaps the pointer, so scans in flight finish on the
// old set, new scans take the new one, and the old kernel (and its mappings) goes with the last
// scan that held it. A load that fails leaves the current one serving.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tools/tarvenord/service_settings.h"

namespace tarvenor::tools {

// What one examination found; filled by the kernel callbacks on the examining thread.
struct FileVerdict {
  enum class Kind { Clean, Infected, Unreadable } kind = Kind::Unreadable;
  std::string name;     // the detection (UTF-8) when Infected
  std::string partial;  // why a clean file was not looked into fully ("" when it was)
};

class LoadedDatabase {
 public:
  LoadedDatabase();
  Kernel& kernel() { return kernel_; }
  std::int32_t Signatures() const { return signatures_; }
  // Examines path (or kHandedFileName) on the calling thread.
  FileVerdict Examine(const std::string& path);

 private:
  friend std::shared_ptr<LoadedDatabase> LoadDatabase(const ServiceSettings&,
                                                      std::vector<std::string>&, std::string&);
  Kernel kernel_;
  std::int32_t signatures_ = 0;
};

// The folders the settings name: DatabaseDirectory alone, else the program's DataBases/ and
// the system signature folder (as tarvenor-scan loads them), each ending with "/".
std::vector<std::string> DatabaseFolders(const ServiceSettings& settings);

// Loads the folders; nullptr with the reason in error (a file that cannot be loaded, a
// missing DatabaseDirectory, no signatures at all). notes: compiled databases passed over.
std::shared_ptr<LoadedDatabase> LoadDatabase(const ServiceSettings& settings,
                                             std::vector<std::string>& notes, std::string& error);

// The current database. Threads: any (one mutex around the pointer; loading runs outside it,
// one reload at a time).
class DatabaseHolder {
 public:
  explicit DatabaseHolder(const ServiceSettings& settings) : settings_(settings) {}
  std::shared_ptr<LoadedDatabase> Current();
  // Loads anew and, on success, makes it current. False with the reason; the old one serves on.
  bool Reload(std::vector<std::string>& notes, std::string& error);

 private:
  const ServiceSettings& settings_;
  std::mutex pointer_mutex_;
  std::mutex reload_mutex_;
  std::shared_ptr<LoadedDatabase> current_;
};

}  // namespace tarvenor::tools
