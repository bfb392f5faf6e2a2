#pragma once
// What every executable reader promises on any input, checked by its fuzz target: a result's
// offsets all lie inside the bytes it was read from, and its limits hold.

#include <cstdint>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "kernel/executables/byte_view.h"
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

// The file as a scan keeps it: its first and last bytes, the two lengths chosen by the input's
// first bytes (so the gap between them moves from run to run).
inline executables::FileImage KeptEnds(const std::uint8_t* data, std::size_t size) {
  const std::size_t head = size == 0 ? 0 : size * data[0] / 256;
  const std::size_t tail = size < 2 ? 0 : size * data[1] / 256;
  return executables::FileImage{{data, head}, {data + size - tail, tail}, size - tail, size};
}

// A structure read from the kept ends is the one read from the whole file (names and imports
// apart, which the ends may not hold): never one the whole file does not have.
inline void CheckSameAsWhole(const executables::ExecutableInfo& from_ends,
                             const std::optional<executables::ExecutableInfo>& whole) {
  Check(whole.has_value(), "read from the kept ends but not from the whole file");
  if (!whole) return;
  Check(from_ends.entry_offset == whole->entry_offset, "another entry point from the kept ends");
  Check(from_ends.end_of_last_section == whole->end_of_last_section,
        "another end of the last section from the kept ends");
  Check(from_ends.sections.size() == whole->sections.size(), "other sections from the kept ends");
  for (std::size_t i = 0; i < from_ends.sections.size() && i < whole->sections.size(); ++i) {
    Check(from_ends.sections[i].raw_offset == whole->sections[i].raw_offset &&
              from_ends.sections[i].raw_size == whole->sections[i].raw_size,
          "another section from the kept ends");
  }
}

}  // namespace tarvenor::fuzz
