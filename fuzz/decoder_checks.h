#pragma once
// Properties every hand-written decoder (kernel/decoders/) keeps on any input, checked by its
// fuzz target: the limits bound the output, and a limit only cuts the output short, marking
// where it cut, without changing what came before.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kernel/decoders/decoded_member.h"

namespace tarvenor::fuzz {

inline std::uint64_t TotalBytes(const decoders::DecodeResult& result) {
  std::uint64_t total = 0;
  for (const auto& member : result.members) total += member.bytes.size();
  return total;
}

// `cut` was decoded from the same input as `whole`, under lower limits.
inline void CheckCutShort(const decoders::DecodeResult& whole, const decoders::DecodeResult& cut,
                          const decoders::DecodeLimits& limits) {
  Check(cut.limit_reached, "a lower limit was not reported");
  Check(cut.members.size() <= limits.max_members, "more members than the limit");
  Check(TotalBytes(cut) <= limits.max_total_bytes, "more bytes than the limit");
  Check(cut.members.size() <= whole.members.size(), "a limit added members");
  for (std::size_t i = 0; i < cut.members.size(); ++i) {
    const auto& a = cut.members[i];
    const auto& b = whole.members[i];
    Check(a.name == b.name, "a limit changed a member's name");
    const bool last = i + 1 == cut.members.size();
    if (last) {
      Check(!a.complete, "the member a limit cut is not marked incomplete");
      Check(std::string_view(b.bytes).starts_with(a.bytes), "a limit changed a member's bytes");
    } else {
      Check(a.bytes == b.bytes && a.complete == b.complete, "a limit changed an earlier member");
    }
  }
}

// Decodes input whole, then again with half the bytes and one member fewer allowed.
template <typename Decode>
void CheckDecoder(Decode decode, std::string_view input) {
  const decoders::DecodeLimits unbounded{.max_total_bytes = UINT64_MAX, .max_members = SIZE_MAX};
  const auto whole = decode(input, unbounded);
  Check(!whole.limit_reached, "a limit was reported without one");
  const std::uint64_t total = TotalBytes(whole);
  if (total > 0) {
    const decoders::DecodeLimits half{.max_total_bytes = (total - 1) / 2, .max_members = SIZE_MAX};
    CheckCutShort(whole, decode(input, half), half);
  }
  if (!whole.members.empty()) {
    const decoders::DecodeLimits fewer{.max_total_bytes = UINT64_MAX,
                                       .max_members = whole.members.size() - 1};
    CheckCutShort(whole, decode(input, fewer), fewer);
  }
}

}  // namespace tarvenor::fuzz
