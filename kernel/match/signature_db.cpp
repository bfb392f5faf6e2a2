/*
 * Loads signature files into one in-memory table and answers lookups by record index. LoadDataBase
 * walks a folder tree, reading ".av" files as it meets them and setting compiled databases aside
 * to open after the walk. AppendSignature unpacks each ".av" record into an Entry and appends its
 * texts to pool_; entries hold offsets rather than pointers, so the pool may move as it grows.
 * Indexes run through entries_ first and then through the databases in compiled_, so appending
 * ".av" records shifts the compiled ones.
 */
#include "kernel/match/signature_db.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "codec/little_endian.h"
#include "kernel/match/compiled_db.h"
#include "platform/folder_walk.h"

namespace tarvenor {

namespace {

// The name's length byte and 51 bytes fill offsets 0 to 51, the kind takes 52 to 55, and the
// signature's length byte sits at 56; 56 + 1 + 255 gives the record's 312 bytes.
constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kKindOffset = 52;
constexpr std::size_t kSignatureOffset = 56;

// Records are read in batches to spare a system call per record; a batch that fails part-way
// still appends every whole record it delivered before the failure is raised.
constexpr std::size_t kRecordsPerRead = 64;

// VirName and AppendSignature both take the length from here, so a stored length byte of 200
// counts as 51 in either.
std::size_t NameLength(const std::uint8_t* record) {
  // A length byte above the capacity would run into SigKind and Signature: cut it.
  return std::min<std::size_t>(record[kNameOffset], kVirNameCapacity);
}

}  // namespace

std::string TSignatureRecord::VirName() const {
  return std::string(reinterpret_cast<const char*>(bytes + kNameOffset + 1), NameLength(bytes));
}

std::int32_t TSignatureRecord::SigKind() const {
  return static_cast<std::int32_t>(LoadLe32(bytes + kKindOffset));
}

std::string TSignatureRecord::Signature() const {
  return std::string(reinterpret_cast<const char*>(bytes + kSignatureOffset + 1),
                     bytes[kSignatureOffset]);
}

// Texts longer than their field are cut without an error: a 60-byte name keeps its first 51 bytes.
TSignatureRecord TSignatureRecord::Make(const std::string& vir_name, std::int32_t sig_kind,
                                        const std::string& signature) {
  // Zeroed first, so the bytes behind a short text are zero and equal arguments give equal
  // records.
  TSignatureRecord record{};
  const std::size_t name_length = std::min(vir_name.size(), kVirNameCapacity);
  record.bytes[kNameOffset] = static_cast<std::uint8_t>(name_length);
  std::memcpy(record.bytes + kNameOffset + 1, vir_name.data(), name_length);
  const auto kind = static_cast<std::uint32_t>(sig_kind);
  for (int i = 0; i < 4; ++i) {
    // Written byte by byte, lowest first, whatever the host's byte order: kind 1 is stored as 1,
    // 0, 0, 0, and -1 as four bytes of 255.
    record.bytes[kKindOffset + i] = static_cast<std::uint8_t>(kind >> (8 * i));
  }
  const std::size_t signature_length = std::min(signature.size(), kSignatureCapacity);
  record.bytes[kSignatureOffset] = static_cast<std::uint8_t>(signature_length);
  std::memcpy(record.bytes + kSignatureOffset + 1, signature.data(), signature_length);
  return record;
}

// The base class is initialised before path_, so the message is built while path still has its
// text; only then is it moved.
DatabaseLoadError::DatabaseLoadError(std::string path, const std::string& reason)
    : std::runtime_error(path + ": " + reason), path_(std::move(path)) {}

SignatureTable::SignatureTable() = default;
SignatureTable::~SignatureTable() = default;

// A SignatureIndex built from this table keeps bare pointers to the compiled databases, so it has
// to be cleared or built again before its next scan.
void SignatureTable::Clear() {
  entries_.clear();
  pool_.clear();
  compiled_.clear();
  refused_.clear();
}

void SignatureTable::LoadDataBase(platform::FileSystem& fs, const std::string& folder) {
  LoadSignatureFolder(fs, folder);
}

void SignatureTable::LoadSignatureFolder(platform::FileSystem& fs, const std::string& folder) {
  // A folder that cannot be searched is passed over; the walk's searches end on every way out.
  std::vector<std::string> compiled;
  // Holds the first ".av" failure while the walk goes on to collect compiled databases; ".av"
  // files met after it are not read.
  std::exception_ptr failure;
  {
    platform::FolderWalk walk(fs, folder);
    while (walk.Next()) {
      const std::string path = walk.Path();
      const std::string extension = AsciiLower(ExtensionOf(path));
      if (extension == ".av" && !failure) {
        try {
          LoadSignatureFile(fs, path);
        } catch (const DatabaseLoadError&) {
          failure = std::current_exception();
        }
      } else if (extension == kCompiledDbExtension) {
        compiled.push_back(path);
      }
    }
  }
  for (const std::string& path : compiled) {
    // Either failure caught here costs only this database: the reason is noted and the next path
    // is tried.
    try {
      AppendCompiled(CompiledDatabase::Open(fs, path, compiled_cache_folder_));
    } catch (const CompiledDbError& error) {
      refused_.push_back(error.what());
    } catch (const std::bad_alloc&) {
      refused_.push_back(path + ": out of memory");
    }
  }
  // Raised last, so the caller gets the exception with the compiled databases already in the
  // table.
  if (failure) std::rethrow_exception(failure);
}

void SignatureTable::AppendCompiled(std::shared_ptr<const CompiledDatabase> database) {
  compiled_.push_back(std::move(database));
}

void SignatureTable::LoadSignatureFile(platform::FileSystem& fs, const std::string& path) {
  std::error_code error;
  const auto file = fs.OpenShared(path, error);
  if (!file) throw DatabaseLoadError(path, error.message());
  // A trailing piece shorter than a record is no record.
  const std::int64_t records = file->Size() / static_cast<std::int64_t>(kSignatureRecordSize);
  // Room for every record at once: growing the table as it fills would copy it several times,
  // each copy into fresh pages. The texts' room is an upper bound; pages it leaves untouched
  // are never given memory.
  entries_.reserve(entries_.size() + static_cast<std::size_t>(records));
  pool_.reserve(pool_.size() +
                static_cast<std::size_t>(records) * (kVirNameCapacity + kSignatureCapacity));
  std::vector<TSignatureRecord> batch(kRecordsPerRead);
  std::int64_t done = 0;
  while (done < records) {
    // 150 records, for example, are read as 64, 64 and 22.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(records - done, kRecordsPerRead));
    const std::int64_t got = file->Read(batch.data(), wanted * kSignatureRecordSize);
    // A negative result must not reach the unsigned division, so it counts as no records. A read
    // of 1000 bytes gives 3 whole records; the 64 bytes left over are dropped, and the shortfall
    // raises the error below.
    const std::size_t whole = got > 0 ? static_cast<std::size_t>(got) / kSignatureRecordSize : 0;
    for (std::size_t i = 0; i < whole; ++i) AppendSignature(batch[i]);
    done += static_cast<std::int64_t>(whole);
    if (whole < wanted) {
      throw DatabaseLoadError(path, got < 0 ? "read error" : "the file ended before its size");
    }
  }
}

void SignatureTable::AppendSignature(const TSignatureRecord& record) {
  const std::uint8_t* bytes = record.bytes;
  Entry entry{};
  // Taken before the appends, since it marks where the name will start. With 100 bytes in the
  // pool, a 10-byte name and a 35-byte signature, the offset is 100, the signature starts at 110
  // and the next record at 145.
  entry.offset = pool_.size();
  entry.sig_kind = record.SigKind();
  entry.name_length = static_cast<std::uint8_t>(NameLength(bytes));
  entry.signature_length = bytes[kSignatureOffset];
  // std::vector and std::string grow geometrically, so appending stays amortised constant.
  pool_.append(reinterpret_cast<const char*>(bytes + kNameOffset + 1), entry.name_length);
  pool_.append(reinterpret_cast<const char*>(bytes + kSignatureOffset + 1), entry.signature_length);
  // Added last: if an append to the pool throws, no entry refers to half-stored texts.
  entries_.push_back(entry);
}

bool SignatureTable::CompiledChanged() const {
  for (const auto& database : compiled_) {
    if (database->Changed()) return true;
  }
  return false;
}

bool SignatureTable::ReopenChangedCompiled(platform::FileSystem& fs) {
  bool changed = false;
  for (auto it = compiled_.begin(); it != compiled_.end();) {
    if (!(*it)->Changed()) {
      ++it;
      continue;
    }
    changed = true;
    const std::string path = (*it)->Path();
    // When Open throws, the assignment has not happened and the slot still holds the old database,
    // which erase then removes. That lowers the index of every record in the databases behind it.
    try {
      *it = CompiledDatabase::Open(fs, path, compiled_cache_folder_);
      ++it;
    } catch (const CompiledDbError& error) {
      refused_.push_back(error.what());
      it = compiled_.erase(it);
    } catch (const std::bad_alloc&) {
      refused_.push_back(path + ": out of memory");
      it = compiled_.erase(it);
    }
  }
  return changed;
}

std::int32_t SignatureTable::SignatureCount() const {
  std::size_t total = entries_.size();
  for (const auto& database : compiled_) total += database->RecordCount();
  return static_cast<std::int32_t>(
      std::min<std::size_t>(total, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t SignatureTable::AvSignatureCount() const {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(entries_.size(), std::numeric_limits<std::int32_t>::max()));
}

// An index past the ".av" records is reduced by each database's count until it falls inside one.
// With 100 ".av" records and databases of 50 and 70, index 160 becomes 60, then 10 in the second
// database. An index past the end gives an empty view.
std::string_view SignatureTable::VirNameView(std::size_t index) const {
  if (index >= entries_.size()) {
    index -= entries_.size();
    for (const auto& database : compiled_) {
      if (index < database->RecordCount()) {
        return database->Name(static_cast<std::uint32_t>(index));
      }
      index -= database->RecordCount();
    }
    return {};
  }
  const Entry& entry = entries_[index];
  return std::string_view(pool_).substr(entry.offset, entry.name_length);
}

std::string_view SignatureTable::SignatureView(std::size_t index) const {
  if (index >= entries_.size()) return {};
  const Entry& entry = entries_[index];
  return std::string_view(pool_).substr(entry.offset + entry.name_length, entry.signature_length);
}

std::string SignatureTable::VirName(std::size_t index) const {
  return std::string(VirNameView(index));
}

// An index at or past the end of the ".av" records gets the compiled kind without a check against
// the total count.
std::int32_t SignatureTable::SigKind(std::size_t index) const {
  return index < entries_.size() ? entries_[index].sig_kind : kSigKindCompiled;
}

std::string SignatureTable::Signature(std::size_t index) const {
  return std::string(SignatureView(index));
}

std::string ExtensionOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  const std::size_t slash = path.rfind('/');
  // A dot in a folder's name does not count: "db.d/readme" has no extension, while "x.av.bak" has
  // ".bak" and "db/.av" has ".av".
  if (slash != std::string::npos && slash > dot) return std::string();
  return path.substr(dot);
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    // Compared by hand rather than with tolower, so the result does not depend on the locale and
    // bytes above 127 stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace tarvenor
