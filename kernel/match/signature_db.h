#pragma once
// The signature database: ".av" files of fixed 312-byte records, loaded into one table.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarvenor {

inline constexpr std::size_t kSignatureRecordSize = 312;
inline constexpr std::size_t kVirNameCapacity = 51;
inline constexpr std::size_t kSignatureCapacity = 255;

// The SigKind values that match; they are stored in ".av" files and seen by plug-ins as they
// are. A record of any other kind is loaded and counted but never matches a file.
// Signature is the file fingerprint text: 32 hex digits of the MD5 digest, ":", the size.
inline constexpr std::int32_t kSigKindFingerprint = 0;
// Signature is a byte pattern written in hex digits, searched with kSearchHex.
inline constexpr std::int32_t kSigKindHexPattern = 1;

// One record exactly as stored: length byte + 51 name bytes, 32-bit little-endian SigKind,
// length byte + 255 signature bytes.
struct TSignatureRecord {
  std::uint8_t bytes[kSignatureRecordSize];

  // The malware name (code page 1251); a length byte above 51 is cut to 51.
  std::string VirName() const;
  std::int32_t SigKind() const;
  // The signature text; the length byte counts at most the 255 bytes that follow it.
  std::string Signature() const;

  static TSignatureRecord Make(const std::string& vir_name, std::int32_t sig_kind,
                               const std::string& signature);
};
static_assert(sizeof(TSignatureRecord) == kSignatureRecordSize);

// The kind the table gives a record of a compiled database (".avc"): such records are found
// through the signature index only, never by a walk over the table.
inline constexpr std::int32_t kSigKindCompiled = -1;

class CompiledDatabase;

// Raised by LoadDataBase when a ".av" file cannot be opened or read.
class DatabaseLoadError : public std::runtime_error {
 public:
  DatabaseLoadError(std::string path, const std::string& reason);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The in-memory table of loaded records: every ".av" record in load order, then every record
// of the compiled databases (".avc") in load order.
class SignatureTable {
 public:
  SignatureTable();
  ~SignatureTable();

  // Appends every record of every ".av" file (extension compared in ASCII lower case) in the
  // folder's whole tree, walked as FolderWalk walks (depth first in directory order, symbolic
  // links passed over, other mounts not entered). folder ends with "/". A folder that cannot
  // be searched is passed over; a file that cannot be opened or read (a FIFO or device named
  // ".av" included) throws DatabaseLoadError, keeping the records appended before it.
  // The ".avc" files of the same walk are opened after it, in walk order, and their records
  // follow all ".av" records (also those of folders loaded later); one that is refused is
  // passed over and its reason added to RefusedDatabases(). They are opened even when an
  // ".av" file failed.
  void LoadDataBase(platform::FileSystem& fs, const std::string& folder);
  // Takes every record and compiled database out, and forgets the refused ones (the cache
  // folder stays): LoadDataBase then loads a set afresh.
  void Clear();
  void AppendSignature(const TSignatureRecord& record);
  // Appends a compiled database's records after those already there.
  void AppendCompiled(std::shared_ptr<const CompiledDatabase> database);
  // Where compiled databases keep patterns recompiled for this Vectorscan (see PatternCache);
  // empty: not kept.
  void SetCompiledCacheFolder(std::string folder) { compiled_cache_folder_ = std::move(folder); }

  // Every ".av" and compiled record (at most INT32_MAX).
  std::int32_t SignatureCount() const;
  // The ".av" records: indexes 0 to AvSignatureCount() - 1.
  std::int32_t AvSignatureCount() const;
  // The compiled databases in table order; the first record of each follows the records of
  // the ones before it.
  const std::vector<std::shared_ptr<const CompiledDatabase>>& Compiled() const { return compiled_; }
  // True once a compiled database was rewritten or truncated in place since it was loaded:
  // an outcome that used it may be garbage. One fstat per compiled database.
  bool CompiledChanged() const;
  // Opens each changed compiled database again in its place; one now refused is dropped and
  // its reason added to RefusedDatabases(). True when any had changed.
  bool ReopenChangedCompiled(platform::FileSystem& fs);
  // "PATH: reason" of every ".avc" file refused by LoadDataBase, in load order.
  const std::vector<std::string>& RefusedDatabases() const { return refused_; }
  // The fields of record index (0 <= index < SignatureCount), as stored; a compiled record
  // has kind kSigKindCompiled and an empty signature.
  std::string VirName(std::size_t index) const;
  std::int32_t SigKind(std::size_t index) const;
  std::string Signature(std::size_t index) const;
  // The same texts without a copy; valid until the next append.
  std::string_view VirNameView(std::size_t index) const;
  std::string_view SignatureView(std::size_t index) const;

 private:
  void LoadSignatureFolder(platform::FileSystem& fs, const std::string& folder);
  void LoadSignatureFile(platform::FileSystem& fs, const std::string& path);

  // Records are held compactly (the texts' bytes only, not the 312-byte image); the table
  // grows geometrically, so loading stays linear in the number of records.
  struct Entry {
    std::uint64_t offset;  // of the name in pool_; the signature follows it
    std::int32_t sig_kind;
    std::uint8_t name_length;
    std::uint8_t signature_length;
  };
  std::vector<Entry> entries_;
  std::string pool_;
  std::vector<std::shared_ptr<const CompiledDatabase>> compiled_;
  std::vector<std::string> refused_;
  std::string compiled_cache_folder_;
};

// The extension of a path: from the last "." after the last "/" to the end, dot included;
// empty when there is none.
std::string ExtensionOf(const std::string& path);
// ASCII lower case: only the letters A to Z change.
std::string AsciiLower(std::string text);

}  // namespace tarvenor
