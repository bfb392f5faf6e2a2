#pragma once
// The signature index's working set for one examination (Vectorscan scratch and streams, the
// digest contexts, the read buffer) and the lease that takes one from the index's pool and
// gives it back. Inside the matching room only: signature_index.cpp and the pool's code use it.
//
// Threads: a context serves one examination on one thread at a time; the pool is shared by
// every examining thread under the index's pool mutex.

#include <hs/hs.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "codec/digest.h"
#include "kernel/match/anchored_search.h"
#include "kernel/match/fragment_search.h"
#include "kernel/match/pe_hashes.h"
#include "kernel/match/signature_index.h"

namespace tarvenor {

// What a scan gathers through Vectorscan's callback: the first occurrence (its end offset) of
// every pattern found, by compile id. Compile ids follow record order, so the lowest id found
// is the lowest record.
struct MatchState {
  unsigned best = UINT_MAX;
  std::vector<std::uint64_t>* seen;  // one bit per compile id
  std::vector<std::pair<unsigned, unsigned long long>>* hits;
};

// One examination's working set: Vectorscan scratch and stream, the digest context and the
// read buffer. Kept in a pool so that files after the first allocate nothing.
struct SignatureIndex::Context {
  hs_scratch_t* scratch = nullptr;
  hs_stream_t* stream = nullptr;
  Digester digests[3];                                      // MD5, SHA-1, SHA-256
  std::vector<hs_stream_t*> compiled_streams;               // by compiled_ (nullptr: no patterns)
  std::vector<std::vector<hs_stream_t*>> fragment_streams;  // by compiled_, by fragment part
  std::vector<std::unique_ptr<FragmentSearch>> fragment_searches;  // by compiled_
  std::vector<hs_stream_t*> anchored_streams;                      // by compiled_ (or nullptr)
  std::vector<std::unique_ptr<AnchoredSearch>> anchored_searches;  // by compiled_
  FileShape shape;  // the file's first and last bytes, while anchored patterns are searched
  std::vector<unsigned> compiled_best;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::vector<std::uint64_t> seen;
  std::vector<std::pair<unsigned, unsigned long long>> hits;
  PeHashScan pe_hashes;  // PE section and import hashes, when a database holds them
  bool pe_failed = false;  // a digest of pe_hashes failed in this examination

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
    for (hs_stream_t* s : compiled_streams) {
      if (s != nullptr) hs_close_stream(s, scratch, nullptr, nullptr);
    }
    for (hs_stream_t* s : anchored_streams) {
      if (s != nullptr) hs_close_stream(s, scratch, nullptr, nullptr);
    }
    for (const auto& parts : fragment_streams) {
      for (hs_stream_t* s : parts) {
        if (s != nullptr) hs_close_stream(s, scratch, nullptr, nullptr);
      }
    }
    if (scratch != nullptr) hs_free_scratch(scratch);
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
  Context& operator*() const { return *context_; }
  void Spoil() { context_.reset(); }

 private:
  const SignatureIndex& index_;
  std::unique_ptr<Context> context_;
  int exceptions_;
};

}  // namespace tarvenor
