#pragma once
// Builds signature container files (".cvd", ".cld", ".cud") in memory: a computed 512-byte
// header, then a tar archive made with libarchive, gzip-compressed or not.

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "tests/kernel/archive_builder.h"

namespace tarvenor::testing {

inline std::string HexDigestOf(const EVP_MD* kind, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// An ".info" member's text listing members by SHA-256 (or MD5 with md5 true), after the
// header line the writer repeats there.
inline std::string InfoListing(const std::vector<ArchiveMember>& members, bool md5 = false) {
  std::string text = "ClamAV-VDB:16 Dec 2026 10-00 +0000:7:3:90:X:X:tester:1797400000\n";
  for (const auto& member : members)
    text += member.name + ":" + std::to_string(member.bytes.size()) + ":" +
            HexDigestOf(md5 ? EVP_md5() : EVP_sha256(), member.bytes) + "\n";
  return text;
}

// The header for archive (its MD5 computed unless md5 is given), padded with spaces.
inline std::string ContainerHeaderFor(const std::string& archive, std::string md5 = "") {
  if (md5.empty()) md5 = HexDigestOf(EVP_md5(), archive);
  std::string header = "ClamAV-VDB:16 Dec 2026 10-00 +0000:7:3:90:" + md5 + ":X:tester:1797400000";
  header.resize(512, ' ');
  return header;
}

inline std::string BuildContainer(const std::vector<ArchiveMember>& members, bool gzip = true) {
  const std::string archive = BuildArchive("tar", gzip ? "gzip" : "", members);
  return ContainerHeaderFor(archive) + archive;
}

}  // namespace tarvenor::testing
