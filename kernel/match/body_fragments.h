#pragma once
// Byte patterns searched through a literal fragment of each part, then confirmed exactly.
//
// A pattern is cut at its unbounded gaps ("*", "{n-}") into segments. Each segment holds a run
// of exact bytes, and a short window of that run (the fragment) goes into a literal-only
// Vectorscan database: small and quick to load, where whole patterns with wildcards make a
// database of tens of megabytes. Where a fragment occurs, the segment is checked byte by byte
// around it, and the segments are chained in order: the pattern is found when each segment
// occurs at least its gap after the earliest end of the one before, which is exactly what the
// whole pattern's expression finds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel/match/body_signature.h"

namespace tarvenor {

inline constexpr std::size_t kFragmentBytes = 8;     // longest fragment
inline constexpr std::size_t kMinFragmentBytes = 4;  // shorter runs would match too often
// Most bytes one segment may span; a pattern with a longer segment is searched whole.
inline constexpr std::size_t kMaxSegmentSpan = 4096;

struct BodySegment {
  std::vector<BodyToken> before;  // the segment's items before the fragment, in order
  std::string fragment;           // exact bytes, never starting with 0x00
  std::vector<BodyToken> after;   // the items after it
  std::size_t max_before = 0;     // most bytes `before` spans
  std::size_t max_after = 0;      // most bytes `after` spans
  unsigned gap_after = 0;         // least bytes between this segment and the next
};

// The segments of a parsed pattern, or nullopt when some segment has no fragment of
// kMinFragmentBytes (or one that starts with a byte other than 0x00) or spans more than
// kMaxSegmentSpan. Deterministic: the scanner plans again what the compiler planned.
std::optional<std::vector<BodySegment>> PlanFragments(const std::vector<BodyToken>& tokens);

// The bytes at hand of a stream: the kept history, then the piece that just arrived, which
// follows it without a hole.
struct StreamWindow {
  const std::uint8_t* history = nullptr;
  std::size_t history_length = 0;
  std::uint64_t history_begin = 0;  // stream offset of history[0]
  const std::uint8_t* piece = nullptr;
  std::size_t piece_length = 0;  // piece starts at history_begin + history_length

  // The byte at a stream offset, or -1 outside what is at hand.
  int At(std::uint64_t offset) const {
    if (offset < history_begin) return -1;
    std::uint64_t at = offset - history_begin;
    if (at < history_length) return history[at];
    at -= history_length;
    return at < piece_length ? piece[at] : -1;
  }
};

// Checks segment where its fragment ends at stream offset fragment_end. The answer is the
// least end of an occurrence that starts at or after least_start, or nullopt when there is
// none.
std::optional<std::uint64_t> ConfirmSegment(const BodySegment& segment, std::uint64_t fragment_end,
                                            std::uint64_t least_start, const StreamWindow& bytes);

}  // namespace tarvenor
