#pragma once
// The base of the tests' file systems: every member goes to the real one (or another given),
// so a test's own file system overrides only the calls it changes and meets the real code for
// the rest.

#include "platform/forwarding_file_system.h"

namespace tarvenor::testing {

using ForwardingFileSystem = platform::ForwardingFileSystem;

}  // namespace tarvenor::testing
