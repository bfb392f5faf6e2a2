#pragma once
// Little-endian integers in byte buffers, as the database formats and the archive headers
// store them. Byte by byte, so any alignment and any host order will do.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvenor {

constexpr std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
constexpr std::uint64_t LoadLe64(const std::uint8_t* p) {
  return std::uint64_t{LoadLe32(p)} | (std::uint64_t{LoadLe32(p + 4)} << 32);
}
// The first count (at most 8) bytes at p as one little-endian number.
constexpr std::uint64_t LoadLe(const std::uint8_t* p, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | p[i - 1];
  return value;
}
inline std::uint32_t LoadLe32(const char* p) {
  return LoadLe32(reinterpret_cast<const std::uint8_t*>(p));
}
inline std::uint64_t LoadLe(const char* p, std::size_t count) {
  return LoadLe(reinterpret_cast<const std::uint8_t*>(p), count);
}

constexpr void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes over bytes at..at+3 (at+7) of out, which must already hold them.
inline void PutLe32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
inline void PutLe64(std::string& out, std::size_t at, std::uint64_t v) {
  PutLe32(out, at, static_cast<std::uint32_t>(v));
  PutLe32(out, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void AppendLe32(std::string& out, std::uint32_t v) {
  out.append(4, '\0');
  PutLe32(out, out.size() - 4, v);
}
inline void AppendLe64(std::string& out, std::uint64_t v) {
  out.append(8, '\0');
  PutLe64(out, out.size() - 8, v);
}

}  // namespace tarvenor
