/*
 * Tells a file's kind by testing its leading bytes in turn: "MZ" with a PE signature, ELF, the
 * Mach-O magics, then the universal Mach-O magics with a plausible architecture table. A file that
 * begins with "MZ" is settled by its PE signature alone and never reaches the later tests.
 */
#include "kernel/executables/executable_kind.h"

#include "kernel/executables/byte_view.h"
#include "kernel/executables/executable_info.h"

namespace tarvenor::executables {

ExecutableKind TellExecutableKind(std::span<const std::uint8_t> bytes) {
  const ByteView le(bytes, false);
  const ByteView be(bytes, true);
  if (le.Has(0, 0x40) && le.U16(0) == 0x5a4d) {
    const std::uint64_t pe = le.U32(0x3c);
    return le.Has(pe, 4) && le.U32(pe) == 0x00004550 ? ExecutableKind::kPe : ExecutableKind::kNone;
  }
  if (be.Has(0, 6) && be.U32(0) == 0x7f454c46 && (bytes[4] == 1 || bytes[4] == 2) &&
      (bytes[5] == 1 || bytes[5] == 2)) {
    return ExecutableKind::kElf;
  }
  if (!be.Has(0, 8)) return ExecutableKind::kNone;
  const std::uint32_t magic = be.U32(0);
  for (const std::uint32_t mach : {0xfeedfaceu, 0xfeedfacfu, 0xcefaedfeu, 0xcffaedfeu}) {
    if (magic == mach) return ExecutableKind::kMachO;
  }
  if (magic == 0xcafebabe || magic == 0xcafebabf) {
    // A Java class file holds its version here: major 52, minor 0 reads as a count of 52, above
    // the limit of 30.
    const std::uint64_t count = be.U32(4);
    const std::uint64_t arch_size = magic == 0xcafebabf ? 32 : 20;
    if (count >= 1 && count <= kMaxFatArchitectures && be.Has(8, count * arch_size)) {
      return ExecutableKind::kFatMachO;
    }
  }
  return ExecutableKind::kNone;
}

}  // namespace tarvenor::executables
