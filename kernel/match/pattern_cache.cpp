/*
 * Stores compiled pattern databases as files whose names are derived from what they were compiled
 * from, so a changed input leads to another name rather than to a stale file. FileName gives the
 * name, Read looks for a usable database under it, and Write stores one. Both pass through
 * ReadContent and WriteContent, which handle the mark and the masking and also serve callers with
 * content of their own.
 */
#include "kernel/match/pattern_cache.h"

#include <hs/hs.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <stdexcept>
#include <utility>

#include "codec/digest.h"
#include "codec/little_endian.h"
#include "kernel/match/cache_mask.h"
#include "platform/user_dirs.h"

namespace tarvenor {

namespace {

// WriteContent also finds outdated files by this ending, so files written under a different ending
// would no longer be removed.
constexpr const char* kCacheSuffix = ".hsdb";
// A cache file: this mark, then the serialised database masked (see MaskCacheBytes) from
// offset 0. Files without it (those written before masking) are not used, and are replaced.
constexpr char kCacheMark[8] = {'T', 'V', 'P', 'C', 'M', 'K', '0', '2'};

}  // namespace

std::string DefaultIndexCacheFolder() { return platform::CacheHome() + "/tarvenor/"; }

// The file system is kept by pointer and must outlive the cache.
PatternCache::PatternCache(platform::FileSystem& fs, std::string folder, std::string prefix)
    : fs_(&fs), folder_(std::move(folder)), prefix_(std::move(prefix)) {}

std::string PatternCache::FileName(const std::vector<std::string>& patterns) const {
  Digester digester;
  if (!digester.Start(DigestKind::kSha256)) throw std::runtime_error("SHA-256 unavailable");
  // This text has to change whenever the patterns are compiled in another way; otherwise a file
  // made the old way would be taken for the new database.
  const std::string header = std::string(hs_version()) + "|stream|singlematch-above-1|v2";
  digester.Update(header);
  for (const std::string& pattern : patterns) {
    std::uint8_t prefix[4];
    // The length before each pattern marks where it ends: without it {"ab", "c"} and {"a", "bc"}
    // would hash alike.
    StoreLe32(prefix, static_cast<std::uint32_t>(pattern.size()));
    digester.Update(prefix, sizeof prefix);
    digester.Update(pattern);
  }
  return prefix_ + digester.FinishHex().value_or(std::string()) + kCacheSuffix;
}

std::string PatternCache::FileNameForKey(const std::string& key) const {
  return prefix_ + key + kCacheSuffix;
}

bool PatternCache::ReadContent(const std::string& name,
                               std::unique_ptr<platform::LargeBlock>& content,
                               std::size_t& length) const {
  length = 0;
  if (!On()) return false;
  std::error_code error;
  // Mapped, not read: the bytes are unmasked straight from the page cache into the memory
  // the caller keeps, one copy in all.
  const std::unique_ptr<platform::MappedFile> file = fs_->MapReadOnly(folder_ + name, error);
  // The size is tested first so that the comparison does not read past the end of a short file.
  if (!file || file->Size() < sizeof kCacheMark ||
      std::memcmp(file->Data(), kCacheMark, sizeof kCacheMark) != 0) {
    return false;
  }
  const std::size_t size = file->Size() - sizeof kCacheMark;
  content = platform::LargeBlock::Allocate(size);
  if (!content) return false;
  // WriteContent masks with this same function, so it must undo itself when applied twice from the
  // same offset.
  CopyMasked(content->Data(), file->Data() + sizeof kCacheMark, size);
  length = size;
  return true;
}

hs_database* PatternCache::Read(const std::string& name) const {
  std::unique_ptr<platform::LargeBlock> serialised;
  std::size_t length = 0;
  if (!ReadContent(name, serialised, length)) return nullptr;
  hs_database_t* database = nullptr;
  // The database is built in memory of its own, so the serialised block can go when this method
  // returns. A refused file looks to the caller like a missing one.
  if (hs_deserialize_database(static_cast<const char*>(serialised->Data()), length, &database) !=
      HS_SUCCESS) {
    return nullptr;
  }
  return database;
}

void PatternCache::Write(const std::string& name, const hs_database* database) const {
  if (!On()) return;
  char* bytes = nullptr;
  std::size_t length = 0;
  if (hs_serialize_database(database, &bytes, &length) != HS_SUCCESS) return;
  const std::string_view serialised(bytes, length);
  // The bytes were allocated by Vectorscan and have no owner here, so they are freed on both
  // paths; building the file's contents in WriteContent can throw.
  try {
    WriteContent(name, serialised);
  } catch (...) {
    std::free(bytes);
    throw;
  }
  std::free(bytes);
}

void PatternCache::WriteContent(const std::string& name, std::string_view content) const {
  if (!On()) return;
  std::string file(sizeof kCacheMark + content.size(), '\0');
  std::memcpy(file.data(), kCacheMark, sizeof kCacheMark);
  CopyMasked(file.data() + sizeof kCacheMark, content.data(), content.size());
  std::error_code error;
  if (!fs_->CreateFolders(folder_, error)) return;
  // Older files are removed only after the new one is in place, so a failed write leaves them as
  // they were.
  if (!fs_->WriteFileAtomically(folder_ + name, file, error)) return;
  if (auto search = fs_->OpenDirectory(folder_)) {
    // Names are collected first and removed after the listing, so the folder does not change while
    // it is being read.
    std::vector<std::string> stale;
    platform::DirEntry entry;
    while (search->Next(entry)) {
      // Prefixes that share a folder must not begin one another: a cache named "a-" would also
      // remove the files of "a-b-".
      if (!entry.is_directory && entry.name != name && entry.name.starts_with(prefix_) &&
          entry.name.ends_with(kCacheSuffix)) {
        stale.push_back(entry.name);
      }
    }
    for (const std::string& old : stale) fs_->RemoveFile(folder_ + old, error);
  }
}

}  // namespace tarvenor
