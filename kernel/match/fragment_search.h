#pragma once
// One examination's search of a compiled database's fragment-searched patterns (see
// body_fragments.h). The database's literal fragments are scanned by Vectorscan, whose
// callback notes each occurrence here; Advance then confirms, in stream order, every noted
// occurrence whose surrounding bytes have all arrived, and keeps as much history as the next
// confirmations need. So the file is still read once, and the answer is that of the whole
// patterns' expressions.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kernel/match/body_fragments.h"

namespace tarvenor {

class CompiledDatabase;

class FragmentSearch {
 public:
  explicit FragmentSearch(const CompiledDatabase& database);

  // Vectorscan's match callback for the fragment database; context is the FragmentSearch.
  static int OnFragment(unsigned int id, unsigned long long from, unsigned long long to,
                        unsigned int flags, void* context);
  // Call after the fragment database has scanned piece, the next bytes of the stream.
  void Advance(const void* piece, std::size_t length);
  // Call at the end of the stream: confirms what is left. Best() is then final.
  void Finish();
  // The lowest pattern number found so far, or UINT_MAX.
  unsigned Best() const { return best_; }
  // Readies the search for the next stream.
  void Reset();
  // Whether patterns whose records name potentially unwanted programs are left out of
  // Best(); off at first.
  void SetSkipUnwanted(bool skip) { skip_unwanted_ = skip; }

 private:
  struct Candidate {
    std::uint64_t end;  // stream offset just past the fragment
    unsigned fragment;
  };
  using Plan = std::optional<std::vector<BodySegment>>;

  const Plan& PlanOf(std::uint32_t pattern);
  void Confirm(const Candidate& candidate, const StreamWindow& window);
  // Confirms the candidates whose bytes up to `limit` suffice, in stream order.
  void ConfirmUpTo(std::uint64_t limit, const StreamWindow& window);
  // Notes a pattern found whole.
  void Found(std::uint32_t pattern);

  const CompiledDatabase& database_;
  std::vector<Candidate> pending_;  // in stream order from pending_front_
  std::size_t pending_front_ = 0;
  std::vector<std::uint8_t> history_;
  std::uint64_t total_ = 0;  // bytes of the stream so far
  unsigned best_ = UINT_MAX;
  bool skip_unwanted_ = false;
  // Per pattern found in part: the least start allowed for each of its segments.
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> chains_;
  // Patterns planned again from their text when a fragment of theirs was seen; kept across
  // streams, as the same fragments tend to recur.
  std::unordered_map<std::uint32_t, Plan> plans_;
};

}  // namespace tarvenor
