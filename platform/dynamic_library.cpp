#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace tarvenor::platform {

LibraryHandle LoadLibrary(const std::string& path) {
  // RTLD_LOCAL keeps one plug-in's symbols from resolving another's: each plug-in reaches the
  // host only through the handle it is given.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

LibraryHandle ProgramModule() {
  // The main program's handle; symbols exported from the executable (ENABLE_EXPORTS) are
  // found on it. Opening it again only raises a reference count, so one handle is kept.
  static LibraryHandle program = dlopen(nullptr, RTLD_NOW);
  return program;
}

}  // namespace tarvenor::platform
