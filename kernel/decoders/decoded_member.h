#pragma once
// What the hand-written decoders (uuencode, BinHex, RTF objects) give back, and the limits that
// bound it. The decoders are pure functions over bytes in memory: no I/O, no exceptions for bad
// input; damage is an outcome, carried by the members they return.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvenor::decoders {

// Bounds on what one call may produce, so that a small input that expands (long runs, huge
// declared lengths, many members) can never exhaust memory: a decoder holds its output, which
// the limits bound, and working memory no larger than its input; declared lengths are never
// used to reserve memory. A caller that counts across nesting levels passes what is left of
// its own budget, and must check limit_reached (with nothing left, no member comes back).
struct DecodeLimits {
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;  // over all members together
  std::size_t max_members = 100000;
};

// One file found inside the input.
struct DecodedMember {
  std::string name;   // as the input names it (file name, class name, ...); may be empty
  std::string bytes;  // the decoded content, possibly partial
  // False when the member is damaged (bad character, checksum mismatch, declared length beyond
  // the input, missing terminator), truncated, or cut by a limit: its bytes are not the whole
  // member, so an examination of them must not be taken as a full look.
  bool complete = true;
};

struct DecodeResult {
  std::vector<DecodedMember> members;  // in input order
  // True when a limit stopped decoding: the input may hold more (or longer) members than were
  // returned. The last member returned, if any, is then marked incomplete.
  bool limit_reached = false;
};

}  // namespace tarvenor::decoders
