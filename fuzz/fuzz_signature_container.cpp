// The signature container reader on arbitrary files. The first input byte picks the kind
// (.cvd, .cld, .cud) and whether a well-formed header with the right MD5 is put in front of
// the rest, so that the archive reader and the ".info" checks are reached, not only the header.
// Properties: a refused file is refused with a ContainerError and nothing else; an accepted one
// gives only members the filter accepted, with names, within the unpack bound, and no more
// verified members than members read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/digest.h"
#include "fuzz/fuzz_support.h"
#include "sigsource/signature_container.h"

namespace {

std::string HeaderFor(const std::string& body) {
  std::string header = "ClamAV-VDB:16 Dec 2026 10-00 +0000:1:1:90:";
  header += tarvenor::HexDigest(tarvenor::DigestKind::kMd5, body).value_or("");
  header += ":X:fuzz:1797400000";
  header.resize(512, ' ');
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  fuzz::InputReader in(data, size);
  const std::uint8_t mode = in.Byte();
  const auto kind = static_cast<sigsource::ContainerKind>(mode % 3);
  std::string file = in.Rest();
  if ((mode & 4) != 0) file = HeaderFor(file) + file;

  constexpr std::uint64_t kMaxUnpacked = 1 << 20;
  const auto accept = [](std::string_view name) {
    const std::string member_kind = sigsource::KindOfName(name);
    return member_kind == ".hdb" || member_kind == ".ndb";
  };
  try {
    const auto content = sigsource::ReadSignatureContainer(kind, file, accept, kMaxUnpacked);
    std::uint64_t total = 0;
    int skipped = 0;
    for (const auto& member : content.members) {
      fuzz::Check(accept(member.name), "a member the filter refuses was imported");
      total += member.bytes.size();
    }
    for (const auto& [member_kind, count] : content.skipped) skipped += count;
    fuzz::Check(total <= kMaxUnpacked, "members beyond the unpack bound");
    fuzz::Check(content.verified <= static_cast<int>(content.members.size()) + skipped,
                "more members verified than read");
  } catch (const sigsource::ContainerError&) {
  }
  return 0;
}
