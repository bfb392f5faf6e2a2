#include "platform/lzma_decoder_guard.h"

#include <dlfcn.h>
#include <lzma.h>

#include <algorithm>

namespace tarvenor::platform {

namespace {

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

thread_local std::uint64_t limit = kNoLimit;
thread_local bool refused = false;

// liblzma's own definition of name (the version every liblzma 5 exports it under).
template <typename Function>
Function* Real(const char* name) {
  void* found = dlvsym(RTLD_NEXT, name, "XZ_5.0");
  if (found == nullptr) found = dlsym(RTLD_NEXT, name);
  return reinterpret_cast<Function*>(found);
}

}  // namespace

LzmaDecoderLimit::LzmaDecoderLimit(std::uint64_t bytes) : previous_(limit) {
  limit = std::min(bytes, previous_);
  refused = false;
}

LzmaDecoderLimit::~LzmaDecoderLimit() { limit = previous_; }

bool TakeLzmaMemoryRefusal() {
  const bool was = refused;
  refused = false;
  return was;
}

}  // namespace tarvenor::platform

using tarvenor::platform::kNoLimit;
using tarvenor::platform::limit;
using tarvenor::platform::Real;
using tarvenor::platform::refused;

// Default visibility: the dynamic linker must see these in the program's symbol table.
extern "C" __attribute__((visibility("default"))) lzma_ret lzma_raw_decoder(
    lzma_stream* strm, const lzma_filter* filters) {
  static auto* const real = Real<lzma_ret(lzma_stream*, const lzma_filter*)>("lzma_raw_decoder");
  if (real == nullptr) return LZMA_PROG_ERROR;
  if (limit != kNoLimit) {
    const std::uint64_t need = lzma_raw_decoder_memusage(filters);
    if (need == UINT64_MAX || need > limit) {
      refused = true;
      return LZMA_MEMLIMIT_ERROR;
    }
  }
  return real(strm, filters);
}

extern "C" __attribute__((visibility("default"))) lzma_ret lzma_stream_decoder(
    lzma_stream* strm, std::uint64_t memlimit, std::uint32_t flags) {
  static auto* const real =
      Real<lzma_ret(lzma_stream*, std::uint64_t, std::uint32_t)>("lzma_stream_decoder");
  if (real == nullptr) return LZMA_PROG_ERROR;
  // liblzma takes 0 as "no room at all" only from 1 on.
  return real(strm, std::max<std::uint64_t>(std::min(memlimit, limit), 1), flags);
}

extern "C" __attribute__((visibility("default"))) lzma_ret lzma_alone_decoder(
    lzma_stream* strm, std::uint64_t memlimit) {
  static auto* const real = Real<lzma_ret(lzma_stream*, std::uint64_t)>("lzma_alone_decoder");
  if (real == nullptr) return LZMA_PROG_ERROR;
  return real(strm, std::max<std::uint64_t>(std::min(memlimit, limit), 1));
}

// Passed on unchanged; a stream stopped by its memory limit under a thread limit is noted.
extern "C" __attribute__((visibility("default"))) lzma_ret lzma_code(lzma_stream* strm,
                                                                     lzma_action action) {
  static auto* const real = Real<lzma_ret(lzma_stream*, lzma_action)>("lzma_code");
  if (real == nullptr) return LZMA_PROG_ERROR;
  const lzma_ret status = real(strm, action);
  if (status == LZMA_MEMLIMIT_ERROR && limit != kNoLimit) refused = true;
  return status;
}
