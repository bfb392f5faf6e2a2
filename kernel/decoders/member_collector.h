#pragma once
// Gathers decoded members while enforcing DecodeLimits; shared by the decoders.

#include <string>
#include <string_view>

#include "kernel/decoders/decoded_member.h"

namespace tarvenor::decoders {

class MemberCollector {
 public:
  explicit MemberCollector(const DecodeLimits& limits) : limits_(limits) {}

  // Opens a new member that later appends go to. Returns false, and records the limit, when the
  // member limit is already used up: the caller must stop decoding.
  bool StartMember(std::string name);

  // Appends to the open member. Returns false when the byte limit cut the append (what fits is
  // kept, the member is marked incomplete, the limit recorded): the caller must stop decoding.
  // Requires an open member.
  bool Append(std::string_view bytes);
  bool Append(char byte) { return Append(std::string_view(&byte, 1)); }

  // Marks the open member damaged; a no-op when there is none.
  void MarkIncomplete();

  // Whether a limit was reached: nothing more is accepted.
  bool Stopped() const { return result_.limit_reached; }

  bool HasMember() const { return !result_.members.empty(); }
  DecodedMember& Current() { return result_.members.back(); }

  DecodeResult Take() { return std::move(result_); }

 private:
  void StopAtLimit();

  DecodeLimits limits_;
  std::uint64_t total_bytes_ = 0;
  DecodeResult result_;
};

}  // namespace tarvenor::decoders
