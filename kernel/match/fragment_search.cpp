#include "kernel/match/fragment_search.h"

#include <algorithm>

#include "kernel/match/compiled_db.h"

namespace tarvenor {

namespace {
// Plans kept across streams, at most; beyond that the cache starts again.
constexpr std::size_t kMaxKeptPlans = 4096;
}  // namespace

FragmentSearch::FragmentSearch(const CompiledDatabase& database) : database_(database) {}

int FragmentSearch::OnFragment(unsigned int id, unsigned long long /*from*/, unsigned long long to,
                               unsigned int /*flags*/, void* context) {
  auto* self = static_cast<FragmentSearch*>(context);
  self->pending_.push_back(Candidate{to, id});
  return 0;
}

void FragmentSearch::Advance(const void* piece, std::size_t length) {
  // Vectorscan reports in order of end offset; sort anyway, as the chaining relies on it.
  auto first = pending_.begin() + static_cast<std::ptrdiff_t>(pending_front_);
  auto by_end = [](const Candidate& a, const Candidate& b) { return a.end < b.end; };
  if (!std::is_sorted(first, pending_.end(), by_end)) {
    std::stable_sort(first, pending_.end(), by_end);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(piece);
  StreamWindow window{history_.data(), history_.size(), total_ - history_.size(), bytes, length};
  total_ += length;
  const std::size_t lookahead = database_.FragmentLookahead();
  if (total_ >= lookahead) ConfirmUpTo(total_ - lookahead, window);

  // Keep what the pending candidates, and any later ones, may read back.
  const std::size_t keep = database_.FragmentHistory() + lookahead;
  if (length >= keep) {
    history_.assign(bytes + length - keep, bytes + length);
  } else {
    history_.insert(history_.end(), bytes, bytes + length);
    if (history_.size() > keep) {
      history_.erase(history_.begin(),
                     history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - keep));
    }
  }
}

void FragmentSearch::Finish() {
  StreamWindow window{history_.data(), history_.size(), total_ - history_.size(), nullptr, 0};
  ConfirmUpTo(UINT64_MAX, window);
}

void FragmentSearch::Reset() {
  pending_.clear();
  pending_front_ = 0;
  history_.clear();
  total_ = 0;
  best_ = UINT_MAX;
  chains_.clear();
}

void FragmentSearch::ConfirmUpTo(std::uint64_t limit, const StreamWindow& window) {
  while (pending_front_ < pending_.size() && pending_[pending_front_].end <= limit) {
    Confirm(pending_[pending_front_], window);
    ++pending_front_;
  }
  if (pending_front_ == pending_.size() || pending_front_ > 4096) {
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(pending_front_));
    pending_front_ = 0;
  }
}

void FragmentSearch::Found(std::uint32_t pattern) {
  if (skip_unwanted_ && database_.IsUnwanted(database_.PatternRecord(pattern))) return;
  best_ = pattern;
}

const FragmentSearch::Plan& FragmentSearch::PlanOf(std::uint32_t pattern) {
  auto found = plans_.find(pattern);
  if (found != plans_.end()) return found->second;
  if (plans_.size() >= kMaxKeptPlans) plans_.clear();
  Plan plan;
  BodyTranslation parsed = TranslateBodySignature(database_.Body(pattern));
  if (parsed.status == BodyTranslation::kOk) plan = PlanFragments(parsed.tokens);
  return plans_.emplace(pattern, std::move(plan)).first->second;
}

void FragmentSearch::Confirm(const Candidate& candidate, const StreamWindow& window) {
  const CompiledDatabase::FragmentEntry entry = database_.Fragment(candidate.fragment);
  // Only a lower pattern can change the answer.
  if (entry.pattern >= best_) return;
  const Plan& plan = PlanOf(entry.pattern);
  if (!plan || entry.segment >= plan->size()) return;  // a table that does not fit the text
  const BodySegment& segment = (*plan)[entry.segment];
  if (plan->size() == 1) {
    if (ConfirmSegment(segment, candidate.end, 0, window)) Found(entry.pattern);
    return;
  }
  // Segments chain: each must start at least its gap after the earliest end of the one
  // before. Candidates come in order of their fragment's end, and a segment's occurrence
  // ends after everything that may come before it, so every occurrence that can precede
  // this one has been seen already.
  std::vector<std::uint64_t>& chain = chains_[entry.pattern];
  if (chain.empty()) {
    chain.assign(plan->size(), UINT64_MAX);
    chain[0] = 0;
  }
  if (chain[entry.segment] == UINT64_MAX) return;
  const auto end = ConfirmSegment(segment, candidate.end, chain[entry.segment], window);
  if (!end) return;
  if (entry.segment + 1 == plan->size()) {
    Found(entry.pattern);
    chains_.erase(entry.pattern);
    return;
  }
  std::uint64_t& next = chain[entry.segment + 1];
  next = std::min(next, *end + segment.gap_after);
}

}  // namespace tarvenor
