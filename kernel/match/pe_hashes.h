#pragma once
// PE section hashes and the PE import hash of a file, taken while its bytes pass once (in the
// examination's blocks, or a container member's pieces), for the compiled databases that hold
// such records.
//
// The first bytes are kept until the section table has passed; from then on only the sections
// whose raw size some record names are hashed, each once per digest kind that some record of
// that size uses, as their bytes go by. So a file none of whose section sizes is named costs
// the head and a few binary searches. The import hash needs the import table, whose names may
// lie anywhere in the file: only when some database holds import hashes are the bytes of a
// PE32 file kept (up to kMaxImportFileBytes) to read it at the end. Import hashes are taken
// for PE32 files only, as the peer scanner takes them.
//
// Threads: one examination on one thread at a time (it lives in the examination's context).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/digest.h"
#include "kernel/executables/executable_info.h"
#include "kernel/match/signature_set.h"

namespace tarvenor {

class CompiledDatabase;

// The most bytes kept of a file to find its section table; a file whose section table ends
// later is not looked at.
inline constexpr std::size_t kMaxPeHeadBytes = 64 * 1024;
// The most bytes of a PE32 file kept for its import hash.
inline constexpr std::size_t kMaxImportFileBytes = 64 * 1024 * 1024;

// The import-hash text of a PE file's import table, in table order: per function
// "dll.function" with the DLL's name lower-cased and without a ".dll", ".ocx" or ".sys" ending
// and the function's name lower-cased ("ordN" for one imported by ordinal N), joined by ",".
// The import hash is its MD5 (or SHA-1, SHA-256); the .imp line's size field is its length.
std::string ImportHashText(const std::vector<executables::ImportedDll>& imports);

class PeHashScan {
 public:
  PeHashScan();
  ~PeHashScan();
  PeHashScan(const PeHashScan&) = delete;
  PeHashScan& operator=(const PeHashScan&) = delete;

  // True when some database holds section or import hashes, so a scan is worth starting.
  static bool Wanted(const std::vector<const CompiledDatabase*>& databases);
  // Begins a new file, checked against databases (which outlive the scan); with
  // skip_unwanted, records of potentially unwanted programs are passed over.
  void Start(const std::vector<const CompiledDatabase*>& databases, bool skip_unwanted);
  // The file's next bytes. False when a digest fails (the file is then not examined).
  bool Feed(const void* data, std::size_t length);
  // Takes the digests and looks them up: found(part) lists, per database in the order given
  // to Start, every record whose section or import hash the file has. False when a digest
  // fails.
  bool Finish();
  const std::vector<std::int64_t>& Found(std::size_t part) const { return found_[part]; }

 private:
  struct SectionDigest;
  // kMore: the section table has not passed yet; kDone: the head was read (or found to be no
  // PE head) and fed through the sections; kFailed: a digest failed.
  enum class HeadState { kMore, kDone, kFailed };
  HeadState ParseHead();
  bool FeedSections(const std::uint8_t* data, std::size_t length, std::uint64_t at);
  void FindImports();

  std::vector<const CompiledDatabase*> databases_;
  bool active_ = false;
  bool skip_unwanted_ = false;
  bool head_done_ = false;
  bool want_imports_ = false;
  bool keep_file_ = false;
  std::uint64_t offset_ = 0;
  std::string head_;  // the first bytes; the whole file while keep_file_
  std::vector<SectionDigest> sections_;
  std::vector<std::unique_ptr<Digester>> spare_;  // digest contexts kept for the next file
  std::vector<std::vector<std::int64_t>> found_;
};

}  // namespace tarvenor
