#include "settings/text_lines.h"

#include "codec/cp1251.h"

namespace tarvenor {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size()) {
      // CR LF is one line end; a lone CR or LF is one too.
      pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    }
  }
  return lines;
}

std::string Cp1251Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += Utf8ToCp1251(line);
    out += "\r\n";
  }
  return out;
}

}  // namespace tarvenor
