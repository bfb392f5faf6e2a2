// The reader of ELF files of either class and byte order on arbitrary bytes: no crash, no read out
// of bounds, and a result only for bytes whose kind is told as such, with every offset inside the
// bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/executable_checks.h"
#include "kernel/executables/elf_reader.h"
#include "kernel/executables/executable_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvenor;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto info = executables::ReadElf(bytes);
  if (info) {
    fuzz::Check(executables::TellExecutableKind(bytes) == executables::ExecutableKind::kElf,
                "read as a kind it is not told as");
    fuzz::CheckInside(*info, size);
  }
  if (const auto from_ends = executables::ReadElfImage(fuzz::KeptEnds(data, size))) {
    fuzz::CheckSameAsWhole(*from_ends, info);
  }
  return 0;
}
