#include "kernel/match/fingerprint.h"

#include "codec/digest.h"
#include "codec/hex.h"

namespace tarvenor {

std::optional<Md5Digest> GetFileMD5(platform::FileSystem& fs, const std::string& path) {
  std::error_code error;
  const auto file = fs.OpenForExamination(path, error);
  if (!file) return std::nullopt;

  Digester digester;
  if (!digester.Start(DigestKind::kMd5)) return std::nullopt;
  const std::int64_t size = file->Size();
  const std::int64_t position = file->Position();
  if (file->Seek(0)) {
    // One fixed buffer; the reading stops at the end, at the size noted at the start, or at
    // a read error (the digest then covers what was read before it).
    unsigned char buffer[4096];
    std::int64_t total = 0;
    while (total < size) {
      const std::int64_t got = file->Read(buffer, sizeof buffer);
      if (got <= 0) break;
      digester.Update(buffer, static_cast<std::size_t>(got));
      total += got;
    }
  }
  file->Seek(position);

  Md5Digest digest{};
  if (!digester.Finish(digest.data())) return std::nullopt;
  return digest;
}

std::string BytesToHex(std::string_view bytes) { return ToHex(bytes, HexCase::kUpper); }

std::string DigestToHex(const Md5Digest& digest) {
  return ToHex(digest.data(), digest.size(), HexCase::kUpper);
}

std::optional<std::string> GetFileSizeStr(platform::FileSystem& fs, const std::string& path) {
  std::error_code error;
  const auto file = fs.OpenForExamination(path, error);
  if (!file) return std::nullopt;
  return std::to_string(file->Size());
}

}  // namespace tarvenor
