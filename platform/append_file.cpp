/*
 * Turns a failed append-mode fopen into an error code.
 */
#include "platform/append_file.h"

#include <cerrno>

namespace tarvenor::platform {

std::FILE* OpenForAppending(const std::string& path, std::error_code& error) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  // Success leaves error untouched, so test the pointer.
  if (file == nullptr) error = std::error_code(errno, std::generic_category());
  return file;
}

}  // namespace tarvenor::platform
