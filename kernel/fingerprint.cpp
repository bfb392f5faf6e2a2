/*
 * Opens a file through the given file system to compute its MD5 digest or its size as text, and
 * turns bytes into upper-case hexadecimal. A file that can't be opened gives an empty result, and
 * the error code behind it is not passed on.
 */
#include "kernel/fingerprint.h"

#include <openssl/evp.h>

#include <memory>

namespace tarvenor {

namespace {

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Md5Digest> GetFileMD5(platform::FileSystem& fs, const std::string& path) {
  std::error_code error;
  const auto file = fs.OpenForExamination(path, error);
  if (!file) return std::nullopt;

  // The deleter frees the context on every return path, including a failed initialisation.
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  const std::int64_t size = file->Size();
  // Noted before the rewind so that the file's position can be put back after hashing.
  const std::int64_t position = file->Position();
  if (file->Seek(0)) {
    // One fixed buffer; the reading stops at the end, at the size noted at the start, or at
    // a read error (the digest then covers what was read before it).
    unsigned char buffer[4096];
    std::int64_t total = 0;
    while (total < size) {
      const std::int64_t got = file->Read(buffer, sizeof buffer);
      if (got <= 0) break;
      EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got));
      total += got;
    }
  }
  file->Seek(position);

  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::string BytesToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and its shift would index before
    // the table; as unsigned it gives 14 and 9, "E9".
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string DigestToHex(const Md5Digest& digest) {
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<std::string> GetFileSizeStr(platform::FileSystem& fs, const std::string& path) {
  std::error_code error;
  const auto file = fs.OpenForExamination(path, error);
  if (!file) return std::nullopt;
  return std::to_string(file->Size());
}

}  // namespace tarvenor
