#pragma once
// Which kind of executable a file is, told from its first bytes alone, so that signatures aimed
// at one kind apply to exactly those files whatever their names.

#include <cstdint>
#include <span>

namespace tarvenor::executables {

enum class ExecutableKind { kNone, kPe, kElf, kMachO, kFatMachO };

// Returns the kind the header of bytes shows: PE ("MZ", then an e_lfanew inside the bytes that
// points at "PE\0\0"), ELF (magic, a known class and byte order), Mach-O (either magic in either
// byte order) or a universal Mach-O file (its magic and 1 to kMaxFatArchitectures architectures
// whose table fits; a Java class file, same magic, gives kNone). Only the header is judged: the
// reader of that kind may still find the file malformed.
ExecutableKind TellExecutableKind(std::span<const std::uint8_t> bytes);

}  // namespace tarvenor::executables
