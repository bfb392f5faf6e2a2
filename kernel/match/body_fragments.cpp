/*
 * Plans how a body is searched by literal fragments and confirms the places where a fragment turns
 * up. PlanFragments cuts the tokens at unbounded gaps and picks a run of exact bytes in each
 * segment, with the tokens before and after it kept for later. ConfirmSegment takes such a segment
 * and a fragment's end in the stream, and runs Reach backwards over the tokens before and forwards
 * over those after.
 */
#include "kernel/match/body_fragments.h"

#include <algorithm>

namespace tarvenor {
namespace {

bool IsExact(const BodyToken& t) { return t.kind == BodyToken::kByte && t.byte.mask == 0xFF; }

std::size_t MaxWidth(const BodyToken& t) {
  switch (t.kind) {
    case BodyToken::kByte:
      return 1;
    case BodyToken::kGap:
      return t.high;
    case BodyToken::kAlternatives: {
      std::size_t widest = 0;
      for (const auto& a : t.alternatives) widest = std::max(widest, a.size());
      return widest;
    }
  }
  return 0;
}

// Meaningful for tokens without an unbounded gap, whose high is no limit; PlanFragments cuts at
// those first.
std::size_t MaxWidth(const std::vector<BodyToken>& tokens) {
  std::size_t total = 0;
  for (const BodyToken& t : tokens) total += MaxWidth(t);
  return total;
}

bool Matches(BodyByte b, int byte) { return byte >= 0 && (byte & b.mask) == b.value; }

// Plans one segment (tokens[begin, end) with no unbounded gap), or false.
bool PlanSegment(const std::vector<BodyToken>& tokens, std::size_t begin, std::size_t end,
                 BodySegment& segment) {
  // The longest window of an exact run that does not start with 0x00 (Vectorscan's literal
  // interface refuses those); the first of equal ones.
  std::size_t best_at = 0;
  std::size_t best_length = 0;
  for (std::size_t i = begin; i < end;) {
    if (!IsExact(tokens[i])) {
      ++i;
      continue;
    }
    std::size_t run_end = i;
    while (run_end < end && IsExact(tokens[run_end])) ++run_end;
    // Leading zeros are stepped over: in 00 00 4D 5A 90 the window starts at 4D and has up to 3
    // bytes. The break follows because a later start in the same run can't give a longer window.
    for (std::size_t start = i; start < run_end; ++start) {
      if (tokens[start].byte.value == 0) continue;
      const std::size_t length = std::min(kFragmentBytes, run_end - start);
      if (length > best_length) {
        best_at = start;
        best_length = length;
      }
      break;
    }
    i = run_end;
  }
  // best_length is still 0 for a segment without exact bytes, such as the empty one between two
  // neighbouring unbounded gaps.
  if (best_length < kMinFragmentBytes) return false;
  segment.before.assign(tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                        tokens.begin() + static_cast<std::ptrdiff_t>(best_at));
  for (std::size_t i = best_at; i < best_at + best_length; ++i) {
    segment.fragment.push_back(static_cast<char>(tokens[i].byte.value));
  }
  segment.after.assign(tokens.begin() + static_cast<std::ptrdiff_t>(best_at + best_length),
                       tokens.begin() + static_cast<std::ptrdiff_t>(end));
  // These widths size the arrays Reach allocates at a confirmation, so the limit on the span also
  // bounds that work.
  segment.max_before = MaxWidth(segment.before);
  segment.max_after = MaxWidth(segment.after);
  return segment.max_before + best_length + segment.max_after <= kMaxSegmentSpan;
}

// The offsets (0 to the items' widest span) at which the items can end when they start at
// offset 0 and read bytes through byte_at. Backward: the items are read last first, and
// byte_at(i) is the i-th byte going back.
template <typename ByteAt>
std::vector<char> Reach(const std::vector<BodyToken>& tokens, std::size_t limit, bool backward,
                        const ByteAt& byte_at) {
  std::vector<char> reach(limit + 1, 0);
  std::vector<char> next(limit + 1, 0);
  std::vector<int> starts(limit + 2, 0);
  reach[0] = 1;
  for (std::size_t n = 0; n < tokens.size(); ++n) {
    const BodyToken& t = tokens[backward ? tokens.size() - 1 - n : n];
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    if (t.kind == BodyToken::kGap) {
      // Every offset p + low .. p + high from a reached p, by a running count of open ranges.
      std::fill(starts.begin(), starts.end(), 0);
      // From p = 1 a gap of 2 to 3 opens at 3 and closes at 5, so 3 and 4 are reached. Ranges are
      // clipped to limit, whose closing mark needs the extra slot in starts.
      for (std::size_t p = 0; p <= limit; ++p) {
        if (!reach[p] || p + t.low > limit) continue;
        ++starts[p + t.low];
        --starts[std::min<std::size_t>(p + t.high, limit) + 1];
      }
      int open = 0;
      for (std::size_t q = 0; q <= limit; ++q) {
        open += starts[q];
        if (open > 0) next[q] = any = true;
      }
    } else {
      for (std::size_t p = 0; p <= limit; ++p) {
        if (!reach[p]) continue;
        if (t.kind == BodyToken::kByte) {
          if (p + 1 <= limit && Matches(t.byte, byte_at(p))) next[p + 1] = any = true;
          continue;
        }
        for (const auto& alternative : t.alternatives) {
          const std::size_t length = alternative.size();
          if (p + length > limit) continue;
          bool all = true;
          for (std::size_t i = 0; i < length && all; ++i) {
            // Going backwards, byte_at(p) is the byte nearest the fragment, so the alternative is
            // read from its last byte: for 41 42 it must be 42, and the next one 41.
            all = Matches(alternative[backward ? length - 1 - i : i], byte_at(p + i));
          }
          if (all) next[p + length] = any = true;
        }
      }
    }
    // An empty result means the tokens can't match. An empty token list instead returns offset 0
    // as reached.
    if (!any) return {};
    reach.swap(next);
  }
  return reach;
}

}  // namespace

// i runs one past the last token to close the final segment. With an unbounded gap of at least 4
// at index 10 of 20 tokens, the segments are [0, 10) with gap_after 4 and [11, 20). One segment
// that can't be planned gives up the whole body.
std::optional<std::vector<BodySegment>> PlanFragments(const std::vector<BodyToken>& tokens) {
  std::vector<BodySegment> segments;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    const bool cut =
        i == tokens.size() || (tokens[i].kind == BodyToken::kGap && tokens[i].open_high);
    if (!cut) continue;
    BodySegment& segment = segments.emplace_back();
    if (!PlanSegment(tokens, begin, i, segment)) return std::nullopt;
    if (i < tokens.size()) segment.gap_after = tokens[i].low;
    begin = i + 1;
  }
  return segments;
}

// With fragment_end 20, a 4-byte fragment and least_start 10, the fragment starts at 16 and the
// tokens before it may reach back at most 6 bytes, even if max_before is 50.
std::optional<std::uint64_t> ConfirmSegment(const BodySegment& segment, std::uint64_t fragment_end,
                                            std::uint64_t least_start, const StreamWindow& bytes) {
  const std::uint64_t fragment_start = fragment_end - segment.fragment.size();
  if (fragment_start < least_start) return std::nullopt;
  // The nearest start that is allowed bounds how far back the items may reach.
  const std::size_t back_limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(segment.max_before, fragment_start - least_start));
  const std::vector<char> starts = Reach(segment.before, back_limit, true, [&](std::size_t i) {
    return i < fragment_start ? bytes.At(fragment_start - 1 - i) : -1;
  });
  // It is enough that some start exists, since back_limit already keeps every one of them at or
  // after least_start.
  if (starts.empty()) return std::nullopt;
  const std::vector<char> ends = Reach(segment.after, segment.max_after, false,
                                       [&](std::size_t i) { return bytes.At(fragment_end + i); });
  // The nearest end is returned, which leaves the most room for whatever must follow the segment.
  for (std::size_t e = 0; e < ends.size(); ++e) {
    if (ends[e]) return fragment_end + e;
  }
  return std::nullopt;
}

}  // namespace tarvenor
