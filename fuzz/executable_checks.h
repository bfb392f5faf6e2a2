#pragma once
// What every executable reader promises on any input, checked by its fuzz target: a result's
// offsets all lie inside the bytes it was read from, and its limits hold.

#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "kernel/executables/executable_info.h"

namespace tarvenor::fuzz {

inline void CheckInside(const executables::ExecutableInfo& info, std::uint64_t size) {
  Check(!info.entry_offset || *info.entry_offset < size, "entry point outside the bytes");
  Check(info.end_of_last_section <= size, "end of the last section outside the bytes");
  Check(info.sections.size() <= executables::kMaxSections, "more sections than the limit");
  std::uint64_t end = 0;
  for (const auto& s : info.sections) {
    if (s.raw_size == 0) continue;
    Check(s.raw_offset <= size && s.raw_size <= size - s.raw_offset, "section outside the bytes");
    if (s.raw_offset + s.raw_size > end) end = s.raw_offset + s.raw_size;
  }
  Check(end == info.end_of_last_section, "end of the last section is not the sections' end");
  Check(info.imports.size() <= executables::kMaxImportedDlls, "more DLLs than the limit");
  std::uint64_t functions = 0;
  for (const auto& dll : info.imports) functions += dll.functions.size();
  Check(functions <= executables::kMaxImportedFunctions, "more functions than the limit");
}

}  // namespace tarvenor::fuzz
