// The ".av" part of the signature index kept between runs: the parsed fingerprints, the
// prepared patterns and their compiled database in one cache file, named after the records
// they were made from, so that a later start with the same records parses and compiles
// nothing. The file is masked like every cache file (see PatternCache).

#include <hs/hs.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "codec/digest.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/signature_index.h"

namespace tarvenor {

namespace {

// After the cache file's own mark: this format's tag, the counts, a SHA-256 of the parsed part
// (the compiled database carries its own checksum), then the parsed part and the database.
constexpr char kParsedTag[8] = {'T', 'V', 'I', 'X', '0', '0', '0', '1'};
constexpr std::size_t kCounts = 5;  // fingerprints, sizes, patterns, pattern bytes, database
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kHead = sizeof kParsedTag + kCounts * 8 + kDigestBytes;
constexpr std::size_t kFingerprintBytes = 8 + 16 + 4;  // size, digest, record

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Get(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool Sha256(const void* data, std::size_t length, unsigned char* digest) {
  return ComputeDigest(DigestKind::kSha256, data, length, digest);
}

}  // namespace

std::string SignatureIndex::ParsedIndexKey(const SignatureTable& table) {
  Digester digester;
  if (!digester.Start(DigestKind::kSha256)) throw std::runtime_error("SHA-256 unavailable");
  const std::string header = std::string("av-index|") + hs_version() + "|stream|v1";
  digester.Update(header);
  const std::int32_t count = table.AvSignatureCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const std::int32_t kind = table.SigKind(index);
    const std::string_view signature = table.SignatureView(index);
    unsigned char head[5];
    std::memcpy(head, &kind, 4);
    head[4] = static_cast<unsigned char>(signature.size());
    digester.Update(head, sizeof head);
    digester.Update(signature);
  }
  return digester.FinishHex().value_or(std::string());
}

bool SignatureIndex::ReadParsedIndex(const std::string& name) {
  std::unique_ptr<platform::LargeBlock> block;
  std::size_t length = 0;
  if (!cache_.ReadContent(name, block, length) || length < kHead ||
      std::memcmp(block->Data(), kParsedTag, sizeof kParsedTag) != 0) {
    return false;
  }
  const char* const content = static_cast<const char*>(block->Data());
  const char* at = content + sizeof kParsedTag;
  std::uint64_t counts[kCounts];
  for (std::uint64_t& c : counts) {
    c = Get<std::uint64_t>(at);
    at += 8;
  }
  const unsigned char* recorded = reinterpret_cast<const unsigned char*>(at);
  const std::uint64_t fingerprints = counts[0], sizes = counts[1], patterns = counts[2],
                      pattern_bytes = counts[3], database_bytes = counts[4];
  // Every count is bounded by the file's length before any product is taken.
  const std::uint64_t room = length - kHead;
  if (fingerprints > room / kFingerprintBytes || sizes > room / 8 || patterns > room / 6 ||
      pattern_bytes > room || database_bytes > room) {
    return false;
  }
  const std::uint64_t parsed =
      fingerprints * kFingerprintBytes + sizes * 8 + patterns * 6 + pattern_bytes;
  if (parsed > room || database_bytes != room - parsed) return false;
  const char* body = content + kHead;
  unsigned char digest[kDigestBytes];
  if (!Sha256(body, parsed, digest) || std::memcmp(digest, recorded, kDigestBytes) != 0) {
    return false;
  }

  const char* p = body;
  fingerprints_.resize(fingerprints);
  for (FingerprintKey& key : fingerprints_) {
    key.size = Get<std::uint64_t>(p);
    std::memcpy(key.digest.data(), p + 8, key.digest.size());
    key.index = Get<std::int32_t>(p + 24);
    p += kFingerprintBytes;
  }
  sizes_.resize(sizes);
  if (sizes != 0) std::memcpy(sizes_.data(), p, sizes * 8);  // data() may be null when empty
  p += sizes * 8;
  pattern_ids_.resize(patterns);
  if (patterns != 0) std::memcpy(pattern_ids_.data(), p, patterns * 4);
  p += patterns * 4;
  const char* lengths = p;
  const char* bytes = p + patterns * 2;
  std::uint64_t used = 0;
  patterns_.reserve(patterns);
  for (std::uint64_t i = 0; i < patterns; ++i) {
    const auto size = Get<std::uint16_t>(lengths + 2 * i);
    if (size > pattern_bytes - used) return false;
    patterns_.emplace_back(bytes + used, size);
    used += size;
  }
  if (used != pattern_bytes || (patterns == 0) != (database_bytes == 0)) return false;
  if (database_bytes == 0) return true;
  // Laid out in a block of its own, as a compiled database's are: Vectorscan's own copy would
  // take zero-filled memory, paid for page by page.
  std::size_t size = 0;
  if (hs_serialized_database_size(bytes + used, database_bytes, &size) != HS_SUCCESS) return false;
  std::unique_ptr<platform::LargeBlock> memory = platform::LargeBlock::Allocate(size);
  if (!memory) return false;
  auto* database = static_cast<hs_database_t*>(memory->Data());
  if (hs_deserialize_database_at(bytes + used, database_bytes, database) != HS_SUCCESS) {
    return false;
  }
  database_ = database;
  database_memory_ = std::move(memory);
  return true;
}

void SignatureIndex::WriteParsedIndex(const std::string& name) const {
  char* serialised = nullptr;
  std::size_t serialised_length = 0;
  if (database_ != nullptr &&
      hs_serialize_database(database_, &serialised, &serialised_length) != HS_SUCCESS) {
    return;
  }
  const std::unique_ptr<char, void (*)(void*)> held(serialised, std::free);
  std::string body;
  std::uint64_t pattern_bytes = 0;
  for (const std::string& pattern : patterns_) pattern_bytes += pattern.size();
  body.reserve(fingerprints_.size() * kFingerprintBytes + sizes_.size() * 8 +
               patterns_.size() * 6 + pattern_bytes);
  for (const FingerprintKey& key : fingerprints_) {
    Put(body, key.size);
    body.append(reinterpret_cast<const char*>(key.digest.data()), key.digest.size());
    Put(body, key.index);
  }
  for (std::uint64_t size : sizes_) Put(body, size);
  for (unsigned id : pattern_ids_) Put(body, static_cast<std::uint32_t>(id));
  for (const std::string& pattern : patterns_) Put(body, static_cast<std::uint16_t>(pattern.size()));
  for (const std::string& pattern : patterns_) body += pattern;
  unsigned char digest[kDigestBytes];
  if (!Sha256(body.data(), body.size(), digest)) return;

  std::string content(kParsedTag, sizeof kParsedTag);
  for (std::uint64_t count : {std::uint64_t{fingerprints_.size()}, std::uint64_t{sizes_.size()},
                              std::uint64_t{patterns_.size()}, pattern_bytes,
                              std::uint64_t{serialised_length}}) {
    Put(content, count);
  }
  content.append(reinterpret_cast<const char*>(digest), kDigestBytes);
  content += body;
  content.append(serialised == nullptr ? "" : serialised, serialised_length);
  cache_.WriteContent(name, content);
}

}  // namespace tarvenor
