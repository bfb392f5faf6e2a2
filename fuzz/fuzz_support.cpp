/*
 * Gives the fuzz targets a scratch folder, a way to stop on failure and a cursor over the input.
 * Failures end in std::abort, so the fuzzer sees a crash on the input at hand. Every read advances
 * one position, which never passes the size.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarvenor::fuzz {
namespace {

std::string MakeScratchFolder() {
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/tarvenor-fuzz-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  // The exit handler captures nothing, so it needs a static; built before std::atexit is called,
  // the string outlives the handler.
  static std::string folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return pattern + "/";
}

}  // namespace

const std::string& ScratchFolder() {
  static const std::string folder = MakeScratchFolder();
  return folder;
}

void WriteFixture(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a write error that shows only then is still caught.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write fixture %s\n", path.c_str());
    std::abort();
  }
}

void Check(bool condition, const char* message) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %s\n", message);
  std::abort();
}

std::uint8_t InputReader::Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

std::uint16_t InputReader::U16() {
  // Read in its own statement because the operands of | have no fixed order; bytes 34 12 give
  // 0x1234.
  std::uint16_t low = Byte();
  return static_cast<std::uint16_t>(low | (Byte() << 8));
}

std::uint32_t InputReader::U32() {
  std::uint32_t low = U16();
  return low | (static_cast<std::uint32_t>(U16()) << 16);
}

std::string InputReader::Bytes(std::size_t count) {
  std::size_t n = std::min(count, size_ - pos_);
  std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
  pos_ += n;
  return out;
}

std::string InputReader::Rest() { return Bytes(size_ - pos_); }

}  // namespace tarvenor::fuzz
