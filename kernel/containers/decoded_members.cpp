#include "kernel/containers/decoded_members.h"

#include <algorithm>
#include <string>

#include "kernel/decoders/binhex.h"
#include "kernel/decoders/rtf_objects.h"
#include "kernel/decoders/uuencode.h"

namespace tarvenor::containers {

bool WalkDecoded(Format format, std::string_view bytes, MemberSink& sink) {
  // The decoders hold their whole output, so it is bounded by what may be held as well as by
  // what may still be decoded. One member more than allowed lets the sink see the member limit.
  decoders::DecodeLimits limits;
  const std::uint64_t budget = sink.BytesLeft();
  limits.max_total_bytes = std::min<std::uint64_t>(budget, sink.HoldRoom());
  limits.max_members = static_cast<std::size_t>(
      std::min<std::uint64_t>(sink.MembersLeft(), std::uint64_t{1} << 40) + 1);
  decoders::DecodeResult result;
  switch (format) {
    case Format::Uuencoded:
      result = decoders::DecodeUuencoded(bytes, limits);
      break;
    case Format::BinHex:
      result = decoders::DecodeBinHex(bytes, limits);
      break;
    case Format::Rtf:
      result = decoders::DecodeRtfObjects(bytes, limits);
      break;
    default:
      return true;
  }
  if (result.limit_reached && result.members.size() < limits.max_members) {
    sink.Partial(limits.max_total_bytes < budget ? PartialReason::MemberTooLarge
                                                 : PartialReason::SizeLimit);
  }
  std::size_t number = 0;
  for (const decoders::DecodedMember& member : result.members) {
    ++number;
    // A limit marks the last member incomplete too; that is not damage.
    const bool cut_by_limit = result.limit_reached && number == result.members.size();
    if (!member.complete && !cut_by_limit) sink.Partial(PartialReason::Damaged);
    const std::string name = member.name.empty() ? std::to_string(number) : member.name;
    if (!sink.Whole(name, member.bytes)) return false;
  }
  return true;
}

}  // namespace tarvenor::containers
