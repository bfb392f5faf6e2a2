/*
 * Hashes chosen sections of a PE file, and its import list, while the file streams past, then
 * looks the digests up in the compiled databases. Start resets everything for a file, Feed takes
 * its bytes in order and without gaps, Finish does the lookups, and Found is read before the next
 * Start. Feed collects the head until ParseHead can read the section table and choose the
 * sections; later bytes go through FeedSections. Clearing active_ ends the work early for a file
 * with nothing to find, which counts as success.
 */
#include "kernel/match/pe_hashes.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "codec/little_endian.h"
#include "kernel/executables/pe_reader.h"
#include "kernel/match/compiled_db.h"

namespace tarvenor {
namespace {

// Values of the optional header's magic field, for 32-bit and 64-bit images.
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::size_t kSectionHeaderSize = 40;

// The numbers are those of HashKind, which the loops below cast from; a value other than 0 or 1
// gives SHA-256.
DigestKind DigestOfKind(int kind) {
  return kind == 0 ? DigestKind::kMd5 : kind == 1 ? DigestKind::kSha1 : DigestKind::kSha256;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// KERNEL32.dll with CreateFileA and ordinal 5 gives "kernel32.createfilea,kernel32.ord5". A DLL
// without functions adds nothing.
std::string ImportHashText(const std::vector<executables::ImportedDll>& imports) {
  std::string text;
  for (const executables::ImportedDll& dll : imports) {
    std::string stem = Lower(dll.name);
    for (const char* ending : {".dll", ".ocx", ".sys"}) {
      // A name that is just ".dll" is kept whole, and one ending at most is removed: "a.sys.dll"
      // becomes "a.sys".
      if (stem.size() > 4 && stem.ends_with(ending)) {
        stem.resize(stem.size() - 4);
        break;
      }
    }
    for (const executables::ImportedFunction& function : dll.functions) {
      if (!text.empty()) text += ',';
      text += stem;
      text += '.';
      text += function.by_ordinal ? "ord" + std::to_string(function.ordinal) : Lower(function.name);
    }
  }
  return text;
}

// A section being hashed: its place in the file, the bytes hashed so far and a digest per kind
// that some record of its size uses (nullptr for the others).
struct PeHashScan::SectionDigest {
  std::uint64_t raw_offset = 0;
  std::uint64_t raw_size = 0;
  // Reaches raw_size only when the whole section has passed; Finish skips the section otherwise.
  std::uint64_t fed = 0;
  std::unique_ptr<Digester> digests[kHashKinds];
};

// Defined here because destroying sections_ needs the complete SectionDigest, which the header
// only declares.
PeHashScan::PeHashScan() = default;
PeHashScan::~PeHashScan() = default;

bool PeHashScan::Wanted(const std::vector<const CompiledDatabase*>& databases) {
  return std::any_of(databases.begin(), databases.end(), [](const CompiledDatabase* db) {
    return db->HasSectionHashes() || db->HasImportHashes();
  });
}

void PeHashScan::Start(const std::vector<const CompiledDatabase*>& databases,
                       bool skip_unwanted) {
  databases_ = databases;
  skip_unwanted_ = skip_unwanted;
  active_ = Wanted(databases);
  want_imports_ = std::any_of(databases.begin(), databases.end(),
                              [](const CompiledDatabase* db) { return db->HasImportHashes(); });
  head_done_ = false;
  keep_file_ = false;
  offset_ = 0;
  head_.clear();
  // Digest contexts move to spare_ before the sections are cleared, which would destroy them;
  // ParseHead takes them from there.
  for (SectionDigest& s : sections_) {
    for (auto& digest : s.digests) {
      if (digest) spare_.push_back(std::move(digest));
    }
  }
  sections_.clear();
  // Each database gets an empty list, so Found works even for a file that is no PE.
  found_.assign(databases.size(), {});
}

// Runs again from the first byte each time the head grows. It changes nothing while it returns
// kMore, so repeating it is harmless.
PeHashScan::HeadState PeHashScan::ParseHead() {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head_.data());
  const std::size_t have = head_.size();
  // The head rules the file out: with active_ cleared, later Feed calls and Finish return true at
  // once.
  auto give_up = [&] {
    head_done_ = true;
    active_ = false;
    head_.clear();
    return HeadState::kDone;
  };
  if (have >= 2 && (bytes[0] != 'M' || bytes[1] != 'Z')) return give_up();
  // The DOS header is 0x40 bytes long and holds the offset of the PE header in its last four.
  if (have < 0x40) return HeadState::kMore;
  const std::uint64_t pe_at = LoadLe32(bytes + 0x3c);
  // 26 bytes cover the 4-byte signature, the 20-byte file header and the 2-byte magic. pe_at is
  // 64-bit, so even 0xffffffff does not wrap here.
  if (pe_at + 26 > kMaxPeHeadBytes) return give_up();
  if (have < pe_at + 26) return HeadState::kMore;
  if (std::memcmp(bytes + pe_at, "PE\0\0", 4) != 0) return give_up();
  const std::size_t count = LoadLe16(bytes + pe_at + 6);
  const std::uint64_t optional_size = LoadLe16(bytes + pe_at + 20);
  if (count > executables::kMaxPeSections || optional_size < 2) return give_up();
  // With pe_at 128 and an optional header of 224 bytes the table starts at 376; five sections end
  // it at 576.
  const std::uint64_t table = pe_at + 24 + optional_size;
  const std::uint64_t table_end = table + kSectionHeaderSize * count;
  if (table_end > kMaxPeHeadBytes) return give_up();
  if (have < table_end) return HeadState::kMore;
  const std::uint16_t magic = LoadLe16(bytes + pe_at + 24);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return give_up();

  head_done_ = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* header = bytes + table + kSectionHeaderSize * i;
    SectionDigest section;
    section.raw_size = LoadLe32(header + 16);
    section.raw_offset = LoadLe32(header + 20);
    if (section.raw_size == 0) continue;
    // A section is kept only when a database has a record of its exact raw size for some digest
    // kind.
    bool any = false;
    for (int k = 0; k < kHashKinds; ++k) {
      const bool needed = std::any_of(databases_.begin(), databases_.end(), [&](auto* db) {
        return db->SectionSizeNeedsDigest(static_cast<HashKind>(k), section.raw_size);
      });
      if (!needed) continue;
      if (!spare_.empty()) {
        section.digests[k] = std::move(spare_.back());
        spare_.pop_back();
      } else {
        section.digests[k] = std::make_unique<Digester>();
      }
      if (!section.digests[k]->Start(DigestOfKind(k))) return HeadState::kFailed;
      any = true;
    }
    if (any) sections_.push_back(std::move(section));
  }
  // Only a 32-bit image is kept whole; otherwise the head is dropped once the sections have had
  // it.
  keep_file_ = want_imports_ && magic == kPe32Magic;
  if (!keep_file_) {
    // Only the sections are left to hash: the head goes through them once, then is let go.
    const std::string head = std::move(head_);
    head_.clear();
    if (!FeedSections(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), 0)) {
      return HeadState::kFailed;
    }
    // No section to hash and no imports to read: the rest of the file can be ignored.
    if (sections_.empty()) active_ = false;
    return HeadState::kDone;
  }
  return FeedSections(bytes, have, 0) ? HeadState::kDone : HeadState::kFailed;
}

// Hashes the part of each section that lies in this piece. For a piece of 500 bytes at 1000 and a
// section from 1200 to 2200, from is 1200 and to is 1500, so 300 bytes are hashed from data + 200.
// Sections may overlap, since each has its own digests.
bool PeHashScan::FeedSections(const std::uint8_t* data, std::size_t length, std::uint64_t at) {
  for (SectionDigest& s : sections_) {
    const std::uint64_t from = std::max(at, s.raw_offset);
    const std::uint64_t to = std::min(at + length, s.raw_offset + s.raw_size);
    if (from >= to) continue;
    for (auto& digest : s.digests) {
      if (digest && !digest->Update(data + (from - at), to - from)) return false;
    }
    s.fed += to - from;
  }
  return true;
}

bool PeHashScan::Feed(const void* data, std::size_t length) {
  if (!active_ || length == 0) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  offset_ += length;
  if (!head_done_) {
    // Most files are no PE: they are told by their first bytes, before anything is kept.
    if (head_.empty() && (bytes[0] != 'M' || (length > 1 && bytes[1] != 'Z'))) {
      active_ = false;
      return true;
    }
    // The subtraction cannot wrap: a head that fills up while still undecided ends the scan below.
    const std::size_t take = std::min(length, kMaxPeHeadBytes - head_.size());
    head_.append(reinterpret_cast<const char*>(bytes), take);
    const HeadState state = ParseHead();
    if (state == HeadState::kFailed) return false;
    if (state == HeadState::kMore) {
      if (head_.size() >= kMaxPeHeadBytes) {
        active_ = false;
        head_.clear();
      }
      return true;
    }
    // The head has gone through the sections; the rest of this piece follows it.
    if (!active_ || take == length) return true;
    bytes += take;
    length -= take;
  }
  // offset_ already counts the whole piece, so this is where the remaining bytes begin. If the
  // first piece has 100000 bytes, the head takes 65536 and 34464 remain, starting at 65536.
  const std::uint64_t at = offset_ - length;
  if (keep_file_) {
    // Beyond the limit only the import hash is given up; the sections are still hashed.
    if (head_.size() + length > kMaxImportFileBytes) {
      keep_file_ = false;
      head_.clear();
      head_.shrink_to_fit();
    } else {
      head_.append(reinterpret_cast<const char*>(bytes), length);
    }
  }
  return FeedSections(bytes, length, at);
}

// Needs the whole file in head_, since import names may lie anywhere in it.
void PeHashScan::FindImports() {
  const auto info = executables::ReadPe(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(head_.data()), head_.size()));
  if (!info || info->is_64_bit || info->imports.empty()) return;
  const std::string text = ImportHashText(info->imports);
  if (text.empty()) return;
  for (int k = 0; k < kHashKinds; ++k) {
    const auto kind = static_cast<HashKind>(k);
    std::uint8_t digest[kLargestDigestSize];
    bool taken = false;
    for (std::size_t p = 0; p < databases_.size(); ++p) {
      // The digest is computed once per kind, and only when a database has a record for a text of
      // this length.
      if (!databases_[p]->ImportSizeNeedsDigest(kind, text.size())) continue;
      if (!taken && !ComputeDigest(DigestOfKind(k), text.data(), text.size(), digest)) return;
      taken = true;
      const std::int64_t record = databases_[p]->FindImportHash(kind, digest, text.size(), skip_unwanted_);
      if (record >= 0) found_[p].push_back(record);
    }
  }
}

bool PeHashScan::Finish() {
  if (!active_) return true;
  active_ = false;
  for (SectionDigest& s : sections_) {
    if (s.fed != s.raw_size) continue;  // the file ended inside the section
    for (int k = 0; k < kHashKinds; ++k) {
      if (!s.digests[k]) continue;
      std::uint8_t digest[kLargestDigestSize];
      if (!s.digests[k]->Finish(digest)) return false;
      // Every database is asked, including those whose records did not call for this digest. A
      // negative result means no record.
      for (std::size_t p = 0; p < databases_.size(); ++p) {
        const std::int64_t record =
            databases_[p]->FindSectionHash(static_cast<HashKind>(k), digest, s.raw_size,
                                           skip_unwanted_);
        if (record >= 0) found_[p].push_back(record);
      }
    }
  }
  // The sizes agree only when every byte fed was kept, so the import table is not read from a
  // partial copy.
  if (keep_file_ && head_.size() == offset_) FindImports();
  // Gives back the memory of a large file; a buffer of ordinary head size stays for the next one.
  if (head_.capacity() > kMaxPeHeadBytes) {
    head_.clear();
    head_.shrink_to_fit();
  }
  return true;
}

}  // namespace tarvenor
