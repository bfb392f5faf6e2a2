// The reader of PE files (PE32 and PE32+, with their import tables) on arbitrary bytes: no crash,
// no read out of bounds, and a result only for bytes whose kind is told as such, with every offset
// inside the bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/executable_checks.h"
#include "kernel/executables/executable_kind.h"
#include "kernel/executables/pe_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto info = executables::ReadPe(bytes);
  if (info) {
    fuzz::Check(executables::TellExecutableKind(bytes) == executables::ExecutableKind::kPe,
                "read as a kind it is not told as");
    fuzz::CheckInside(*info, size);
  }
  if (const auto from_ends = executables::ReadPeImage(fuzz::KeptEnds(data, size))) {
    fuzz::CheckSameAsWhole(*from_ends, info);
  }
  return 0;
}
