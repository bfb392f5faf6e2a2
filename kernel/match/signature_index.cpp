/*
 * Finds the lowest-numbered record of a SignatureTable that matches given data. Build sorts the
 * ".av" fingerprints, compiles the ".av" hex patterns into one Vectorscan database and keeps bare
 * pointers to the compiled databases, which the table must keep alive. FirstMatch, for a file, and
 * MemberScan, for data of unknown length, borrow a Context through a ContextLease, feed the same
 * bytes to digests and pattern streams, end the streams and let Decide choose. FirstPatternMatch
 * tries the ".av" patterns alone. Clear and Build replace what scans read without locking it, so
 * no scan may run meanwhile.
 */
#include "kernel/match/signature_index.h"

#include <hs/hs.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include "codec/digest.h"
#include "codec/hex.h"
#include "kernel/match/compiled_db.h"
#include "kernel/match/examination_context.h"
#include "kernel/match/fragment_search.h"
#include "kernel/match/search_window.h"
#include "kernel/match/signature_db.h"
#include "kernel/match/vectorscan_steps.h"

namespace tarvenor {

namespace {

// Returns 0 so that the scan goes on after a match: a pattern with a lower id, which wins, may
// still turn up later in the data.
int OnMatch(unsigned int id, unsigned long long /*from*/, unsigned long long to,
            unsigned int /*flags*/, void* context) {
  auto* state = static_cast<MatchState*>(context);
  // One bit per pattern id: id 70 is bit 6 of word 1.
  std::uint64_t& word = (*state->seen)[id >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (id & 63);
  if ((word & bit) != 0) return 0;  // a later occurrence of a one-byte pattern
  word |= bit;
  // The end offset is kept beside the id because FirstMatch has to judge each hit again when a
  // file is read only in part.
  state->hits->emplace_back(id, to);
  if (id < state->best) state->best = id;
  return 0;
}

// What a compiled database's scan gathers: the lowest pattern id found, leaving out those
// whose records name potentially unwanted programs when `unwanted_of` is given.
struct CompiledMatch {
  // Points into the context's compiled_best, so the result carries over from one piece of data to
  // the next although this struct is made anew for each call.
  unsigned* best;
  const CompiledDatabase* unwanted_of;
};

// The cheap comparison comes first, so the record is looked up only for an id that could win. With
// 12 as the best so far, id 15 is dropped at once and id 7 replaces it, unless its record is to be
// left out.
int OnCompiledMatch(unsigned int id, unsigned long long /*from*/, unsigned long long /*to*/,
                    unsigned int /*flags*/, void* context) {
  auto* match = static_cast<CompiledMatch*>(context);
  if (id >= *match->best) return 0;
  if (match->unwanted_of != nullptr &&
      match->unwanted_of->IsUnwanted(match->unwanted_of->PatternRecord(id))) {
    return 0;
  }
  *match->best = id;
  return 0;
}

// The same number k is cast to HashKind elsewhere, so both orders must agree. Slot 0 has to stay
// MD5, because Decide compares it with the ".av" fingerprints.
DigestKind DigestOf(int kind) {
  return kind == 0 ? DigestKind::kMd5 : kind == 1 ? DigestKind::kSha1 : DigestKind::kSha256;
}

// After a read that came up short at byte `delivered` (a read error, or a file that shrank),
// the end of the last 8 KiB window that FindInFile would have read whole for a pattern of
// `length` bytes: its windows start every 8192 - length bytes, and a search whose window
// comes up short finds nothing. An occurrence counts only when it ends by then, so the
// outcome stays that of searching each pattern on its own.
std::uint64_t LastWholeWindowEnd(std::uint64_t delivered, std::uint64_t length) {
  // Not even the first window was whole, and no match ends at 0 or before, so no hit counts.
  if (delivered < kSearchWindow) return 0;
  const std::uint64_t step = kSearchWindow - length;
  // For a 4-byte pattern windows start every 8188 bytes. With 20000 bytes delivered, (20000 -
  // 8192) / 8188 is 1, so the last whole window ends at 8188 + 8192 = 16380.
  return (delivered - kSearchWindow) / step * step + kSearchWindow;
}

}  // namespace

// Orders by size, then digest, then record index. The sort, the removal of duplicates and the
// binary search in FindFingerprint all rest on this one order.
bool SignatureIndex::KeyLess(const FingerprintKey& a, const FingerprintKey& b) {
  if (a.size != b.size) return a.size < b.size;
  const int order = std::memcmp(a.digest.data(), b.digest.data(), a.digest.size());
  if (order != 0) return order < 0;
  return a.index < b.index;
}

// Compiles literal byte strings, reporting ids[i] for bytes[i], so both vectors need the same
// length. The caller owns the result and frees it with hs_free_database; a failed compile throws
// std::runtime_error with the library's message.
hs_database* CompileByteStrings(const std::vector<std::string>& bytes,
                                const std::vector<unsigned>& ids, unsigned mode) {
  std::vector<std::string> expressions;
  expressions.reserve(bytes.size());
  for (const std::string& pattern : bytes) {
    std::string expression;
    expression.reserve(pattern.size() * 4);
    for (char c : pattern) {
      const auto byte = static_cast<std::uint8_t>(c);
      // Every byte is written as a hex escape, so bytes that mean something in a regular
      // expression, such as a dot or a bracket, match only themselves, and a zero byte does not
      // end the C string.
      expression += "\\x";
      AppendHex(expression, &byte, 1);
    }
    expressions.push_back(std::move(expression));
  }
  std::vector<const char*> pointers;
  pointers.reserve(expressions.size());
  // Taken once all expressions are in place: a short string keeps its text inside the object, so
  // moving it would leave an earlier pointer stale.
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
    // The text is copied out before the error object that holds it is freed.
    std::string message = error != nullptr && error->message != nullptr
                              ? error->message
                              : "Vectorscan compile error " + std::to_string(result);
    hs_free_compile_error(error);
    throw std::runtime_error(message);
  }
  return database;
}

SignatureIndex::SignatureIndex() = default;

const VectorscanSteps& SignatureIndex::Steps() const {
  // Chosen at the first scan, so a process that never scans never runs the probe.
  return steps_ != nullptr ? *steps_ : SoundVectorscanSteps();
}

// The steps are borrowed, not copied, and must outlive their use here; null goes back to the
// default choice in Steps.
void SignatureIndex::SetVectorscanSteps(const VectorscanSteps* steps) { steps_ = steps; }

SignatureIndex::~SignatureIndex() { Clear(); }

void SignatureIndex::Clear() {
  {
    // Pooled contexts hold streams that belong to database_, so they go before it is freed. The
    // mutex covers the pool only.
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool_.clear();
  }
  FreeDatabase();
  fingerprints_.clear();
  sizes_.clear();
  patterns_.clear();
  pattern_ids_.clear();
  compiled_.clear();
  compiled_databases_.clear();
  pe_hashes_ = false;
  compiled_patterns_ = false;
  anchored_patterns_ = false;
  ready_ = true;
  last_error_.clear();
  stats_ = Stats{};
}

// Compiled databases are registered first, whether or not the cache helps, since the cache holds
// just the parsed ".av" part. That part is then read from the cache or parsed and compiled from
// the table.
void SignatureIndex::Build(const SignatureTable& table) {
  Clear();
  const std::int32_t count = table.AvSignatureCount();
  // The table index of a compiled database's first record, in 64 bits because the sum may pass
  // INT32_MAX. With 1000 ".av" records and databases of 500 and 700, the bases are 1000 and 1500,
  // so record 20 of the second is 1520.
  std::int64_t base = count;
  for (const auto& database : table.Compiled()) {
    compiled_.push_back(CompiledPart{database.get(), base});
    anchored_patterns_ = anchored_patterns_ || database->AnchoredPatterns() != nullptr;
    compiled_patterns_ = compiled_patterns_ || database->Patterns() != nullptr ||
                         !database->FragmentParts().empty() ||
                         database->AnchoredPatterns() != nullptr;
    base += database->RecordCount();
    compiled_databases_.push_back(database.get());
  }
  pe_hashes_ = PeHashScan::Wanted(compiled_databases_);
  std::string cache_name;
  if (cache_.On() && count > 0) {
    const auto started = std::chrono::steady_clock::now();
    cache_name = cache_.FileNameForKey(ParsedIndexKey(table));
    if (ReadParsedIndex(cache_name)) {
      stats_.fingerprint_keys = fingerprints_.size();
      stats_.fingerprint_sizes = sizes_.size();
      stats_.pattern_keys = patterns_.size();
      stats_.from_cache = true;
      // After a cache hit this is the time spent on the key and the read, not on compiling.
      stats_.compile_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (database_ != nullptr) hs_database_size(database_, &stats_.database_bytes);
      return;
    }
    // Whatever a failed read left behind must not mix with the keys parsed below.
    FreeDatabase();
    fingerprints_.clear();
    sizes_.clear();
    patterns_.clear();
    pattern_ids_.clear();
  }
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
        // A signature that does not parse adds no key: the record keeps its index and its place in
        // the count but cannot match.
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

  // Two records 5 and 9 with the same size and digest end up side by side as 5, 9, and the erase
  // below keeps 5.
  std::sort(fingerprints_.begin(), fingerprints_.end(), KeyLess);
  // Equal keys sort by index, so the first of each run is the lowest record.
  fingerprints_.erase(std::unique(fingerprints_.begin(), fingerprints_.end(),
                                  [](const FingerprintKey& a, const FingerprintKey& b) {
                                    return a.size == b.size && a.digest == b.digest;
                                  }),
                      fingerprints_.end());
  fingerprints_.shrink_to_fit();
  // The keys are sorted by size, so comparing with the last entry is enough to get each size once,
  // in rising order, as the binary search in SizeNeedsDigest needs.
  for (const FingerprintKey& key : fingerprints_) {
    if (sizes_.empty() || sizes_.back() != key.size) sizes_.push_back(key.size);
  }
  stats_.fingerprint_keys = fingerprints_.size();
  stats_.fingerprint_sizes = sizes_.size();

  std::vector<std::pair<unsigned, std::string>> by_index;
  by_index.reserve(first_record.size());
  for (auto& [bytes, index] : first_record) by_index.emplace_back(index, bytes);
  first_record.clear();
  // Sorted by record index so that a pattern's position rises with its record. Patterns first seen
  // in records 4, 9 and 20 get the ids 0, 1 and 2, and the lowest id OnMatch sees is therefore the
  // lowest record.
  std::sort(by_index.begin(), by_index.end());
  patterns_.reserve(by_index.size());
  pattern_ids_.reserve(by_index.size());
  for (auto& [index, bytes] : by_index) {
    pattern_ids_.push_back(index);
    patterns_.push_back(std::move(bytes));
  }
  by_index.clear();
  stats_.pattern_keys = patterns_.size();
  if (!patterns_.empty()) {
    const auto started = std::chrono::steady_clock::now();
    try {
      CompilePatterns();
    } catch (const std::exception& error) {
      // A failed compile leaves database_ null, while the fingerprints and compiled databases stay
      // in place. Returning here also skips the cache write, so an index without its patterns is
      // not stored.
      ready_ = false;
      last_error_ = error.what();
      return;
    }
    stats_.compile_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    hs_database_size(database_, &stats_.database_bytes);
  }
  if (!cache_name.empty()) WriteParsedIndex(cache_name);
}

// With database_memory_ set, the database is not the library's to free; dropping that memory
// releases it instead. Both members are emptied, so a second call does nothing.
void SignatureIndex::FreeDatabase() {
  if (database_ != nullptr && !database_memory_) hs_free_database(database_);
  database_ = nullptr;
  database_memory_.reset();
}

// Takes effect at the next Build; an index already built stays as it is.
void SignatureIndex::SetCacheFolder(platform::FileSystem& fs, const std::string& folder) {
  cache_ = PatternCache(fs, folder);
}

// Pattern ids are positions in patterns_, not record indexes, and pattern_ids_ leads back to the
// record. Numbers without gaps let OnMatch's bitmap spend one bit per pattern. Stream mode is
// needed because the data arrives in pieces.
void SignatureIndex::CompilePatterns() {
  // Kept in the cache with the parsed index (see WriteParsedIndex), not on its own.
  std::vector<unsigned> compile_ids(patterns_.size());
  for (std::size_t i = 0; i < compile_ids.size(); ++i) compile_ids[i] = static_cast<unsigned>(i);
  database_ = CompileByteStrings(patterns_, compile_ids, HS_MODE_STREAM);
}

bool SignatureIndex::SizeNeedsDigest(std::uint64_t size) const {
  return std::binary_search(sizes_.begin(), sizes_.end(), size);
}

// The probe carries the lowest possible index, so lower_bound lands on the key with this size and
// digest if there is one. Otherwise it lands on the next greater key or the end, and the answer is
// -1.
std::int32_t SignatureIndex::FindFingerprint(const Md5Digest& digest, std::uint64_t size) const {
  const FingerprintKey probe{size, digest, INT32_MIN};
  const auto it = std::lower_bound(fingerprints_.begin(), fingerprints_.end(), probe, KeyLess);
  if (it == fingerprints_.end() || it->size != size || it->digest != digest) return -1;
  return it->index;
}

// Picks the digest kinds worth computing, as a digest can be skipped when no stored hash has the
// data's size. A negative size means the length is not known yet; then every kind that has any
// hashes is taken.
SignatureIndex::DigestPlan SignatureIndex::PlanDigests(std::int64_t size) const {
  DigestPlan plan;
  if (size < 0) {
    plan.take[0] = !sizes_.empty();
    for (const CompiledPart& part : compiled_) {
      for (int k = 0; k < kHashKinds; ++k) {
        plan.take[k] = plan.take[k] || part.database->HasHashes(static_cast<HashKind>(k));
      }
    }
    return plan;
  }
  const auto usize = static_cast<std::uint64_t>(size);
  plan.take[0] = SizeNeedsDigest(usize);
  for (const CompiledPart& part : compiled_) {
    for (int k = 0; k < kHashKinds; ++k) {
      plan.take[k] =
          plan.take[k] || part.database->SizeNeedsDigest(static_cast<HashKind>(k), usize);
    }
  }
  return plan;
}

// Readies everything in the context that gathers results, except the ".av" match state and the
// anchored searches, which have their own start. False means a digest could not be started and the
// data cannot be examined.
bool SignatureIndex::StartDigests(Context& context, const DigestPlan& plan) const {
  for (int k = 0; k < kHashKinds; ++k) {
    if (plan.take[k] && !context.digests[k].Start(DigestOf(k))) {
      return false;
    }
  }
  context.pe_failed = false;
  if (pe_hashes_) context.pe_hashes.Start(compiled_databases_, !detect_unwanted_);
  // UINT_MAX stands for no match, so any real pattern id is lower and replaces it.
  std::fill(context.compiled_best.begin(), context.compiled_best.end(), UINT_MAX);
  for (std::size_t i = 0; i < context.fragment_searches.size(); ++i) {
    if (!context.fragment_searches[i]) continue;
    context.fragment_searches[i]->Reset();
    context.fragment_searches[i]->SetSkipUnwanted(UnwantedToSkip(i) != nullptr);
  }
  return true;
}

// Returns the database when its potentially unwanted records have to be left out, and null when
// there is nothing to leave out: either they are to be reported or the database has none.
const CompiledDatabase* SignatureIndex::UnwantedToSkip(std::size_t part) const {
  const CompiledDatabase* database = compiled_[part].database;
  return detect_unwanted_ || database->UnwantedRecords().empty() ? nullptr : database;
}

// A negative record means nothing was found, and is refused before the cast to unsigned.
bool SignatureIndex::Reportable(std::size_t part, std::int64_t record) const {
  const CompiledDatabase* skip = UnwantedToSkip(part);
  return record >= 0 &&
         (skip == nullptr || !skip->IsUnwanted(static_cast<std::uint32_t>(record)));
}

void SignatureIndex::UpdateDigests(Context& context, const DigestPlan& plan, const void* data,
                                   std::size_t length) const {
  for (int k = 0; k < kHashKinds; ++k) {
    if (plan.take[k]) context.digests[k].Update(data, length);
  }
  // A failure is only noted here; Decide turns it into a failed examination once the data has
  // ended.
  if (pe_hashes_ && !context.pe_hashes.Feed(data, length)) context.pe_failed = true;
}

// Passes one piece of data through each compiled database in turn: plain patterns, then fragments,
// then the anchored patterns of all databases. False means a stream stopped part-way, and callers
// then spoil the lease.
bool SignatureIndex::ScanCompiled(Context& context, const void* data, std::size_t length) const {
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    hs_stream_t* stream = context.compiled_streams[i];
    FragmentSearch* search = context.fragment_searches[i].get();
    const char* bytes = static_cast<const char*>(data);
    std::size_t left = length;
    // Fragment occurrences wait in memory until their step is confirmed, so fragments are
    // searched in steps of 64 KiB, whatever the caller's pieces; Vectorscan takes less than
    // 4 GiB per call in any case.
    const std::size_t step = search != nullptr ? std::size_t{64} << 10 : std::size_t{1} << 30;
    CompiledMatch match{&context.compiled_best[i], UnwantedToSkip(i)};
    while (left > 0) {
      const std::size_t piece = std::min(left, step);
      if (stream != nullptr &&
          Steps().scan_stream(stream, bytes, static_cast<unsigned>(piece), 0, context.scratch,
                              OnCompiledMatch, &match) != HS_SUCCESS) {
        return false;
      }
      for (hs_stream_t* fragment_stream : context.fragment_streams[i]) {
        if (Steps().scan_stream(fragment_stream, bytes, static_cast<unsigned>(piece), 0,
                                context.scratch, FragmentSearch::OnFragment,
                                search) != HS_SUCCESS) {
          return false;
        }
      }
      // Only after every fragment stream has seen the piece, since Advance takes the search past
      // it and all streams of a database report to the same search.
      if (search != nullptr) search->Advance(bytes, piece);
      bytes += piece;
      left -= piece;
    }
  }
  return ScanAnchored(context, data, length);
}

// Has to run before the first ScanAnchored of each file or member. A size of -1 says that the
// length is unknown.
void SignatureIndex::StartAnchored(Context& context, std::int64_t size) const {
  if (!anchored_patterns_) return;
  context.shape.Reset(size);
  for (std::size_t i = 0; i < context.anchored_searches.size(); ++i) {
    AnchoredSearch* search = context.anchored_searches[i].get();
    if (search != nullptr) search->Start(size, &context.shape, UnwantedToSkip(i) != nullptr);
  }
}

bool SignatureIndex::ScanAnchored(Context& context, const void* data, std::size_t length) const {
  if (!anchored_patterns_) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    // Every database scans a step before the shape keeps it: a match reads the bytes before
    // the step from the shape, and the step itself.
    const std::size_t step = std::min<std::size_t>(length, std::size_t{1} << 30);
    for (std::size_t i = 0; i < context.anchored_searches.size(); ++i) {
      AnchoredSearch* search = context.anchored_searches[i].get();
      if (search == nullptr) continue;
      // Set before the scan, because OnMatch may be called during it and needs the current bytes.
      search->SetPiece(bytes, step);
      if (Steps().scan_stream(context.anchored_streams[i], reinterpret_cast<const char*>(bytes),
                              static_cast<unsigned>(step), 0, context.scratch,
                              AnchoredSearch::OnMatch, search) != HS_SUCCESS) {
        return false;
      }
    }
    context.shape.Feed(bytes, step);
    bytes += step;
    length -= step;
  }
  return true;
}

// Resetting a stream reports the matches that could only be settled at the end of the data. No
// piece is current by then and the shape has taken in every step, so the searches are given an
// empty piece first.
void SignatureIndex::EndAnchored(Context& context) const {
  for (std::size_t i = 0; i < context.anchored_searches.size(); ++i) {
    AnchoredSearch* search = context.anchored_searches[i].get();
    if (search == nullptr) continue;
    search->SetPiece(nullptr, 0);
    Steps().reset_stream(context.anchored_streams[i], 0, context.scratch, AnchoredSearch::OnMatch,
                         search);
    search->Finish();
    // Anchored, plain and fragment patterns all share one best id per database, so the lowest of
    // the three kinds stands.
    context.compiled_best[i] = std::min(context.compiled_best[i], search->Best());
  }
}

// Ends all streams of the compiled databases; compiled_best is final only after this, so Decide
// must come later.
void SignatureIndex::EndCompiled(Context& context) const {
  EndAnchored(context);
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    if (context.compiled_streams[i] == nullptr) continue;
    // Reports matches that wait for the end, and readies the stream for the next file.
    CompiledMatch match{&context.compiled_best[i], UnwantedToSkip(i)};
    Steps().reset_stream(context.compiled_streams[i], 0, context.scratch, OnCompiledMatch,
                         &match);
  }
  for (std::size_t i = 0; i < compiled_.size(); ++i) {
    FragmentSearch* search = context.fragment_searches[i].get();
    if (search == nullptr) continue;
    for (hs_stream_t* stream : context.fragment_streams[i]) {
      Steps().reset_stream(stream, 0, context.scratch, FragmentSearch::OnFragment, search);
    }
    // Finish has to follow the resets of all the fragment streams, as each of them may still
    // report an occurrence to this search.
    search->Finish();
    context.compiled_best[i] = std::min(context.compiled_best[i], search->Best());
    search->Reset();
  }
}

// Merges all findings into one answer: kExaminationFailed, kAllowListed, a table index, or -1 for
// no match. av_record is the lowest ".av" pattern match or -1. Finishes the digests, so it can run
// once per started context.
std::int32_t SignatureIndex::Decide(Context& context, const DigestPlan& plan,
                                    std::int32_t av_record, std::uint64_t size) const {
  // Only the planned slots are filled, which is why each later use tests plan.take first.
  std::uint8_t digests[kHashKinds][kLargestDigestSize];
  for (int k = 0; k < kHashKinds; ++k) {
    if (!plan.take[k]) continue;
    if (!context.digests[k].Finish(digests[k])) return kExaminationFailed;
  }
  if (pe_hashes_ && (context.pe_failed || !context.pe_hashes.Finish())) return kExaminationFailed;
  // The allow-list beats every match, of any database.
  for (const CompiledPart& part : compiled_) {
    for (int k = 0; k < kHashKinds; ++k) {
      if (plan.take[k] && part.database->IsAllowed(static_cast<HashKind>(k), digests[k], size)) {
        return kAllowListed;
      }
    }
  }
  std::int64_t record = av_record;
  // Slot 0 may have been taken for a compiled database alone, so the ".av" sizes are checked too.
  // A pattern match at record 40 and a fingerprint at record 12 give 12.
  if (plan.take[0] && !sizes_.empty()) {
    Md5Digest md5{};
    std::memcpy(md5.data(), digests[0], md5.size());
    const std::int32_t fingerprint = FindFingerprint(md5, size);
    if (fingerprint >= 0 && (record < 0 || fingerprint < record)) record = fingerprint;
  }
  // Every ".av" record comes before every compiled one.
  if (record >= 0) return static_cast<std::int32_t>(record);
  // Stops at the first database with a match: every record of a later one has a higher table
  // index.
  for (std::size_t i = 0; i < compiled_.size() && record < 0; ++i) {
    const CompiledPart& part = compiled_[i];
    std::int64_t best = -1;
    if (context.compiled_best[i] != UINT_MAX) {
      best = part.database->PatternRecord(context.compiled_best[i]);
    }
    for (int k = 0; k < kHashKinds; ++k) {
      if (!plan.take[k]) continue;
      const std::int64_t found =
          part.database->FindHash(static_cast<HashKind>(k), digests[k], size,
                                  UnwantedToSkip(i) != nullptr);
      // Within one database the lowest record wins, whether a pattern or a hash found it. Record
      // 30 by pattern and record 8 by SHA-1 give 8, unless 8 is to be left out.
      if (Reportable(i, found) && (best < 0 || found < best)) best = found;
    }
    if (pe_hashes_) {
      for (const std::int64_t found : context.pe_hashes.Found(i)) {
        if (found < part.database->RecordCount() && Reportable(i, found) &&
            (best < 0 || found < best)) {
          best = found;
        }
      }
    }
    if (best >= 0) record = part.base + best;
  }
  return record > INT32_MAX ? -1 : static_cast<std::int32_t>(record);
}

// Examines a file from its current read position in blocks of up to kExamineBlock bytes, so each
// byte is read once for all methods. Returns what Decide returns.
std::int32_t SignatureIndex::FirstMatch(platform::ReadableFile& file) const {
  const std::int64_t size = std::max<std::int64_t>(file.Size(), 0);
  const DigestPlan plan = PlanDigests(size);
  const bool scanning = database_ != nullptr && size > 0;
  const bool scanning_compiled = compiled_patterns_ && size > 0;
  // Nothing could match, so no context is borrowed and nothing is read. An empty file still goes
  // on when a stored hash has size 0, because the plan then asks for a digest.
  if (!plan.Any() && !scanning && !scanning_compiled && !(pe_hashes_ && size > 0)) return -1;

  // A failure of Vectorscan or of the digest leaves the file unexamined: it is answered as
  // such, never as clean, and the job goes on with its next file.
  ContextLease context(*this);
  if (!context) return kExaminationFailed;
  if (!StartDigests(*context, plan)) return kExaminationFailed;
  StartAnchored(*context, size);
  MatchState state = context->Start();
  std::int64_t total = 0;
  while (total < size) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(kExamineBlock, size - total));
    const std::int64_t got = file.Read(context->buffer.get(), wanted);
    if (got <= 0) break;  // the end came early, or a read error
    const auto length = static_cast<std::size_t>(got);
    UpdateDigests(*context, plan, context->buffer.get(), length);
    if (scanning) {
      const hs_error_t result =
          Steps().scan_stream(context->stream, reinterpret_cast<const char*>(context->buffer.get()),
                              static_cast<unsigned>(length), 0, context->scratch, OnMatch, &state);
      if (result != HS_SUCCESS) {
        // The streams stopped in the middle of this file and are not reset here, so the context
        // must not serve another file as it is.
        context.Spoil();
        return kExaminationFailed;
      }
    }
    if (scanning_compiled && !ScanCompiled(*context, context->buffer.get(), length)) {
      context.Spoil();
      return kExaminationFailed;
    }
    total += got;
  }
  if (scanning) {
    // Reports any match that waits for the end of the data, and readies the stream for the
    // next file.
    Steps().reset_stream(context->stream, 0, context->scratch, OnMatch, &state);
  }
  if (scanning_compiled) EndCompiled(*context);

  unsigned best = state.best;
  // The file ended early, so the lowest id may belong to a hit that no longer counts while a
  // higher one still does. All hits are therefore judged again, each by the window step of its own
  // pattern length.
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
  const std::int32_t record = best == UINT_MAX ? -1 : static_cast<std::int32_t>(pattern_ids_[best]);
  // The digests cover the bytes read, as the fingerprint step's does.
  return Decide(*context, plan, record, static_cast<std::uint64_t>(size));
}

// Searches a buffer for the ".av" patterns only, without fingerprints or compiled databases.
// Returns the lowest record or -1; unlike FirstMatch it throws when the scan fails.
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
    result = Steps().scan_stream(context->stream, bytes, static_cast<unsigned>(piece), 0,
                                 context->scratch, OnMatch, &state);
    bytes += piece;
    length -= piece;
  }
  // Reset even after an error, so the stream is ready for the next call.
  Steps().reset_stream(context->stream, 0, context->scratch, OnMatch, &state);
  context->Finish();
  if (result != HS_SUCCESS) {
    throw std::runtime_error("Vectorscan scan error " + std::to_string(result));
  }
  return state.best == UINT_MAX ? -1 : static_cast<std::int32_t>(pattern_ids_[state.best]);
}

// What one member's scan keeps between the calls of Feed: the borrowed context, the best ".av"
// match so far and the chosen digests.
struct SignatureIndex::MemberScan::State {
  explicit State(const SignatureIndex& index) : lease(index) {}
  ContextLease lease;
  MatchState match;
  DigestPlan plan;
  // True while the scan can go on; cleared by a failure and by Finish.
  bool ok = true;
  // The bytes fed so far, which Finish hands to Decide as the member's size.
  std::uint64_t total = 0;
};

// Borrows a context for the object's whole life, so the index must outlive it. Failures are not
// thrown: they clear ok, and Finish then answers kExaminationFailed.
SignatureIndex::MemberScan::MemberScan(const SignatureIndex& index)
    : index_(index), state_(std::make_unique<State>(index)) {
  if (!state_->lease) {
    state_->ok = false;
    return;
  }
  state_->match = state_->lease->Start();
  // The member's length is not known before its end, so every digest that has hashes at all is
  // computed.
  state_->plan = index_.PlanDigests(-1);
  if (!index_.StartDigests(*state_->lease, state_->plan)) state_->ok = false;
  index_.StartAnchored(*state_->lease, -1);
}

// Handles a scan given up before Finish: each stream is reset with no callback, which discards
// waiting matches and leaves the context ready for the next lease. After a failure or a Finish
// nothing is left to do here.
SignatureIndex::MemberScan::~MemberScan() {
  if (state_->lease && state_->ok) {
    if (index_.database_ != nullptr) {
      index_.Steps().reset_stream(state_->lease->stream, 0, state_->lease->scratch, nullptr,
                                  nullptr);
    }
    for (hs_stream_t* stream : state_->lease->compiled_streams) {
      if (stream != nullptr) {
        index_.Steps().reset_stream(stream, 0, state_->lease->scratch, nullptr, nullptr);
      }
    }
    for (const auto& parts : state_->lease->fragment_streams) {
      for (hs_stream_t* stream : parts) {
        index_.Steps().reset_stream(stream, 0, state_->lease->scratch, nullptr, nullptr);
      }
    }
    for (const auto& search : state_->lease->fragment_searches) {
      if (search) search->Reset();
    }
    for (hs_stream_t* stream : state_->lease->anchored_streams) {
      if (stream != nullptr) {
        index_.Steps().reset_stream(stream, 0, state_->lease->scratch, nullptr, nullptr);
      }
    }
    state_->lease->Finish();
  }
}

// Takes the member's bytes in order, in pieces of any length. Once it has returned false, each
// further call does too, and Finish reports the failure.
bool SignatureIndex::MemberScan::Feed(const void* data, std::size_t length) {
  if (!state_->ok) return false;
  if (length == 0) return true;
  index_.UpdateDigests(*state_->lease, state_->plan, data, length);
  if (index_.compiled_patterns_ && !index_.ScanCompiled(*state_->lease, data, length)) {
    state_->lease.Spoil();
    state_->ok = false;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  state_->total += length;
  // Skipped as a whole when there are no ".av" patterns; the digests and compiled databases have
  // had the piece by then.
  while (length > 0 && index_.database_ != nullptr) {
    const std::size_t piece = std::min<std::size_t>(length, std::size_t{1} << 30);
    if (index_.Steps().scan_stream(state_->lease->stream, bytes, static_cast<unsigned>(piece), 0,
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

// Ends the streams before reading the best match, because a reset can still report one. A second
// call finds ok cleared and returns kExaminationFailed.
std::int32_t SignatureIndex::MemberScan::Finish() {
  if (!state_->ok) return kExaminationFailed;
  state_->ok = false;  // one member per object; the destructor leaves the context alone
  if (index_.database_ != nullptr) {
    index_.Steps().reset_stream(state_->lease->stream, 0, state_->lease->scratch, OnMatch,
                                &state_->match);
  }
  if (index_.compiled_patterns_) index_.EndCompiled(*state_->lease);
  state_->lease->Finish();
  const unsigned best = state_->match.best;
  const std::int32_t record =
      best == UINT_MAX ? -1 : static_cast<std::int32_t>(index_.pattern_ids_[best]);
  return index_.Decide(*state_->lease, state_->plan, record, state_->total);
}

}  // namespace tarvenor
