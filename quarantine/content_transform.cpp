#include "quarantine/content_transform.h"

#include <cstdint>

namespace tarvenor {
namespace {

constexpr std::string_view kHeader("TRVQTN1\n", 8);

// Combines bytes with the key stream in place; applying it twice gives the bytes back.
void CombineWithKeyStream(std::string& bytes) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;  // xorshift64, a fixed seed
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // 1..255: a key byte of 0 would leave the original byte in place.
    const auto key = static_cast<unsigned char>(1 + (state >> 32) % 255);
    byte = static_cast<char>(static_cast<unsigned char>(byte) ^ key);
  }
}

}  // namespace

std::string ToStoredForm(std::string_view original) {
  std::string body(original);
  CombineWithKeyStream(body);
  return std::string(kHeader) + body;
}

std::optional<std::string> FromStoredForm(std::string_view stored) {
  if (!stored.starts_with(kHeader)) return std::nullopt;
  std::string body(stored.substr(kHeader.size()));
  CombineWithKeyStream(body);
  return body;
}

}  // namespace tarvenor
