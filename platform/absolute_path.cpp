/*
 * Prefixes a relative path with the current folder, then rebuilds it part by part.
 */
#include "platform/absolute_path.h"

#include <filesystem>
#include <system_error>

namespace tarvenor::platform {

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  std::string text;
  for (const auto& part : absolute.relative_path()) {
    if (part == ".") continue;
    // A trailing slash yields an empty last part, so in /home "a/" becomes "/home/a/".
    if (!text.empty() && text.back() != '/') text += '/';
    text += part.string();
  }
  return "/" + text;
}

}  // namespace tarvenor::platform
