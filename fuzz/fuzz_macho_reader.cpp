// The readers of Mach-O files (either width and byte order) and universal files on arbitrary
// bytes: no crash, no read out of bounds, and results only for bytes whose kind is told as such,
// with every offset inside the bytes (each slice's inside the slice).

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/executable_checks.h"
#include "kernel/executables/executable_kind.h"
#include "kernel/executables/macho_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto kind = executables::TellExecutableKind(bytes);
  const auto info = executables::ReadMachO(bytes);
  if (info) {
    fuzz::Check(kind == executables::ExecutableKind::kMachO, "read as a kind it is not told as");
    fuzz::CheckInside(*info, size);
  }
  if (const auto from_ends = executables::ReadMachOImage(fuzz::KeptEnds(data, size))) {
    fuzz::CheckSameAsWhole(*from_ends, info);
  }
  fuzz::Check(executables::ReadFatMachOImage(fuzz::KeptEnds(data, size)).size() <=
                  executables::ReadFatMachO(bytes).size(),
              "more slices from the kept ends than from the whole file");
  const auto slices = executables::ReadFatMachO(bytes);
  fuzz::Check(slices.empty() || kind == executables::ExecutableKind::kFatMachO,
              "read as universal but not told as such");
  fuzz::Check(slices.size() <= executables::kMaxFatArchitectures, "more slices than the limit");
  std::size_t sections = 0;
  for (const auto& slice : slices) {
    fuzz::Check(slice.offset <= size && slice.size <= size - slice.offset,
                "slice outside the bytes");
    fuzz::CheckInside(slice.info, slice.size);
    sections += slice.info.sections.size();
  }
  fuzz::Check(sections <= executables::kMaxSections, "more sections than the limit in all slices");
  return 0;
}
