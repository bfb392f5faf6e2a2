#include "codec/cp1251.h"

#include <iconv.h>

#include <cerrno>

namespace tarvenor {
namespace {

// Converts with iconv, one character at a time on failure: an input sequence that cannot be
// converted is replaced by `replacement` and skipped (one byte, or one whole UTF-8 character).
std::string Convert(const char* to, const char* from, const std::string& text,
                    const std::string& replacement, bool from_utf8, bool* lossless) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  out.reserve(text.size() * 2);
  char buffer[4096];
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  if (lossless) *lossless = true;
  while (in_left > 0) {
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, out_ptr - buffer);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip the offending character.
    if (lossless) *lossless = false;
    out += replacement;
    size_t skip = 1;
    if (from_utf8) {
      unsigned char lead = static_cast<unsigned char>(*in);
      size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // Skip the whole character only when its continuation bytes are really there.
      size_t k = 1;
      while (k < expected && k < in_left && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80) ++k;
      skip = k;
    }
    in += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Cp1251ToUtf8(const std::string& text) {
  return Convert("UTF-8", "CP1251", text, "\xEF\xBF\xBD", false, nullptr);
}

std::string Utf8ToCp1251(const std::string& text) {
  return Convert("CP1251", "UTF-8", text, "?", true, nullptr);
}

bool FitsCp1251(const std::string& utf8) {
  bool lossless = true;
  Convert("CP1251", "UTF-8", utf8, "?", true, &lossless);
  return lossless;
}

}  // namespace tarvenor
