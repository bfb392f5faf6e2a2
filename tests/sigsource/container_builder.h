#pragma once
// Builds signature container files (".cvd", ".cld", ".cud") in memory: a computed 512-byte
// header, then a tar archive made with libarchive, gzip-compressed or not.

#include <string>
#include <vector>

#include "tests/kernel/archive_builder.h"
#include "tests/support/hex_digest.h"

namespace tarvenor::testing {

// An ".info" member's text listing members by SHA-256 (or MD5 with md5 true), after the
// header line the writer repeats there.
inline std::string InfoListing(const std::vector<ArchiveMember>& members, bool md5 = false) {
  std::string text = "ClamAV-VDB:16 Dec 2026 10-00 +0000:7:3:90:X:X:tester:1797400000\n";
  for (const auto& member : members)
    text += member.name + ":" + std::to_string(member.bytes.size()) + ":" +
            HexDigestOf(md5 ? DigestKind::kMd5 : DigestKind::kSha256, member.bytes) + "\n";
  return text;
}

// The header's build time: its text, and the build seconds field (empty: the header has
// only eight fields).
struct BuildTimeFields {
  std::string text = "16 Dec 2026 10-00 +0000";
  std::string seconds = "1797400000";
};

// The header for archive (its MD5 computed unless md5 is given), padded with spaces.
inline std::string ContainerHeaderFor(const std::string& archive, std::string md5 = "",
                                      const BuildTimeFields& time = {}) {
  if (md5.empty()) md5 = HexDigestOf(DigestKind::kMd5, archive);
  std::string header = "ClamAV-VDB:" + time.text + ":7:3:90:" + md5 + ":X:tester";
  if (!time.seconds.empty()) header += ":" + time.seconds;
  header.resize(512, ' ');
  return header;
}

inline std::string BuildContainer(const std::vector<ArchiveMember>& members, bool gzip = true,
                                  const BuildTimeFields& time = {}) {
  const std::string archive = BuildArchive("tar", gzip ? "gzip" : "", members);
  return ContainerHeaderFor(archive, "", time) + archive;
}

}  // namespace tarvenor::testing
