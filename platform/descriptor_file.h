#pragma once
// Examining a file someone else opened: a ReadableFile over a descriptor handed to us.

#include <memory>
#include <system_error>

#include "platform/file_system.h"

namespace tarvenor::platform {

// A ReadableFile over a duplicate of fd (fd itself stays open and the caller's). Regular files
// only, as for FileSystem::OpenForExamination; nullptr with the reason in error otherwise.
std::unique_ptr<ReadableFile> OpenDescriptorForExamination(int fd, std::error_code& error);

}  // namespace tarvenor::platform
