#pragma once
// Container files of the open-source scanner's signature sets (".cvd", ".cld", ".cud"): a
// 512-byte text header, then a tar archive, gzip-compressed or not. The header is
//   ClamAV-VDB:BUILD TIME:VERSION:SIGNATURES:FUNCTIONALITY LEVEL:MD5:DIGITAL
//   SIGNATURE:BUILDER[:BUILD SECONDS]
// padded with spaces. A ".cvd" carries in MD5 the digest of everything after the header; the
// archive's ".info" member, when there is one, repeats the header on its first line and then
// lists members as "NAME:SIZE:DIGEST" (DIGEST: hexadecimal SHA-256, or MD5 in older sets).
// The digital signature is not checked: its key is the publisher's, and the digests above
// already refuse a damaged file.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvenor::sigsource {

enum class ContainerKind { Cvd, Cld, Cud };

// The lower-cased extension of path with its dot (".cvd"): the text from the last "." after
// the last "/"; "" when there is none.
std::string KindOfName(std::string_view path);

// The container kind that path's extension names (any letter case), if any.
std::optional<ContainerKind> ContainerKindOf(std::string_view path);

// A container that cannot be read as one: bad header, wrong digest, damaged archive. The
// message says why, without the container's own name (the caller adds it).
class ContainerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ContainerHeader {
  std::string build_time;  // as written: "16 Dec 2026 10-00 +0000"
  // The build time in seconds since 1970 UTC: the BUILD SECONDS field when there is one, else
  // BUILD TIME read as "DAY MON YEAR HH-MM +HHMM" (English month abbreviation); 0 when neither
  // can be read (the header is still taken: the time is only shown).
  std::int64_t build_seconds = 0;
  std::uint64_t version = 0;
  std::uint64_t signatures = 0;
  std::uint64_t functionality_level = 0;
  std::string md5;
  std::string builder;
};

struct ContainerMember {
  std::string name;  // the member's path in the archive
  std::string bytes;
};

struct ContainerContent {
  ContainerHeader header;
  bool compressed = false;
  std::vector<ContainerMember> members;  // the imported ones, in archive order
  // Members not imported, counted by kind (".ldb", ".info"; "" for a name without extension).
  std::map<std::string, int> skipped;
  int verified = 0;  // members whose size and digest the ".info" list confirmed
};

// Decides whether a member (by its name) is imported.
using MemberFilter = std::function<bool(std::string_view name)>;

// Parses the header (its fields' form; for a ".cvd", the MD5 of the rest of the file), then
// reads the archive with libarchive and returns the members filter accepts. Every member the
// ".info" list names must be there with that size and digest; members it does not name are
// still taken. Throws ContainerError when any of this fails, or when the unpacked members
// would exceed max_unpacked bytes in all.
ContainerContent ReadSignatureContainer(ContainerKind kind, std::string_view bytes,
                                        const MemberFilter& filter,
                                        std::uint64_t max_unpacked = std::uint64_t{4} << 30);

// Parses the first 512 bytes of a container as its header; throws ContainerError.
ContainerHeader ParseContainerHeader(std::string_view header);

}  // namespace tarvenor::sigsource
