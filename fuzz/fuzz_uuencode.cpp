// The decoder of uuencoded text (begin/end and begin-base64/====) on arbitrary bytes: no crash, no
// read out of bounds, and the limits bound and cut the output as DecodeLimits promises.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/decoder_checks.h"
#include "kernel/decoders/uuencode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static_cast<void>(decoders::LooksLikeUuencoded(input));
  fuzz::CheckDecoder(decoders::DecodeUuencoded, input);
  return 0;
}
