// Code page 1251 conversions in both directions on arbitrary bytes.
// Properties: code page 1251 -> UTF-8 yields valid UTF-8 and comes back byte for byte, except
// the one unassigned byte 0x98, which comes back as "?"; UTF-8 -> code page 1251 never grows
// the text, and a text that FitsCp1251 comes back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/cp1251.h"
#include "fuzz/fuzz_support.h"

namespace {

// Structure only (lead byte, then the right number of continuation bytes).
bool IsValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t more;
    if (c < 0x80) {
      more = 0;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
    } else {
      return false;
    }
    if (i + more >= s.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The bytes as code page 1251 text.
  const std::string utf8 = Cp1251ToUtf8(bytes);
  fuzz::Check(IsValidUtf8(utf8), "Cp1251ToUtf8 gave invalid UTF-8");
  std::string expected = bytes;
  bool has_unassigned = false;
  for (char& c : expected) {
    if (static_cast<unsigned char>(c) == 0x98) {
      c = '?';
      has_unassigned = true;
    }
  }
  fuzz::Check(Utf8ToCp1251(utf8) == expected, "1251 -> UTF-8 -> 1251 lost bytes");
  fuzz::Check(FitsCp1251(utf8) == !has_unassigned, "FitsCp1251 of converted text");

  // The same bytes as (possibly broken) UTF-8 text.
  const std::string narrow = Utf8ToCp1251(bytes);
  fuzz::Check(narrow.size() <= bytes.size(), "Utf8ToCp1251 grew the text");
  if (FitsCp1251(bytes)) {
    fuzz::Check(IsValidUtf8(bytes), "FitsCp1251 accepted invalid UTF-8");
    fuzz::Check(Cp1251ToUtf8(narrow) == bytes, "UTF-8 -> 1251 -> UTF-8 changed text");
  }
  return 0;
}
