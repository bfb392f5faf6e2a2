#include "kernel/decoders/uuencode.h"

#include <cstdint>
#include <optional>
#include <string>

#include "kernel/decoders/member_collector.h"

namespace tarvenor::decoders {
namespace {

// Walks the input line by line; the line excludes its LF, a CR before it and trailing blanks
// (encoders and mailers add and strip them; in uuencode a stripped blank only stood for zero
// bits, which the decoder supplies).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }

  std::string_view Next() {
    const std::size_t end = text_.find('\n', pos_);
    std::string_view line =
        text_.substr(pos_, end == std::string_view::npos ? text_.npos : end - pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    return line;
  }

  // Makes the line just read the next one again.
  void Unread(std::size_t position) { pos_ = position; }
  std::size_t Position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

enum class Encoding { kUu, kBase64 };

struct BeginLine {
  Encoding encoding;
  std::string name;
};

// "begin MODE NAME" or "begin-base64 MODE NAME": MODE is octal digits, NAME the rest of the line.
std::optional<BeginLine> ParseBeginLine(std::string_view line) {
  BeginLine begin;
  if (line.starts_with("begin-base64 ")) {
    begin.encoding = Encoding::kBase64;
    line.remove_prefix(13);
  } else if (line.starts_with("begin ")) {
    begin.encoding = Encoding::kUu;
    line.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  while (line.starts_with(' ')) line.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '7') ++digits;
  if (digits == 0 || digits > 6 || digits == line.size() || line[digits] != ' ') {
    return std::nullopt;
  }
  line.remove_prefix(digits);
  while (line.starts_with(' ')) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  begin.name = std::string(line);
  return begin;
}

bool IsUuChar(char c) { return c >= 0x20 && c <= 0x60; }
int UuValue(char c) { return (c - 0x20) & 0x3F; }

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A line that can be uuencoded data: characters of the encoding only, and no longer than its
// length character allows (plus one, for encoders that append a check character).
bool IsUuDataLine(std::string_view line) {
  if (line.empty() || !IsUuChar(line[0])) return false;
  for (char c : line) {
    if (!IsUuChar(c)) return false;
  }
  const std::size_t length = static_cast<std::size_t>(UuValue(line[0]));
  return line.size() <= 2 + (length + 2) / 3 * 4;
}

bool IsBase64DataLine(std::string_view line) {
  if (line.empty()) return false;
  for (char c : line) {
    if (Base64Value(c) < 0 && c != '=') return false;
  }
  return true;
}

// Decodes the data lines of a uuencoded file, up to and including its "end" line.
void DecodeUuBody(LineReader& lines, MemberCollector& out) {
  bool data_ended = false;
  while (!lines.AtEnd()) {
    const std::size_t at = lines.Position();
    const std::string_view line = lines.Next();
    if (line == "end") return;
    if (data_ended) {
      if (line.empty()) continue;
      lines.Unread(at);  // neither "end" nor blank after the last data line
      break;
    }
    if (line.empty() || (IsUuChar(line[0]) && UuValue(line[0]) == 0)) {
      data_ended = true;
      continue;
    }
    if (!IsUuChar(line[0])) {
      lines.Unread(at);  // the file stops here; the line may begin the next one
      out.MarkIncomplete();
      return;
    }
    const std::size_t length = static_cast<std::size_t>(UuValue(line[0]));
    char decoded[64];
    std::size_t produced = 0;
    bool bad_character = false;
    for (std::size_t group = 0; produced < length; ++group) {
      std::uint32_t bits = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t i = 1 + group * 4 + k;
        const char c = i < line.size() ? line[i] : ' ';
        bad_character |= !IsUuChar(c);
        bits = (bits << 6) | static_cast<std::uint32_t>(UuValue(c));
      }
      for (int shift = 16; shift >= 0 && produced < length; shift -= 8) {
        decoded[produced++] = static_cast<char>((bits >> shift) & 0xFF);
      }
    }
    if (bad_character) out.MarkIncomplete();
    if (!out.Append(std::string_view(decoded, produced))) return;
  }
  out.MarkIncomplete();  // the input ended, or other text came, before "end"
}

// Decodes the base64 lines of a "begin-base64" file, up to and including its "====" line.
void DecodeBase64Body(LineReader& lines, MemberCollector& out) {
  std::uint32_t bits = 0;
  int bit_count = 0;
  bool padded = false;
  while (!lines.AtEnd()) {
    const std::size_t at = lines.Position();
    const std::string_view line = lines.Next();
    if (line == "====") {
      if (bit_count >= 6 && !padded) out.MarkIncomplete();  // a dangling character
      return;
    }
    if (!IsBase64DataLine(line)) {
      lines.Unread(at);
      break;
    }
    std::string decoded;
    for (char c : line) {
      if (c == '=') {
        padded = true;
        bit_count = 0;
        continue;
      }
      if (padded) {
        out.MarkIncomplete();  // data after the padding that closed the file's last group
        padded = false;
      }
      bits = (bits << 6) | static_cast<std::uint32_t>(Base64Value(c));
      bit_count += 6;
      if (bit_count >= 8) {
        bit_count -= 8;
        decoded.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
      }
    }
    if (!out.Append(decoded)) return;
  }
  out.MarkIncomplete();
}

}  // namespace

bool LooksLikeUuencoded(std::string_view head) {
  LineReader lines(head);
  while (!lines.AtEnd()) {
    const auto begin = ParseBeginLine(lines.Next());
    if (!begin || lines.AtEnd()) continue;
    const std::size_t at = lines.Position();
    const std::string_view next = lines.Next();
    if (begin->encoding == Encoding::kUu ? IsUuDataLine(next) : IsBase64DataLine(next)) {
      return true;
    }
    lines.Unread(at);
  }
  return false;
}

DecodeResult DecodeUuencoded(std::string_view input, const DecodeLimits& limits) {
  MemberCollector out(limits);
  LineReader lines(input);
  while (!lines.AtEnd() && !out.Stopped()) {
    auto begin = ParseBeginLine(lines.Next());
    if (!begin) continue;
    if (!out.StartMember(std::move(begin->name))) break;
    if (begin->encoding == Encoding::kUu) {
      DecodeUuBody(lines, out);
    } else {
      DecodeBase64Body(lines, out);
    }
  }
  return out.Take();
}

}  // namespace tarvenor::decoders
