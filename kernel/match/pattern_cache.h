#pragma once
// The on-disk cache of the compiled pattern database. Compiling every byte pattern takes
// seconds on a large signature table; the compiled database is kept in a file named after
// what it was compiled from, and read back on a later start while the patterns stay the same.
// The cache is a convenience only: a file that is missing, damaged, made by another
// Vectorscan or for another processor is never used, and a failure to write one changes
// nothing else.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/large_block.h"

struct hs_database;  // Vectorscan's compiled database (hs/hs.h)

namespace tarvenor {

// The folder for compiled pattern databases of this user: $XDG_CACHE_HOME/tarvenor/, or
// ~/.cache/tarvenor/; empty when neither can be told.
std::string DefaultIndexCacheFolder();

class PatternCache {
 public:
  // A cache that is off: nothing is read or written.
  PatternCache() = default;
  // Files in folder (ending with "/", created when missing); an empty folder turns it off.
  // prefix starts the names of this cache's files: a write removes older files of the same
  // prefix only, so caches of different prefixes share a folder.
  PatternCache(platform::FileSystem& fs, std::string folder, std::string prefix = "patterns-");

  bool On() const { return fs_ != nullptr && !folder_.empty(); }

  // "<prefix><SHA-256 in hex>.hsdb": the hash covers the Vectorscan version, how the
  // patterns are compiled and every pattern in compile order, so a file of that name holds
  // exactly their database. Throws std::runtime_error when SHA-256 is unavailable.
  std::string FileName(const std::vector<std::string>& patterns) const;

  // "<prefix><key><suffix>" for a key the caller made (hexadecimal digits), which must cover
  // everything the content depends on, the Vectorscan version included.
  std::string FileNameForKey(const std::string& key) const;

  // The database kept under name (from FileName), which the caller releases with
  // hs_free_database; nullptr when there is none that Vectorscan accepts (it checks the
  // serialized database's checksum and platform).
  hs_database* Read(const std::string& name) const;
  // Keeps database under name, then removes the cache files of other patterns, so only the
  // newest is kept. Any failure leaves the cache unwritten and nothing else.
  void Write(const std::string& name, const hs_database* database) const;

  // The same for any content: files are stored masked (see MaskCacheBytes) behind a mark,
  // read through a mapping and unmasked into a block of their own (written once, never
  // zero-filled first, in huge pages from 2 MiB). ReadContent is false when there is no such
  // file, or it lacks the mark (a file of an older format); length is then 0.
  bool ReadContent(const std::string& name, std::unique_ptr<platform::LargeBlock>& content,
                   std::size_t& length) const;
  void WriteContent(const std::string& name, std::string_view content) const;

 private:
  platform::FileSystem* fs_ = nullptr;
  std::string folder_;
  std::string prefix_ = "patterns-";
};

}  // namespace tarvenor
