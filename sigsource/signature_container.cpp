/*
 * Unpacks a container held in memory into its parsed header and the members a filter accepts.
 * ReadSignatureContainer has the fixed-size header parsed first, compares the MD5 of the rest for
 * a .cvd, and only then opens the tar archive. The .info list may stand before or after the
 * members it names: members read earlier leave their size and digests in a map for the list to be
 * held against, later ones are checked as they come. A failed check throws ContainerError, so the
 * caller gets the whole content or none of it.
 */
#include "sigsource/signature_container.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>

#include "codec/digest.h"
#include "codec/hex.h"

namespace tarvenor::sigsource {
namespace {

constexpr std::size_t kHeaderSize = 512;
constexpr std::string_view kMagic = "ClamAV-VDB";

// A digest that cannot be computed becomes a ContainerError, so callers compare the result without
// a test of their own.
std::string HexDigestOf(DigestKind kind, std::string_view bytes) {
  std::optional<std::string> hex = HexDigest(kind, bytes);
  if (!hex) throw ContainerError("cannot compute a digest");
  return *std::move(hex);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Gives one field more than there are separators, so at least one: "" gives one empty field,
// "a::b" gives "a", "" and "b". The fields are views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// Digits only: a sign, a space or an empty text gives nullopt, and so does a value over 64 bits,
// such as 18446744073709551616.
std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t NumberField(std::string_view text, const char* what) {
  const auto value = Number(text);
  if (!value) throw ContainerError(std::string("bad header: ") + what + " is not a number");
  return *value;
}

// "16 Dec 2026 10-00 +0000" in seconds since 1970 UTC, or 0 when it is not of that form.
std::int64_t BuildTimeOfText(std::string_view text) {
  // A text of another form costs only the time, not the container, so the tests below return 0 and
  // do not throw. The clock has "-" between its parts; a ":" there would split the header into
  // more fields.
  const auto fields = Split(text, ' ');
  if (fields.size() != 5) return 0;
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), fields[1]);
  const auto day = Number(fields[0]);
  const auto year = Number(fields[2]);
  const auto clock = Split(fields[3], '-');
  const std::string_view zone = fields[4];
  if (month == std::end(kMonths) || !day || !year || clock.size() != 2 || zone.size() != 5 ||
      (zone[0] != '+' && zone[0] != '-'))
    return 0;
  const auto hour = Number(clock[0]);
  const auto minute = Number(clock[1]);
  const auto zone_hours = Number(zone.substr(1, 2));
  const auto zone_minutes = Number(zone.substr(3, 2));
  if (!hour || !minute || !zone_hours || !zone_minutes || *hour > 23 || *minute > 59 ||
      *year < 1970 || *year > 9999)
    return 0;
  // chrono::day promises no value for a number above 255, so 272 might come out as 16; capped at
  // 255 it fails ok(). That test also refuses dates such as 30 Feb.
  const std::chrono::year_month_day date{
      std::chrono::year(static_cast<int>(*year)),
      std::chrono::month(static_cast<unsigned>(month - std::begin(kMonths) + 1)),
      std::chrono::day(static_cast<unsigned>(std::min<std::uint64_t>(*day, 255)))};
  if (!date.ok()) return 0;
  const std::int64_t offset = static_cast<std::int64_t>(*zone_hours * 3600 + *zone_minutes * 60);
  const std::int64_t local = std::chrono::sys_days(date).time_since_epoch().count() * 86400 +
                             static_cast<std::int64_t>(*hour * 3600 + *minute * 60);
  // A zone with "+" is ahead of UTC, so its offset is taken off: 10-00 +0200 is 08-00 UTC, and
  // 10-00 -0200 is 12-00 UTC.
  const std::int64_t seconds = zone[0] == '+' ? local - offset : local + offset;
  return std::max<std::int64_t>(0, seconds);
}

// What a ".info" list says of one member.
struct ListedMember {
  std::uint64_t size = 0;
  std::string digest;  // lower-case hexadecimal: 32 digits MD5, 64 digits SHA-256
};

// Returns the entries by member name. A name with a ":" in it makes too many fields and is refused
// like any other bad line. When a name is listed twice, the later entry stands.
std::map<std::string, ListedMember> ParseInfo(std::string_view text) {
  std::map<std::string, ListedMember> listed;
  int line_number = 0;
  for (std::string_view line : Split(text, '\n')) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line repeats the header; a signed list ends with its signature line.
    if (line.empty() || line.starts_with("ClamAV-VDB:") || line.starts_with("DSIG:")) continue;
    const auto fields = Split(line, ':');
    const auto size = fields.size() == 3 ? Number(fields[1]) : std::nullopt;
    if (!size || fields[0].empty() || (fields[2].size() != 32 && fields[2].size() != 64) ||
        !IsHexText(fields[2]))
      throw ContainerError(".info line " + std::to_string(line_number) +
                           ": expected NAME:SIZE:DIGEST");
    // In lower case because CheckListed compares digests as text.
    listed[std::string(fields[0])] = ListedMember{*size, Lower(fields[2])};
  }
  return listed;
}

// Digests of a member read before the ".info" list that may name it.
struct SeenMember {
  std::uint64_t size = 0;
  // Both digests stay empty for the .info member itself and for members read after the list, which
  // are checked at once.
  std::string md5;
  std::string sha256;
};

// digest must be of the kind the entry uses, in lower case. The size goes first, so a cut member
// is reported by its length.
void CheckListed(const std::string& name, const ListedMember& listed, std::uint64_t size,
                 const std::string& digest) {
  if (size != listed.size)
    throw ContainerError("member " + name + " has " + std::to_string(size) +
                         " bytes, its .info entry says " + std::to_string(listed.size));
  if (digest != listed.digest)
    throw ContainerError("member " + name + " does not match the digest its .info entry gives");
}

std::string DigestFor(const ListedMember& listed, std::string_view bytes) {
  return HexDigestOf(listed.digest.size() == 32 ? DigestKind::kMd5 : DigestKind::kSha256, bytes);
}

// Frees the reader on every way out of ReadSignatureContainer, the throws included.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

// The dot is looked for after the last slash, so "sets.d/main" has no extension, while a bare
// ".info" is all extension.
std::string KindOfName(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : Lower(name.substr(dot));
}

std::optional<ContainerKind> ContainerKindOf(std::string_view path) {
  const std::string kind = KindOfName(path);
  if (kind == ".cvd") return ContainerKind::Cvd;
  if (kind == ".cld") return ContainerKind::Cld;
  if (kind == ".cud") return ContainerKind::Cud;
  return std::nullopt;
}

// Reads the first 512 bytes alone, so a whole container may be passed. The padding is cut before
// the split, or it would stay on the last field, and "123   " is not a number.
ContainerHeader ParseContainerHeader(std::string_view header) {
  if (header.size() < kHeaderSize)
    throw ContainerError("shorter than its " + std::to_string(kHeaderSize) + "-byte header");
  header = header.substr(0, kHeaderSize);
  // The text is padded with spaces (older writers: NUL bytes) up to the fixed size.
  const auto end = header.find_last_not_of(std::string_view(" \0", 2));
  header = end == std::string_view::npos ? std::string_view() : header.substr(0, end + 1);
  if (std::any_of(header.begin(), header.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    throw ContainerError("bad header: control characters in its text");
  const auto fields = Split(header, ':');
  if (fields[0] != kMagic) throw ContainerError("bad header: it does not start with ClamAV-VDB:");
  if (fields.size() != 8 && fields.size() != 9)
    throw ContainerError("bad header: " + std::to_string(fields.size()) +
                         " fields, expected 8 or 9");
  ContainerHeader parsed;
  parsed.build_time = std::string(fields[1]);
  parsed.version = NumberField(fields[2], "the version");
  parsed.signatures = NumberField(fields[3], "the signature count");
  parsed.functionality_level = NumberField(fields[4], "the functionality level");
  parsed.md5 = Lower(fields[5]);
  parsed.builder = std::string(fields[7]);
  if (fields.size() == 9) {
    // Capped before the cast, since a larger value would turn negative as a signed number.
    parsed.build_seconds = static_cast<std::int64_t>(
        std::min<std::uint64_t>(NumberField(fields[8], "the build time in seconds"), INT64_MAX));
  } else {
    parsed.build_seconds = BuildTimeOfText(parsed.build_time);
  }
  return parsed;
}

ContainerContent ReadSignatureContainer(ContainerKind kind, std::string_view bytes,
                                        const MemberFilter& filter, std::uint64_t max_unpacked) {
  ContainerContent content;
  // Throws for anything shorter than the header, which keeps the substr below in range.
  content.header = ParseContainerHeader(bytes);
  const std::string_view body = bytes.substr(kHeaderSize);
  // Only a .cvd has its MD5 field tested, over the archive as stored and before libarchive sees
  // any of it.
  if (kind == ContainerKind::Cvd) {
    if (content.header.md5.size() != 32 || !IsHexText(content.header.md5))
      throw ContainerError("bad header: the MD5 field is not 32 hexadecimal digits");
    if (HexDigestOf(DigestKind::kMd5, body) != content.header.md5)
      throw ContainerError("the archive does not match the header's MD5");
  }
  if (body.empty()) throw ContainerError("no archive after the header");

  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) throw ContainerError("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // libarchive reads body in place, so bytes must stay alive as long as the reader.
  if (archive_read_open_memory(reader.get(), body.data(), body.size()) != ARCHIVE_OK)
    throw ContainerError("not a readable tar archive: " + ArchiveError(reader.get()));

  // Empty until the .info member is met, which tells the loop whether a member can be checked at
  // once.
  std::optional<std::map<std::string, ListedMember>> listed;
  std::map<std::string, SeenMember> seen;  // every regular member, by name
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      throw ContainerError("damaged archive: " + ArchiveError(reader.get()));
    // libarchive counts its own pass-through layer as a filter, so a plain tar gives 1 and a gzip
    // one 2.
    content.compressed = archive_filter_count(reader.get()) > 1;
    // Directories and links are not noted in seen, so a listed name that belongs to one is
    // reported missing.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = archive_entry_pathname(entry);
    std::string name = path != nullptr ? path : "";
    // Makes "./main.ndb" match "main.ndb" in .info and count as the same name in the duplicate
    // test.
    if (name.starts_with("./")) name.erase(0, 2);
    if (seen.contains(name)) throw ContainerError("member " + name + " appears twice");

    std::string data;
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (n < 0) throw ContainerError("damaged archive: " + ArchiveError(reader.get()));
      if (n == 0) break;
      // The total covers all regular members, also those the filter turns down, and is tested
      // before the append, so data cannot grow past the limit.
      unpacked += static_cast<std::uint64_t>(n);
      if (unpacked > max_unpacked)
        throw ContainerError("its members unpack to more than " + std::to_string(max_unpacked) +
                             " bytes");
      data.append(buffer, static_cast<std::size_t>(n));
    }

    const std::string kind_of_member = KindOfName(name);
    SeenMember& member = seen[name];
    member.size = data.size();
    if (kind_of_member == ".info") {
      if (listed) throw ContainerError("more than one .info member");
      listed = ParseInfo(data);
      // Members read before the list are checked against it now.
      for (const auto& [seen_name, earlier] : seen) {
        const auto it = listed->find(seen_name);
        // The .info member has no stored digest, so if it lists itself it is not compared, only
        // found present at the end.
        if (it == listed->end() || seen_name == name) continue;
        CheckListed(seen_name, it->second, earlier.size,
                    it->second.digest.size() == 32 ? earlier.md5 : earlier.sha256);
        ++content.verified;
      }
    } else if (listed) {
      if (const auto it = listed->find(name); it != listed->end()) {
        CheckListed(name, it->second, data.size(), DigestFor(it->second, data));
        ++content.verified;
      }
    } else {
      // Which digest an entry will give is not known before the list is read, so both are kept;
      // the bytes themselves may be moved out below.
      member.md5 = HexDigestOf(DigestKind::kMd5, data);
      member.sha256 = HexDigestOf(DigestKind::kSha256, data);
    }

    // An .info member goes to skipped without the filter being asked.
    if (kind_of_member != ".info" && filter(name))
      content.members.push_back(ContainerMember{std::move(name), std::move(data)});
    else
      ++content.skipped[kind_of_member];
  }
  if (listed) {
    // This has to wait for the end of the archive, as a listed member may be the last one.
    for (const auto& [name, entry] : *listed)
      if (!seen.contains(name))
        throw ContainerError("member " + name + " is listed in .info but missing");
  }
  return content;
}

}  // namespace tarvenor::sigsource
