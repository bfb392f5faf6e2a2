// The decoder of RTF documents' embedded objects on arbitrary bytes: no crash, no read out of
// bounds, and the limits bound and cut the output as DecodeLimits promises.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/decoder_checks.h"
#include "kernel/decoders/rtf_objects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static_cast<void>(decoders::LooksLikeRtf(input));
  fuzz::CheckDecoder(decoders::DecodeRtfObjects, input);
  return 0;
}
