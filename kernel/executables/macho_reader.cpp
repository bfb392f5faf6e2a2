/*
 * Reads a Mach-O file in one pass over its load commands, collecting sections, segment file ranges
 * and a possible entry point, and maps the entry point to a file offset once all commands are
 * read. The byte order is settled first from the magic, and each later read goes through a view of
 * that order. Damage to the header, the commands or a section's range rejects the whole file, so a
 * caller never gets a partial structure.
 */
#include "kernel/executables/macho_reader.h"

#include <algorithm>
#include <utility>

#include "kernel/executables/byte_view.h"

namespace tarvenor::executables {
namespace {

constexpr std::uint32_t kMagic32 = 0xfeedface;
constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kSegment32 = 0x1;
constexpr std::uint32_t kSegment64 = 0x19;
constexpr std::uint32_t kUnixThread = 0x5;
constexpr std::uint32_t kMain = 0x80000028;

// Kept from each segment command until the end of the pass, because a thread command may come
// before the segment that holds its program counter.
struct Segment {
  std::uint64_t vmaddr, fileoff, filesize;
};

// Section types whose memory is zero-filled and that have no bytes in the file.
bool IsZeroFill(std::uint32_t flags) {
  const std::uint32_t type = flags & 0xff;
  return type == 0x1 || type == 0xc || type == 0x12;
}

// Where the program counter lies in a thread state of flavor, for cpu: its byte offset in the
// state and its width; nothing for a flavor that holds no program counter we know.
std::optional<std::pair<std::uint64_t, std::uint64_t>> PcField(std::uint32_t cpu,
                                                               std::uint32_t flavor) {
  switch (cpu) {
    case 7:
      // The offset is the number of registers ahead of the program counter times their width: ten
      // 4-byte ones here, sixteen of 8 bytes for x86-64, fifteen of 4 for ARM and thirty-two of 8
      // for ARM64.
      return flavor == 1 ? std::optional(std::pair{40u, 4u}) : std::nullopt;  // x86: eip
    case 0x01000007:
      return flavor == 4 ? std::optional(std::pair{128u, 8u}) : std::nullopt;
    case 12:
      return flavor == 1 ? std::optional(std::pair{60u, 4u}) : std::nullopt;  // ARM: pc
    case 0x0100000c:
      return flavor == 6 ? std::optional(std::pair{256u, 8u}) : std::nullopt;
    case 18:
      return flavor == 1 ? std::optional(std::pair{0u, 4u}) : std::nullopt;  // PPC: srr0
    case 0x01000012:
      return flavor == 5 ? std::optional(std::pair{0u, 8u}) : std::nullopt;
    default:
      return std::nullopt;
  }
}

// The program counter of an LC_UNIXTHREAD command at `at` of cmdsize bytes: nothing inside
// when no flavor holds one we know; nothing at all when a state runs past the command.
std::optional<std::optional<std::uint64_t>> ThreadPc(const ByteView& view, std::uint32_t cpu,
                                                     std::uint64_t at, std::uint64_t cmdsize) {
  // Flavors follow one another: flavor, count (in 32-bit words), then count words of state.
  for (std::uint64_t pos = 8; pos + 8 <= cmdsize;) {
    const std::uint32_t flavor = view.U32(at + pos);
    const std::uint64_t state_size = std::uint64_t{view.U32(at + pos + 4)} * 4;
    // The loop condition guarantees that pos + 8 is within cmdsize, so the subtraction can't wrap.
    if (state_size > cmdsize - pos - 8) return std::nullopt;
    const auto field = PcField(cpu, flavor);
    // A known flavor whose state is too short to hold the field is passed over like an unknown
    // one.
    if (field && field->first + field->second <= state_size) {
      const std::uint64_t pc_at = at + pos + 8 + field->first;
      return std::optional(field->second == 8 ? view.U64(pc_at) : view.U32(pc_at));
    }
    pos += 8 + state_size;
  }
  // The outer value is set and the inner one empty: the command is well formed, so the caller
  // reads on and may still take the program counter from a later thread command.
  return std::optional<std::uint64_t>();
}

}  // namespace

std::optional<ExecutableInfo> ReadMachO(std::span<const std::uint8_t> bytes) {
  return ReadMachOImage(FileImage::Whole(bytes));
}

std::optional<ExecutableInfo> ReadMachOImage(const FileImage& image) {
  // 28 bytes is the 32-bit header; the 4 more of the 64-bit one are covered by the check on the
  // commands' range below.
  if (image.size < 28) return std::nullopt;
  const std::uint32_t magic_le = ByteView(image, false).U32(0);
  const std::uint32_t magic_be = ByteView(image, true).U32(0);
  const bool big_endian = magic_be == kMagic32 || magic_be == kMagic64;
  if (!big_endian && magic_le != kMagic32 && magic_le != kMagic64) return std::nullopt;
  const ByteView view(image, big_endian);

  ExecutableInfo info;
  info.is_64_bit = view.U32(0) == kMagic64;
  const std::uint64_t header_size = info.is_64_bit ? 32 : 28;
  const std::uint32_t cpu = view.U32(4);
  const std::uint64_t command_count = view.U32(16);
  const std::uint64_t commands_size = view.U32(20);
  if (command_count > kMaxLoadCommands || !view.Has(header_size, commands_size)) {
    return std::nullopt;
  }
  const std::uint64_t commands_end = header_size + commands_size;

  std::vector<Segment> segments;
  std::optional<std::uint64_t> main_offset;
  std::optional<std::uint64_t> thread_pc;
  std::uint64_t at = header_size;
  for (std::uint64_t i = 0; i < command_count; ++i) {
    // at never passes commands_end, since each cmdsize is checked against what is left before it
    // is added; so this can't wrap.
    if (commands_end - at < 8) return std::nullopt;
    const std::uint32_t cmd = view.U32(at);
    const std::uint64_t cmdsize = view.U32(at + 4);
    // The lower bound also keeps the walk moving: a cmdsize of 0 would read the same command
    // again.
    if (cmdsize < 8 || cmdsize > commands_end - at) return std::nullopt;
    if (cmd == kSegment32 || cmd == kSegment64) {
      const bool wide = cmd == kSegment64;
      const std::uint64_t fixed = wide ? 72 : 56;
      const std::uint64_t section_size = wide ? 80 : 68;
      if (cmdsize < fixed) return std::nullopt;
      const auto word = [&](std::uint64_t pos) { return wide ? view.U64(pos) : view.U32(pos); };
      const std::uint64_t nsects = view.U32(at + (wide ? 64 : 48));
      // Dividing what follows the fixed part avoids multiplying an unchecked count: a 64-bit
      // command of 232 bytes has room for (232 - 72) / 80 = 2 sections.
      if (nsects > (cmdsize - fixed) / section_size ||
          info.sections.size() + nsects > kMaxSections) {
        return std::nullopt;
      }
      segments.push_back({.vmaddr = word(at + 24),
                          .fileoff = word(at + (wide ? 40 : 32)),
                          .filesize = word(at + (wide ? 48 : 36))});
      for (std::uint64_t s = 0; s < nsects; ++s) {
        const std::uint64_t sat = at + fixed + s * section_size;
        const std::uint64_t size = word(sat + (wide ? 40 : 36));
        const std::uint32_t flags = view.U32(sat + (wide ? 64 : 56));
        // The file offset is a 32-bit field in both layouts, unlike the address and size, which
        // follow the width of the command.
        Section section{.name = view.FixedName(sat, 16),
                        .raw_offset = view.U32(sat + (wide ? 48 : 40)),
                        .raw_size = IsZeroFill(flags) ? 0 : size,
                        .virtual_address = word(sat + 32),
                        .virtual_size = size};
        // A section without file bytes may store any offset; it is neither checked nor counted
        // towards the end of the last section.
        if (section.raw_size != 0) {
          if (!view.Has(section.raw_offset, section.raw_size)) return std::nullopt;
          info.end_of_last_section =
              std::max(info.end_of_last_section, section.raw_offset + section.raw_size);
        }
        info.sections.push_back(std::move(section));
      }
    } else if (cmd == kMain) {
      if (cmdsize < 24) return std::nullopt;
      main_offset = view.U64(at + 8);
    } else if (cmd == kUnixThread && !thread_pc) {
      const auto pc = ThreadPc(view, cpu, at, cmdsize);
      if (!pc) return std::nullopt;
      thread_pc = *pc;
    }
    at += cmdsize;
  }

  // Must come before the entry point is judged: values read from bytes that are not at hand can't
  // be relied on.
  if (view.Missed()) return std::nullopt;
  if (main_offset) {
    if (!view.Has(*main_offset, 1)) return std::nullopt;
    info.entry_offset = main_offset;
  } else if (thread_pc) {
    for (const Segment& segment : segments) {
      // Compared with the size in the file, not in memory, as an address past filesize has no byte
      // to point at. With vmaddr 0x1000, fileoff 0x400 and filesize 0x2000, a program counter of
      // 0x1f00 gives offset 0x1300.
      if (*thread_pc < segment.vmaddr || *thread_pc - segment.vmaddr >= segment.filesize) continue;
      std::uint64_t offset = 0;
      if (AddChecked(segment.fileoff, *thread_pc - segment.vmaddr, offset) && view.Has(offset, 1)) {
        info.entry_offset = offset;
        break;
      }
    }
    if (!info.entry_offset) return std::nullopt;
  }
  return info;
}

}  // namespace tarvenor::executables
