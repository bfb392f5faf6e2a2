#pragma once
// The file fingerprint: MD5 of the whole file in upper-case hex, ":", the size in decimal.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tarvenor {

using Md5Digest = std::array<std::uint8_t, 16>;

// MD5 (OpenSSL EVP) of the whole file opened for examination; nullopt when it cannot be
// opened. A read error part-way ends the reading: the digest covers the bytes read before it.
std::optional<Md5Digest> GetFileMD5(platform::FileSystem& fs, const std::string& path);
// 32 upper-case hexadecimal digits.
std::string DigestToHex(const Md5Digest& digest);
// Two upper-case hexadecimal digits per byte, as a pattern record's text is written.
std::string BytesToHex(std::string_view bytes);
// The file's size in decimal (64-bit); nullopt when it cannot be opened for examination.
std::optional<std::string> GetFileSizeStr(platform::FileSystem& fs, const std::string& path);

}  // namespace tarvenor
