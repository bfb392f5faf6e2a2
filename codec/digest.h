#pragma once
// Message digests (MD5, SHA-1, SHA-256) through OpenSSL: this is the one place that sets up a
// digest, for whole byte strings and for data that arrives in pieces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tarvenor {

enum class DigestKind { kMd5, kSha1, kSha256 };

constexpr std::size_t DigestSize(DigestKind kind) {
  return kind == DigestKind::kMd5 ? 16 : kind == DigestKind::kSha1 ? 20 : 32;
}
constexpr std::size_t kLargestDigestSize = 32;

// The digest of length bytes at data, written to out (DigestSize(kind) bytes). False when the
// library cannot compute it.
bool ComputeDigest(DigestKind kind, const void* data, std::size_t length, std::uint8_t* out);

// The digest of bytes in lower-case hexadecimal; nullopt when it cannot be computed.
std::optional<std::string> HexDigest(DigestKind kind, std::string_view bytes);

// The SHA-256 digest of bytes as 64 lower-case hexadecimal digits. Throws std::runtime_error
// when the library cannot compute it.
std::string Sha256Hex(std::string_view bytes);

// One digest over data given in pieces. The context is allocated once and may be started
// again for each new message, so a pooled Digester allocates nothing per message.
// Threads: one thread at a time.
class Digester {
 public:
  Digester();  // Valid() tells whether the context could be allocated
  ~Digester();
  Digester(Digester&& other) noexcept;
  Digester& operator=(Digester&& other) noexcept;
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  bool Valid() const { return context_ != nullptr; }
  // Begins a new message of kind, forgetting any unfinished one. False on failure.
  bool Start(DigestKind kind);
  bool Update(const void* data, std::size_t length);
  bool Update(std::string_view bytes) { return Update(bytes.data(), bytes.size()); }
  // Writes the digest (DigestSize of the kind started) to out. False on failure.
  bool Finish(std::uint8_t* out);
  // The digest in lower-case hexadecimal; nullopt on failure.
  std::optional<std::string> FinishHex();

 private:
  evp_md_ctx_st* context_ = nullptr;
  DigestKind kind_ = DigestKind::kSha256;
};

}  // namespace tarvenor
