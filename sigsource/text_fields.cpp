/*
 * Cuts one line of a signature source into fields and judges its numbers and engine levels. The
 * field views point into the caller's line, so that text must outlive them. A reader checks the
 * trailing fields with ExtraFieldsAreLevels first, since LevelSkipReason takes them to be decimal.
 */
#include "sigsource/text_fields.h"

#include <charconv>
#include <limits>
#include <string>

namespace tarvenor::sigsource {

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const auto colon = line.find(':', start);
    fields.push_back(line.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    // The piece after the last colon is kept even when empty: "A:B:" gives "A", "B" and "", and an
    // empty line gives one empty field.
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  if (!IsDecimal(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports values beyond 64 unsigned bits; the last test lowers the limit to
  // 9223372036854775807.
  if (ec != std::errc() || end != text.data() + text.size() ||
      value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return value;
}

bool ExtraFieldsAreLevels(const std::vector<std::string_view>& fields, std::size_t required) {
  if (fields.size() < required || fields.size() > required + 2) return false;
  for (std::size_t i = required; i < fields.size(); ++i)
    if (!IsDecimal(fields[i])) return false;
  return true;
}

std::string_view LevelSkipReason(const std::vector<std::string_view>& fields,
                                 std::size_t required) {
  // Static because the returned view points into the string and must stay valid after the call.
  static const std::string kNewer =
      "functionality level: needs a newer engine than level " + std::to_string(kFunctionalityLevel);
  static const std::string kOlder = "functionality level: for older engines than level " +
                                    std::to_string(kFunctionalityLevel) + " only";
  // A level too large for ParseDecimal is far above ours, so only a least level can be.
  if (fields.size() > required) {
    const auto least = ParseDecimal(fields[required]);
    if (!least || *least > kFunctionalityLevel) return kNewer;
  }
  if (fields.size() > required + 1) {
    const auto greatest = ParseDecimal(fields[required + 1]);
    // With level 216, a greatest level of 215 is refused and 216 admitted; one too large to parse
    // admits the line.
    if (greatest && *greatest < kFunctionalityLevel) return kOlder;
  }
  return {};
}

std::string_view WithoutTrailingCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsBlankOrComment(std::string_view line) {
  // An empty line satisfies the first test, so front() is never called on it. " #x" is no comment,
  // as only the first character counts.
  return line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#';
}

}  // namespace tarvenor::sigsource
