#pragma once
#include <string>

namespace tarvenor::platform {

using LibraryHandle = void*;

// dlopen(RTLD_NOW | RTLD_LOCAL); nullptr when the file cannot be loaded.
LibraryHandle LoadLibrary(const std::string& path);
// dlsym by exact name; nullptr when absent.
void* FindSymbol(LibraryHandle library, const char* name);
void FreeLibrary(LibraryHandle library);
// The running program's own module handle, on which the exported host services are found.
LibraryHandle ProgramModule();

}  // namespace tarvenor::platform
