/*
 * Turns .hdb and .ndb text into fixed-size signature records. AddSource cuts the content into
 * lines and gives each to ParseSourceLine, which passes over blanks and comments and hands the
 * rest to the parser of the format. Both parsers look for malformed fields before asking whether a
 * record can hold the line, so a bad MD5 with an unsuitable level counts as malformed, not
 * skipped. Results accumulate in a BuildResult, which several sources can fill in turn.
 */
#include "tools/trav_sigtool/signature_source.h"

#include <cstdint>

#include "codec/cp1251.h"
#include "codec/hex.h"
#include "sigsource/text_fields.h"

namespace tarvenor::tools {
namespace {

using sigsource::ExtraFieldsAreLevels;
using sigsource::LevelSkipReason;
using sigsource::IsDecimal;
using sigsource::ParseDecimal;
using sigsource::SplitFields;

// The zeroed record is only a filler, since AddSource reads it for LineStatus::Record alone.
SourceLine Malformed(std::string reason) {
  return {LineStatus::Malformed, TSignatureRecord{}, std::move(reason)};
}

SourceLine Skipped(std::string reason) {
  return {LineStatus::Skipped, TSignatureRecord{}, std::move(reason)};
}

// The record's name in code page 1251, or the reason it cannot be one.
std::optional<std::string> RecordName(std::string_view utf8, std::string& reason) {
  const std::string name(utf8);
  if (!FitsCp1251(name)) {
    reason = "name has characters outside code page 1251";
    return std::nullopt;
  }
  // The limit applies to the converted bytes: 30 Cyrillic letters take 60 bytes in UTF-8 but 30 in
  // code page 1251, so they fit.
  std::string converted = Utf8ToCp1251(name);
  if (converted.size() > kVirNameCapacity) {
    reason = "name longer than 51 bytes";
    return std::nullopt;
  }
  return converted;
}

SourceLine ParseHdb(std::string_view line) {
  const auto fields = SplitFields(line);
  // Has to come before the indexing below, which needs at least three fields.
  if (!ExtraFieldsAreLevels(fields, 3))
    return Malformed("wrong field count: expected MD5:SIZE:NAME");
  const std::string_view md5 = fields[0];
  const std::string_view size = fields[1];
  const std::string_view name = fields[2];
  if (md5.size() != 32) return Malformed("bad MD5: expected 32 hexadecimal digits");
  for (char c : md5)
    if (HexDigitValue(c) < 0) return Malformed("bad MD5: expected 32 hexadecimal digits");
  // Lets through only "*" or a size that ParseDecimal accepts. Once "*" has been skipped, the
  // dereference further down relies on this.
  if (size != "*" && !ParseDecimal(size)) return Malformed("bad size");
  if (name.empty()) return Malformed("empty name");

  if (const std::string_view level = LevelSkipReason(fields, 3); !level.empty())
    return Skipped(std::string(level));
  if (size == "*") return Skipped("wildcard size cannot be represented");
  std::string reason;
  const auto record_name = RecordName(name, reason);
  if (!record_name) return Skipped(reason);
  std::string signature;
  // Letters a to f are raised, so an MD5 gives the same signature whatever its letter case in the
  // source.
  for (char c : md5) signature += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  // The size is written back in plain decimal, as the examination writes a file's size.
  signature += ":" + std::to_string(*ParseDecimal(size));
  return {
      LineStatus::Record, TSignatureRecord::Make(*record_name, kSigKindFingerprint, signature), {}};
}

SourceLine ParseNdb(std::string_view line) {
  const auto fields = SplitFields(line);
  if (!ExtraFieldsAreLevels(fields, 4))
    return Malformed("wrong field count: expected NAME:TARGET:OFFSET:HEX");
  const std::string_view name = fields[0];
  const std::string_view target = fields[1];
  const std::string_view offset = fields[2];
  const std::string_view hex = fields[3];
  if (name.empty()) return Malformed("empty name");
  if (!IsDecimal(target)) return Malformed("bad target");
  if (offset.empty()) return Malformed("empty offset");
  if (hex.empty()) return Malformed("empty pattern");
  const bool has_wildcards = hex.find_first_of("?*{}()[]|!") != std::string_view::npos;
  if (!has_wildcards) {
    for (char c : hex)
      if (HexDigitValue(c) < 0) return Malformed("bad hex in pattern");
    if (hex.size() % 2 != 0) return Malformed("odd number of hex digits in pattern");
  }

  // From here on the line can only be skipped or become a record. The order of the tests decides
  // which reason is reported when several apply: level, target, offset, wildcards, length, then
  // name.
  if (const std::string_view level = LevelSkipReason(fields, 4); !level.empty())
    return Skipped(std::string(level));
  // An empty optional compares unequal to 0, so a target for which ParseDecimal gives no value is
  // skipped as well.
  if (target != "0" && ParseDecimal(target) != 0u)
    return Skipped("target " + std::string(target) + " cannot be represented (only 0)");
  if (offset != "*")
    return Skipped("offset " + std::string(offset) + " cannot be represented (only *)");
  if (has_wildcards) return Skipped("wildcards in pattern cannot be represented");
  if (hex.size() > kSignatureCapacity) return Skipped("pattern longer than 255 characters");
  std::string reason;
  const auto record_name = RecordName(name, reason);
  if (!record_name) return Skipped(reason);
  return {LineStatus::Record,
          TSignatureRecord::Make(*record_name, kSigKindHexPattern, std::string(hex)),
          {}};
}

}  // namespace

std::optional<SourceFormat> SourceFormatOf(const std::string& path) {
  const std::string ext = AsciiLower(ExtensionOf(path));
  if (ext == ".hdb") return SourceFormat::Hdb;
  if (ext == ".ndb") return SourceFormat::Ndb;
  return std::nullopt;
}

SourceLine ParseSourceLine(SourceFormat format, std::string_view line) {
  // The CR goes first, so a blank line from a file with CRLF line ends is tested as an empty one.
  // The default SourceLine returned for it has status Empty.
  line = sigsource::WithoutTrailingCr(line);
  if (sigsource::IsBlankOrComment(line)) return {};
  return format == SourceFormat::Hdb ? ParseHdb(line) : ParseNdb(line);
}

void AddSource(BuildResult& result, const std::string& name, SourceFormat format,
               const std::string& content) {
  std::size_t pos = 0;
  int line_number = 0;
  // Handles a last line without a line end: for "a\nb" the second search finds nothing, end
  // becomes 3 and pos 4, which stops the loop. A final line end adds no extra empty line.
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    // Counted before parsing and for blank lines too, so messages give the line's real position in
    // the source.
    ++line_number;
    const SourceLine parsed =
        ParseSourceLine(format, std::string_view(content).substr(pos, end - pos));
    pos = end + 1;
    switch (parsed.status) {
      case LineStatus::Empty:
        break;
      case LineStatus::Record:
        result.database.append(reinterpret_cast<const char*>(parsed.record.bytes),
                               kSignatureRecordSize);
        ++result.written;
        break;
      // A malformed line does not stop the loop; it is counted and the caller decides what that
      // means for the output.
      case LineStatus::Skipped:
      case LineStatus::Malformed:
        (parsed.status == LineStatus::Skipped ? result.skipped : result.malformed) += 1;
        result.messages.push_back(
            name + ":" + std::to_string(line_number) + ": " +
            (parsed.status == LineStatus::Skipped ? "skipped: " : "malformed: ") + parsed.reason);
        break;
    }
  }
}

}  // namespace tarvenor::tools
