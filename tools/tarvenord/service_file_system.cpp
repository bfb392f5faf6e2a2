#include "tools/tarvenord/service_file_system.h"

#include "platform/descriptor_file.h"

namespace tarvenor::tools {
namespace {

thread_local int handed_fd = -1;

bool IsHanded(const std::string& path) { return handed_fd >= 0 && path == kHandedFileName; }

}  // namespace

ServiceFileSystem& ServiceFileSystem::Instance() {
  static ServiceFileSystem instance;
  return instance;
}

std::unique_ptr<platform::ReadableFile> ServiceFileSystem::OpenForExamination(
    const std::string& path, std::error_code& error) {
  if (IsHanded(path)) return platform::OpenDescriptorForExamination(handed_fd, error);
  return ForwardingFileSystem::OpenForExamination(path, error);
}

std::unique_ptr<platform::ReadableFile> ServiceFileSystem::OpenListedForExamination(
    const std::string& path, std::error_code& error) {
  if (IsHanded(path)) return platform::OpenDescriptorForExamination(handed_fd, error);
  return ForwardingFileSystem::OpenListedForExamination(path, error);
}

std::unique_ptr<platform::ReadableFile> ServiceFileSystem::OpenShared(const std::string& path,
                                                                      std::error_code& error) {
  if (IsHanded(path)) return platform::OpenDescriptorForExamination(handed_fd, error);
  return ForwardingFileSystem::OpenShared(path, error);
}

bool ServiceFileSystem::FileExists(const std::string& path) {
  return IsHanded(path) || ForwardingFileSystem::FileExists(path);
}

HandedDescriptor::HandedDescriptor(int fd) : outer_(handed_fd) { handed_fd = fd; }

HandedDescriptor::~HandedDescriptor() { handed_fd = outer_; }

}  // namespace tarvenor::tools
