/*
 * Turns untrusted bytes and stored times into text for a single output line, with no state between
 * calls.
 */
#include "codec/display_text.h"

#include <chrono>
#include <cstdio>

namespace tarvenor {

std::string EscapeForLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Doubled so that a literal backslash cannot be mistaken for the start of an octal escape.
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Three digits of 2, 3 and 3 bits: 0x1B gives 0, 3, 3, written \033.
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  return out;
}

std::string UtcDateText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  // Rounds down, not toward zero, so times before 1970 keep a non-negative clock: -1 gives
  // 1969-12-31 23:59:59.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
                long(clock.minutes().count()), long(clock.seconds().count()));
  return text;
}

}  // namespace tarvenor
