#pragma once
// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvenor::fuzz {

// A private folder (ending with "/") made once per process, on tmpfs when there is one, and
// removed with its content when the process exits.
const std::string& ScratchFolder();

// Writes content to path, replacing it; aborts the run when the write fails (a broken fixture
// must not pass for a finding-free run).
void WriteFixture(const std::string& path, const std::string& content);

// Aborts with message when condition is false: a property of the code under test was broken.
void Check(bool condition, const char* message);

// Splits fuzz input into typed fields, front to back; reads past the end give zeros / empty.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte();
  std::uint16_t U16();
  std::uint32_t U32();
  // The next count bytes (fewer when the input runs out).
  std::string Bytes(std::size_t count);
  std::string Rest();

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace tarvenor::fuzz
