#pragma once
// Checks shared by the tests of the hand-written decoders (kernel/decoders/).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "kernel/decoders/decoded_member.h"

namespace tarvenor::testing {

using Decoder =
    std::function<decoders::DecodeResult(std::string_view, const decoders::DecodeLimits&)>;

// Decodes every prefix of input (each in its own buffer, so reading past its end is caught by
// the sanitizers) and checks that a member returned as complete is never wrong: it must be the
// member the whole input gives at the same place, byte for byte. A cut input may lose members
// or mark them incomplete, but never pass a partial member off as whole.
inline void ExpectPrefixesNeverCompleteWrongly(const Decoder& decode, std::string_view input) {
  const decoders::DecodeLimits limits;
  const auto whole = decode(input, limits);
  for (std::size_t length = 0; length < input.size(); ++length) {
    const std::string prefix(input.substr(0, length));
    const auto cut = decode(prefix, limits);
    ASSERT_LE(cut.members.size(), whole.members.size()) << "prefix of " << length;
    for (std::size_t i = 0; i < cut.members.size(); ++i) {
      if (!cut.members[i].complete) continue;
      EXPECT_EQ(cut.members[i].name, whole.members[i].name) << "prefix of " << length;
      EXPECT_EQ(cut.members[i].bytes, whole.members[i].bytes) << "prefix of " << length;
    }
  }
}

// The total of the members' sizes.
inline std::size_t TotalBytes(const decoders::DecodeResult& result) {
  std::size_t total = 0;
  for (const auto& member : result.members) total += member.bytes.size();
  return total;
}

}  // namespace tarvenor::testing
