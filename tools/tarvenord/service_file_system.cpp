#include "tools/tarvenord/service_file_system.h"

#include <algorithm>
#include <cstring>

#include "platform/descriptor_file.h"

namespace tarvenor::tools {
namespace {

// What kHandedFileName opens on this thread: bytes when handed_data is set, else handed_fd.
thread_local int handed_fd = -1;
thread_local const char* handed_data = nullptr;
thread_local std::size_t handed_size = 0;

bool IsHanded(const std::string& path) {
  return (handed_data != nullptr || handed_fd >= 0) && path == kHandedFileName;
}

// Bytes in memory read as the descriptor of a file holding them reads (platform's PosixFile):
// a seek past the end is allowed and a read there gives 0, so an examination from memory takes
// the same steps as one from the file.
class HandedMemoryFile : public platform::ReadableFile {
 public:
  HandedMemoryFile(const char* data, std::size_t size) : data_(data), size_(size) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(size_); }
  std::int64_t Read(void* buffer, std::size_t count) override {
    if (position_ >= size_) return 0;
    const std::size_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<std::int64_t>(n);
  }
  bool Seek(std::int64_t offset) override {
    if (offset < 0) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

std::unique_ptr<platform::ReadableFile> OpenHanded(std::error_code& error) {
  if (handed_data != nullptr) {
    error.clear();
    return std::make_unique<HandedMemoryFile>(handed_data, handed_size);
  }
  return platform::OpenDescriptorForExamination(handed_fd, error);
}

}  // namespace

ServiceFileSystem& ServiceFileSystem::Instance() {
  static ServiceFileSystem instance;
  return instance;
}

std::unique_ptr<platform::ReadableFile> ServiceFileSystem::OpenForExamination(
    const std::string& path, std::error_code& error) {
  if (IsHanded(path)) return OpenHanded(error);
  return ForwardingFileSystem::OpenForExamination(path, error);
}

std::unique_ptr<platform::ReadableFile> ServiceFileSystem::OpenListedForExamination(
    const std::string& path, std::error_code& error) {
  if (IsHanded(path)) return OpenHanded(error);
  return ForwardingFileSystem::OpenListedForExamination(path, error);
}

std::unique_ptr<platform::ReadableFile> ServiceFileSystem::OpenShared(const std::string& path,
                                                                      std::error_code& error) {
  if (IsHanded(path)) return OpenHanded(error);
  return ForwardingFileSystem::OpenShared(path, error);
}

bool ServiceFileSystem::FileExists(const std::string& path) {
  return IsHanded(path) || ForwardingFileSystem::FileExists(path);
}

HandedDescriptor::HandedDescriptor(int fd)
    : outer_(handed_fd), outer_data_(handed_data), outer_size_(handed_size) {
  handed_fd = fd;
  handed_data = nullptr;
}

HandedDescriptor::~HandedDescriptor() {
  handed_fd = outer_;
  handed_data = outer_data_;
  handed_size = outer_size_;
}

HandedBytes::HandedBytes(const char* data, std::size_t size)
    : outer_data_(handed_data), outer_size_(handed_size), outer_fd_(handed_fd) {
  // An empty stream still has an address to stand for it.
  static const char kNothing = 0;
  handed_data = data != nullptr ? data : &kNothing;
  handed_size = size;
  handed_fd = -1;
}

HandedBytes::~HandedBytes() {
  handed_data = outer_data_;
  handed_size = outer_size_;
  handed_fd = outer_fd_;
}

}  // namespace tarvenor::tools
