/*
 * Computes digests through OpenSSL's EVP calls, either in one call or piece by piece over a
 * reusable context. Both ways pick the algorithm through one mapping and hand out a result only
 * when its length equals DigestSize. A piecewise digest needs Start, then its Update calls, then
 * Finish.
 */
#include "codec/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "codec/hex.h"

namespace tarvenor {
namespace {

const EVP_MD* Algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5:
      return EVP_md5();
    case DigestKind::kSha1:
      return EVP_sha1();
    case DigestKind::kSha256:
      break;
  }
  // Reached for kSha256, and also for a value outside the enumerators, so the function returns an
  // algorithm on every path.
  return EVP_sha256();
}

}  // namespace

bool ComputeDigest(DigestKind kind, const void* data, std::size_t length, std::uint8_t* out) {
  // Sized for OpenSSL's largest digest; out is written only once the size is confirmed, so a
  // failure leaves it untouched.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest, &size, Algorithm(kind), nullptr) != 1 ||
      size != DigestSize(kind)) {
    return false;
  }
  std::copy(digest, digest + size, out);
  return true;
}

std::optional<std::string> HexDigest(DigestKind kind, std::string_view bytes) {
  std::uint8_t digest[kLargestDigestSize];
  if (!ComputeDigest(kind, bytes.data(), bytes.size(), digest)) return std::nullopt;
  return ToHex(digest, DigestSize(kind));
}

std::string Sha256Hex(std::string_view bytes) {
  std::optional<std::string> hex = HexDigest(DigestKind::kSha256, bytes);
  if (!hex) throw std::runtime_error("SHA-256 could not be computed");
  return *std::move(hex);
}

Digester::Digester() : context_(EVP_MD_CTX_new()) {}

Digester::~Digester() { EVP_MD_CTX_free(context_); }

// The source is left with a null context, so its destructor frees nothing and its Start, Update
// and Finish return false.
Digester::Digester(Digester&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), kind_(other.kind_) {}

Digester& Digester::operator=(Digester&& other) noexcept {
  // Without this test a self-move would free the context and then keep the dangling pointer.
  if (this != &other) {
    EVP_MD_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
    kind_ = other.kind_;
  }
  return *this;
}

bool Digester::Start(DigestKind kind) {
  // Finish checks the digest's length against this kind.
  kind_ = kind;
  return context_ != nullptr && EVP_DigestInit_ex(context_, Algorithm(kind), nullptr) == 1;
}

bool Digester::Update(const void* data, std::size_t length) {
  return context_ != nullptr && EVP_DigestUpdate(context_, data, length) == 1;
}

bool Digester::Finish(std::uint8_t* out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (context_ == nullptr || EVP_DigestFinal_ex(context_, digest, &size) != 1 ||
      size != DigestSize(kind_)) {
    return false;
  }
  std::copy(digest, digest + size, out);
  return true;
}

std::optional<std::string> Digester::FinishHex() {
  std::uint8_t digest[kLargestDigestSize];
  if (!Finish(digest)) return std::nullopt;
  return ToHex(digest, DigestSize(kind_));
}

}  // namespace tarvenor
