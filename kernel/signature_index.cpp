#include "kernel/signature_index.h"

#include <hs/hs.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include "kernel/hex_digits.h"
#include "kernel/scan_stream.h"
#include "kernel/signature_db.h"
#include "kernel/vectorscan_steps.h"

namespace tarvenor {

namespace {

// What a scan gathers through Vectorscan's callback: the first occurrence (its end offset) of
// every pattern found, by compile id. Compile ids follow record order, so the lowest id found
// is the lowest record.
struct MatchState {
  unsigned best = UINT_MAX;
  std::vector<std::uint64_t>* seen;  // one bit per compile id
  std::vector<std::pair<unsigned, unsigned long long>>* hits;
};

int OnMatch(unsigned int id, unsigned long long /*from*/, unsigned long long to,
            unsigned int /*flags*/, void* context) {
  auto* state = static_cast<MatchState*>(context);
  std::uint64_t& word = (*state->seen)[id >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (id & 63);
  if ((word & bit) != 0) return 0;  // a later occurrence of a one-byte pattern
  word |= bit;
  state->hits->emplace_back(id, to);
  if (id < state->best) state->best = id;
  return 0;
}

// After a read that came up short at byte `delivered` (a read error, or a file that shrank),
// the end of the last 8 KiB window that FindInFile would have read whole for a pattern of
// `length` bytes: its windows start every 8192 - length bytes, and a search whose window
// comes up short finds nothing. An occurrence counts only when it ends by then, so the
// outcome stays that of searching each pattern on its own.
std::uint64_t LastWholeWindowEnd(std::uint64_t delivered, std::uint64_t length) {
  if (delivered < kSearchWindow) return 0;
  const std::uint64_t step = kSearchWindow - length;
  return (delivered - kSearchWindow) / step * step + kSearchWindow;
}

const VectorscanSteps kLibrarySteps;

}  // namespace

bool SignatureIndex::KeyLess(const FingerprintKey& a, const FingerprintKey& b) {
  if (a.size != b.size) return a.size < b.size;
  const int order = std::memcmp(a.digest.data(), b.digest.data(), a.digest.size());
  if (order != 0) return order < 0;
  return a.index < b.index;
}

std::optional<std::string> PrepareHexPattern(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string bytes;
  int high = -1;
  for (char c : text) {
    const int value = HexDigitValue(c);
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>((high << 4) | value));
      high = -1;
    }
  }
  // A digit left in `high` is the odd last one, which the search drops.
  if (bytes.empty() || bytes.size() > kMaxPatternBytes) return std::nullopt;
  return bytes;
}

std::optional<ParsedFingerprint> ParseFingerprint(std::string_view text) {
  constexpr std::size_t kHexDigits = 32;
  if (text.size() < kHexDigits + 2 || text[kHexDigits] != ':') return std::nullopt;
  ParsedFingerprint parsed{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    parsed.digest[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  const std::string_view digits = text.substr(kHexDigits + 1);
  // A file's size is written without leading zeros, and fits a signed 64-bit number.
  if (digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  parsed.size = size;
  return parsed;
}

hs_database* CompileByteStrings(const std::vector<std::string>& bytes,
                                const std::vector<unsigned>& ids, unsigned mode) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<std::string> expressions;
  expressions.reserve(bytes.size());
  for (const std::string& pattern : bytes) {
    std::string expression;
    expression.reserve(pattern.size() * 4);
    for (char c : pattern) {
      const auto byte = static_cast<unsigned char>(c);
      expression += "\\x";
      expression.push_back(kDigits[byte >> 4]);
      expression.push_back(kDigits[byte & 0x0F]);
    }
    expressions.push_back(std::move(expression));
  }
  std::vector<const char*> pointers;
  pointers.reserve(expressions.size());
  for (const std::string& expression : expressions) pointers.push_back(expression.c_str());
  // Each pattern needs reporting once per file: later matches of it cannot change the winner.
  // Not for one-byte patterns: Vectorscan 5.4 then misses an occurrence that follows a
  // thousand or so bytes without one (its own differential test shows it), so those are
  // reported at every occurrence instead.
  std::vector<unsigned> flags;
  flags.reserve(bytes.size());
  for (const std::string& pattern : bytes) {
    flags.push_back(pattern.size() == 1 ? 0u : unsigned{HS_FLAG_SINGLEMATCH});
  }

  hs_database_t* database = nullptr;
  hs_compile_error_t* error = nullptr;
  const hs_error_t result =
      hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(pointers.size()), mode, nullptr, &database, &error);
  if (result != HS_SUCCESS) {
    std::string message = error != nullptr && error->message != nullptr
                              ? error->message
                              : "Vectorscan compile error " + std::to_string(result);
    hs_free_compile_error(error);
    throw std::runtime_error(message);
  }
  return database;
}

// One examination's working set: Vectorscan scratch and stream, the digest context and the
// read buffer. Kept in a pool so that files after the first allocate nothing.
struct SignatureIndex::Context {
  hs_scratch_t* scratch = nullptr;
  hs_stream_t* stream = nullptr;
  EVP_MD_CTX* digest = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::vector<std::uint64_t> seen;
  std::vector<std::pair<unsigned, unsigned long long>> hits;

  MatchState Start() {
    MatchState state;
    state.seen = &seen;
    state.hits = &hits;
    return state;
  }
  // Clears what the last scan gathered, touching only the bits it set.
  void Finish() {
    for (const auto& hit : hits) seen[hit.first >> 6] = 0;
    hits.clear();
  }

  ~Context() {
    if (stream != nullptr) hs_close_stream(stream, scratch, nullptr, nullptr);
    if (scratch != nullptr) hs_free_scratch(scratch);
    if (digest != nullptr) EVP_MD_CTX_free(digest);
  }
};

// A pooled context held for one examination. It goes back to the pool however the
// examination ends, unless Spoil() was called (a failed scan may leave the stream unusable) or
// an exception is passing through (the stream may be part-way through a file); then it is
// freed, and its scratch and stream given back to Vectorscan.
class SignatureIndex::ContextLease {
 public:
  explicit ContextLease(const SignatureIndex& index)
      : index_(index), context_(index.AcquireContext()), exceptions_(std::uncaught_exceptions()) {}
  ~ContextLease() {
    if (context_ == nullptr || std::uncaught_exceptions() != exceptions_) return;
    try {
      index_.ReleaseContext(std::move(context_));
    } catch (...) {
      // Not pooled for want of memory: the context has been freed instead.
    }
  }
  ContextLease(const ContextLease&) = delete;
  ContextLease& operator=(const ContextLease&) = delete;

  // False when no context could be set up.
  explicit operator bool() const { return context_ != nullptr; }
  Context* operator->() const { return context_.get(); }
  void Spoil() { context_.reset(); }

 private:
  const SignatureIndex& index_;
  std::unique_ptr<Context> context_;
  int exceptions_;
};

SignatureIndex::SignatureIndex() : steps_(&kLibrarySteps) {}

void SignatureIndex::SetVectorscanSteps(const VectorscanSteps* steps) {
  steps_ = steps != nullptr ? steps : &kLibrarySteps;
}

SignatureIndex::~SignatureIndex() { Clear(); }

void SignatureIndex::Clear() {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.clear();
  }
  if (database_ != nullptr) hs_free_database(database_);
  database_ = nullptr;
  fingerprints_.clear();
  sizes_.clear();
  patterns_.clear();
  pattern_ids_.clear();
  ready_ = true;
  last_error_.clear();
  stats_ = Stats{};
}

void SignatureIndex::Build(const SignatureTable& table) {
  Clear();
  const std::int32_t count = table.SignatureCount();
  std::size_t fingerprint_records = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    fingerprint_records +=
        table.SigKind(static_cast<std::size_t>(i)) == kSigKindFingerprint ? 1 : 0;
  }
  fingerprints_.reserve(fingerprint_records);              // one allocation, no doubling
  std::unordered_map<std::string, unsigned> first_record;  // prepared pattern -> lowest index
  for (std::int32_t i = 0; i < count; ++i) {
    switch (table.SigKind(static_cast<std::size_t>(i))) {
      case kSigKindFingerprint:
        if (auto parsed = ParseFingerprint(table.SignatureView(static_cast<std::size_t>(i)))) {
          fingerprints_.push_back(FingerprintKey{parsed->size, parsed->digest, i});
        }
        break;
      case kSigKindHexPattern:
        if (auto bytes = PrepareHexPattern(table.SignatureView(static_cast<std::size_t>(i)))) {
          // Indexes rise, so the first record to bring a pattern is its lowest.
          first_record.try_emplace(std::move(*bytes), static_cast<unsigned>(i));
        }
        break;
      default:
        break;  // never matches
    }
  }

  std::sort(fingerprints_.begin(), fingerprints_.end(), KeyLess);
  // Equal keys sort by index, so the first of each run is the lowest record.
  fingerprints_.erase(std::unique(fingerprints_.begin(), fingerprints_.end(),
                                  [](const FingerprintKey& a, const FingerprintKey& b) {
                                    return a.size == b.size && a.digest == b.digest;
                                  }),
                      fingerprints_.end());
  fingerprints_.shrink_to_fit();
  for (const FingerprintKey& key : fingerprints_) {
    if (sizes_.empty() || sizes_.back() != key.size) sizes_.push_back(key.size);
  }
  stats_.fingerprint_keys = fingerprints_.size();
  stats_.fingerprint_sizes = sizes_.size();

  std::vector<std::pair<unsigned, std::string>> by_index;
  by_index.reserve(first_record.size());
  for (auto& [bytes, index] : first_record) by_index.emplace_back(index, bytes);
  first_record.clear();
  std::sort(by_index.begin(), by_index.end());
  patterns_.reserve(by_index.size());
  pattern_ids_.reserve(by_index.size());
  for (auto& [index, bytes] : by_index) {
    pattern_ids_.push_back(index);
    patterns_.push_back(std::move(bytes));
  }
  by_index.clear();
  stats_.pattern_keys = patterns_.size();
  if (patterns_.empty()) return;

  const auto started = std::chrono::steady_clock::now();
  try {
    LoadOrCompile();
  } catch (const std::exception& error) {
    ready_ = false;
    last_error_ = error.what();
    return;
  }
  stats_.compile_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  hs_database_size(database_, &stats_.database_bytes);
}

void SignatureIndex::SetCacheFolder(platform::FileSystem& fs, const std::string& folder) {
  cache_ = PatternCache(fs, folder);
}

void SignatureIndex::LoadOrCompile() {
  std::string name;
  if (cache_.On()) {
    name = PatternCache::FileName(patterns_);
    database_ = cache_.Read(name);
    if (database_ != nullptr) {
      stats_.from_cache = true;
      return;
    }
  }
  std::vector<unsigned> compile_ids(patterns_.size());
  for (std::size_t i = 0; i < compile_ids.size(); ++i) compile_ids[i] = static_cast<unsigned>(i);
  database_ = CompileByteStrings(patterns_, compile_ids, HS_MODE_STREAM);
  if (cache_.On()) cache_.Write(name, database_);
}

bool SignatureIndex::SizeNeedsDigest(std::uint64_t size) const {
  return std::binary_search(sizes_.begin(), sizes_.end(), size);
}

std::int32_t SignatureIndex::FindFingerprint(const Md5Digest& digest, std::uint64_t size) const {
  const FingerprintKey probe{size, digest, INT32_MIN};
  const auto it = std::lower_bound(fingerprints_.begin(), fingerprints_.end(), probe, KeyLess);
  if (it == fingerprints_.end() || it->size != size || it->digest != digest) return -1;
  return it->index;
}

std::unique_ptr<SignatureIndex::Context> SignatureIndex::AcquireContext() const {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (!pool_.empty()) {
      std::unique_ptr<Context> context = std::move(pool_.back());
      pool_.pop_back();
      return context;
    }
  }
  try {
    auto context = std::make_unique<Context>();
    context->buffer.reset(new std::uint8_t[kExamineBlock]);
    context->seen.assign((patterns_.size() + 63) / 64, 0);
    context->digest = EVP_MD_CTX_new();
    if (context->digest == nullptr) return nullptr;
    if (database_ != nullptr &&
        (steps_->alloc_scratch(database_, &context->scratch) != HS_SUCCESS ||
         steps_->open_stream(database_, 0, &context->stream) != HS_SUCCESS)) {
      return nullptr;
    }
    return context;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void SignatureIndex::ReleaseContext(std::unique_ptr<Context> context) const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pool_.push_back(std::move(context));
}

std::int32_t SignatureIndex::FirstMatch(platform::ReadableFile& file) const {
  const std::int64_t size = std::max<std::int64_t>(file.Size(), 0);
  const bool need_digest = SizeNeedsDigest(static_cast<std::uint64_t>(size));
  const bool scanning = database_ != nullptr && size > 0;
  if (!need_digest && !scanning) return -1;

  // A failure of Vectorscan or of the digest leaves the file unexamined: it is answered as
  // such, never as clean, and the job goes on with its next file.
  ContextLease context(*this);
  if (!context) return kExaminationFailed;
  if (need_digest && EVP_DigestInit_ex(context->digest, EVP_md5(), nullptr) != 1) {
    return kExaminationFailed;
  }
  MatchState state = context->Start();
  std::int64_t total = 0;
  while (total < size) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(kExamineBlock, size - total));
    const std::int64_t got = file.Read(context->buffer.get(), wanted);
    if (got <= 0) break;  // the end came early, or a read error
    const auto length = static_cast<std::size_t>(got);
    if (need_digest) EVP_DigestUpdate(context->digest, context->buffer.get(), length);
    if (scanning) {
      const hs_error_t result =
          steps_->scan_stream(context->stream, reinterpret_cast<const char*>(context->buffer.get()),
                              static_cast<unsigned>(length), 0, context->scratch, OnMatch, &state);
      if (result != HS_SUCCESS) {
        context.Spoil();
        return kExaminationFailed;
      }
    }
    total += got;
  }
  if (scanning) {
    // Reports any match that waits for the end of the data, and readies the stream for the
    // next file.
    hs_reset_stream(context->stream, 0, context->scratch, OnMatch, &state);
  }

  unsigned best = state.best;
  if (total < size && best != UINT_MAX) {
    best = UINT_MAX;
    for (const auto& [id, end] : context->hits) {
      if (id < best &&
          end <= LastWholeWindowEnd(static_cast<std::uint64_t>(total), patterns_[id].size())) {
        best = id;
      }
    }
  }
  context->Finish();
  std::int32_t record = best == UINT_MAX ? -1 : static_cast<std::int32_t>(pattern_ids_[best]);

  if (need_digest) {
    // The digest covers the bytes read, as the fingerprint step's does.
    Md5Digest digest{};
    unsigned int digest_length = 0;
    const bool done = EVP_DigestFinal_ex(context->digest, digest.data(), &digest_length) == 1;
    if (!done || digest_length != digest.size()) return kExaminationFailed;
    const std::int32_t fingerprint = FindFingerprint(digest, static_cast<std::uint64_t>(size));
    if (fingerprint >= 0 && (record < 0 || fingerprint < record)) record = fingerprint;
  }
  return record;
}

std::int32_t SignatureIndex::FirstPatternMatch(const void* data, std::size_t length) const {
  if (database_ == nullptr || length == 0) return -1;
  ContextLease context(*this);
  if (!context) throw std::runtime_error("Vectorscan scan could not be set up");
  MatchState state = context->Start();
  const char* bytes = static_cast<const char*>(data);
  hs_error_t result = HS_SUCCESS;
  // Vectorscan takes less than 4 GiB per call.
  while (length > 0 && result == HS_SUCCESS) {
    const std::size_t piece = std::min<std::size_t>(length, std::size_t{1} << 30);
    result = steps_->scan_stream(context->stream, bytes, static_cast<unsigned>(piece), 0,
                                 context->scratch, OnMatch, &state);
    bytes += piece;
    length -= piece;
  }
  // Reset even after an error, so the stream is ready for the next call.
  hs_reset_stream(context->stream, 0, context->scratch, OnMatch, &state);
  context->Finish();
  if (result != HS_SUCCESS) {
    throw std::runtime_error("Vectorscan scan error " + std::to_string(result));
  }
  return state.best == UINT_MAX ? -1 : static_cast<std::int32_t>(pattern_ids_[state.best]);
}

struct SignatureIndex::MemberScan::State {
  explicit State(const SignatureIndex& index) : lease(index) {}
  ContextLease lease;
  MatchState match;
  bool digest = false;
  bool ok = true;
  std::uint64_t total = 0;
};

SignatureIndex::MemberScan::MemberScan(const SignatureIndex& index)
    : index_(index), state_(std::make_unique<State>(index)) {
  if (!state_->lease) {
    state_->ok = false;
    return;
  }
  state_->match = state_->lease->Start();
  // The size is known only at the end, so the digest is taken whenever any fingerprint exists.
  state_->digest = !index_.sizes_.empty();
  if (state_->digest && EVP_DigestInit_ex(state_->lease->digest, EVP_md5(), nullptr) != 1) {
    state_->ok = false;
  }
}

SignatureIndex::MemberScan::~MemberScan() {
  if (state_->lease && state_->ok && index_.database_ != nullptr) {
    hs_reset_stream(state_->lease->stream, 0, state_->lease->scratch, nullptr, nullptr);
    state_->lease->Finish();
  }
}

bool SignatureIndex::MemberScan::Feed(const void* data, std::size_t length) {
  if (!state_->ok) return false;
  if (length == 0) return true;
  if (state_->digest) EVP_DigestUpdate(state_->lease->digest, data, length);
  const char* bytes = static_cast<const char*>(data);
  state_->total += length;
  while (length > 0 && index_.database_ != nullptr) {
    const std::size_t piece = std::min<std::size_t>(length, std::size_t{1} << 30);
    if (index_.steps_->scan_stream(state_->lease->stream, bytes, static_cast<unsigned>(piece), 0,
                                   state_->lease->scratch, OnMatch, &state_->match) != HS_SUCCESS) {
      state_->lease.Spoil();
      state_->ok = false;
      return false;
    }
    bytes += piece;
    length -= piece;
  }
  return true;
}

std::int32_t SignatureIndex::MemberScan::Finish() {
  if (!state_->ok) return kExaminationFailed;
  state_->ok = false;  // one member per object; the destructor leaves the context alone
  if (index_.database_ != nullptr) {
    hs_reset_stream(state_->lease->stream, 0, state_->lease->scratch, OnMatch, &state_->match);
  }
  state_->lease->Finish();
  const unsigned best = state_->match.best;
  std::int32_t record =
      best == UINT_MAX ? -1 : static_cast<std::int32_t>(index_.pattern_ids_[best]);
  if (state_->digest) {
    Md5Digest digest{};
    unsigned int digest_length = 0;
    if (EVP_DigestFinal_ex(state_->lease->digest, digest.data(), &digest_length) != 1 ||
        digest_length != digest.size()) {
      return kExaminationFailed;
    }
    const std::int32_t fingerprint = index_.FindFingerprint(digest, state_->total);
    if (fingerprint >= 0 && (record < 0 || fingerprint < record)) record = fingerprint;
  }
  return record;
}

}  // namespace tarvenor
