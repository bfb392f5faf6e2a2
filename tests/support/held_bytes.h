#pragma once
// A MappedFile over bytes held in memory, for loading images that tests build.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/file_system.h"

namespace tarvenor::testing {

class HeldBytes : public platform::MappedFile {
 public:
  explicit HeldBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::uint8_t* Data() const override {
    return reinterpret_cast<const std::uint8_t*>(bytes_.data());
  }
  std::size_t Size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
};

}  // namespace tarvenor::testing
