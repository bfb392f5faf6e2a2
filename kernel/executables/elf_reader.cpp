/*
 * Turns the ELF header, section table and program headers into an ExecutableInfo. The
 * identification bytes choose the field layout and byte order, the sections are gathered next, and
 * the entry address is mapped to a file offset last. Loads of bytes not at hand give 0 and leave a
 * flag in the view, so the values count only once Missed() has been asked.
 */
#include "kernel/executables/elf_reader.h"

#include <algorithm>
#include <utility>

#include "kernel/executables/byte_view.h"

namespace tarvenor::executables {
namespace {

constexpr std::uint32_t kProgramLoad = 1;  // PT_LOAD
constexpr std::uint32_t kNoBits = 8;       // SHT_NOBITS
constexpr std::uint64_t kAllocated = 2;    // SHF_ALLOC

// Field positions that differ between the two classes.
struct Layout {
  // phentsize also anchors the 16-bit fields after it, at the same distances in both classes: +2
  // program header count, +4 section header size, +6 section count, +8 index of the name table's
  // section.
  std::uint64_t header_size, entry, phoff, shoff, phentsize;
  std::uint64_t ph_size, ph_offset, ph_vaddr, ph_filesz;
  std::uint64_t sh_size, sh_flags, sh_addr, sh_offset, sh_bytes;
};
constexpr Layout kElf32{52, 24, 28, 32, 42, 32, 4, 8, 16, 40, 8, 12, 16, 20};
constexpr Layout kElf64{64, 24, 32, 40, 54, 56, 8, 16, 32, 64, 8, 16, 24, 32};

// Reads an address-sized field: 4 bytes in ELF32, 8 in ELF64.
std::uint64_t Word(const ByteView& view, bool is_64, std::uint64_t at) {
  return is_64 ? view.U64(at) : view.U32(at);
}

std::optional<std::uint64_t> EntryThroughSegments(const ByteView& view, bool is_64, const Layout& l,
                                                  std::uint64_t entry) {
  const std::uint64_t phoff = Word(view, is_64, l.phoff);
  const std::uint64_t entry_size = view.U16(l.phentsize);
  const std::uint64_t count = view.U16(l.phentsize + 2);
  if (count == 0) return std::nullopt;
  // Both factors are 16-bit values, so the product cannot wrap. A larger entry size is accepted
  // and used as the stride.
  if (entry_size < l.ph_size || !view.Has(phoff, count * entry_size)) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = phoff + i * entry_size;
    if (view.U32(at) != kProgramLoad) continue;
    const std::uint64_t vaddr = Word(view, is_64, at + l.ph_vaddr);
    const std::uint64_t filesz = Word(view, is_64, at + l.ph_filesz);
    // Only the part backed by file bytes counts. With vaddr 0x400000, 0x500 file bytes at offset
    // 0x1000 and entry 0x400120, the result is 0x1120.
    if (entry < vaddr || entry - vaddr >= filesz) continue;
    std::uint64_t offset = 0;
    if (!AddChecked(Word(view, is_64, at + l.ph_offset), entry - vaddr, offset)) continue;
    if (view.Has(offset, 1)) return offset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ExecutableInfo> ReadElf(std::span<const std::uint8_t> bytes) {
  return ReadElfImage(FileImage::Whole(bytes));
}

std::optional<ExecutableInfo> ReadElfImage(const FileImage& image) {
  // Big-endian whatever the file's own order, so bytes 4 and 5 come out as the high and low half
  // of one load: 02 01 means 64-bit, little-endian.
  const ByteView ident(image, /*big_endian=*/true);
  if (!ident.Has(0, 16) || ident.U32(0) != 0x7f454c46 || ident.Missed()) return std::nullopt;
  const auto elf_class = static_cast<std::uint8_t>(ident.U16(4) >> 8);
  const auto data = static_cast<std::uint8_t>(ident.U16(4) & 0xff);
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) return std::nullopt;
  const bool is_64 = elf_class == 2;
  const Layout& l = is_64 ? kElf64 : kElf32;
  const ByteView view(image, /*big_endian=*/data == 2);
  if (!view.Has(0, l.header_size)) return std::nullopt;

  ExecutableInfo info;
  info.is_64_bit = is_64;
  const std::uint64_t shoff = Word(view, is_64, l.shoff);
  const std::uint64_t sh_entry_size = view.U16(l.phentsize + 4);
  const std::uint64_t section_count = shoff == 0 ? 0 : view.U16(l.phentsize + 6);
  const std::uint64_t names_index = view.U16(l.phentsize + 8);
  if (section_count > 0) {
    if (section_count > kMaxSections || sh_entry_size < l.sh_size ||
        !view.Has(shoff, section_count * sh_entry_size)) {
      return std::nullopt;
    }
    // The section-name string table, when the header names one inside the file.
    std::uint64_t names_offset = 0;
    std::uint64_t names_size = 0;
    // Without a usable table names_size stays 0 and the names come out empty; the file is not
    // refused for it.
    if (names_index < section_count) {
      const std::uint64_t at = shoff + names_index * sh_entry_size;
      const std::uint64_t offset = Word(view, is_64, at + l.sh_offset);
      const std::uint64_t size = Word(view, is_64, at + l.sh_bytes);
      if (view.U32(at + 4) != kNoBits && view.Has(offset, size)) {
        names_offset = offset;
        names_size = size;
      }
    }
    // A name ends with its NUL inside the table.
    const auto name_at = [&](std::uint64_t index) -> std::string {
      if (index >= names_size) return {};
      // index is below names_size here, so room is at least 1 and room - 1 cannot wrap. In a
      // 20-byte table, index 15 leaves at most 5 bytes to search, NUL included.
      const std::uint64_t room = std::min<std::uint64_t>(kMaxNameLength + 1, names_size - index);
      return view.TerminatedName(names_offset + index, room - 1).value_or("");
    };
    for (std::uint64_t i = 0; i < section_count; ++i) {
      const std::uint64_t at = shoff + i * sh_entry_size;
      const bool no_bits = view.U32(at + 4) == kNoBits;
      Section section{.name = name_at(view.U32(at)),
                      .raw_offset = Word(view, is_64, at + l.sh_offset),
                      .raw_size = no_bits ? 0 : Word(view, is_64, at + l.sh_bytes),
                      .virtual_address = Word(view, is_64, at + l.sh_addr),
                      .virtual_size = Word(view, is_64, at + l.sh_bytes)};
      // A no-bits section has no file bytes, so its offset goes unchecked; its size stays in
      // virtual_size.
      if (section.raw_size != 0) {
        if (!view.Has(section.raw_offset, section.raw_size)) return std::nullopt;
        info.end_of_last_section =
            std::max(info.end_of_last_section, section.raw_offset + section.raw_size);
      }
      info.sections.push_back(std::move(section));
    }
  }

  const std::uint64_t entry = Word(view, is_64, l.entry);
  // Asked before the zero test: a missed load also gives 0 and would pass for a file without an
  // entry point.
  if (view.Missed()) return std::nullopt;
  if (entry == 0) return info;
  info.entry_offset = EntryThroughSegments(view, is_64, l, entry);
  if (!info.entry_offset && view.U16(l.phentsize + 2) == 0) {
    // No program headers (an object file): the allocated section that holds the address.
    for (std::uint64_t i = 0; i < section_count && !info.entry_offset; ++i) {
      // The loop above adds one section per header, so the indexes agree. No-bits sections have
      // raw_size 0 and cannot match.
      const Section& s = info.sections[i];
      const std::uint64_t flags = Word(view, is_64, shoff + i * sh_entry_size + l.sh_flags);
      if ((flags & kAllocated) != 0 && entry >= s.virtual_address &&
          entry - s.virtual_address < s.raw_size) {
        info.entry_offset = s.raw_offset + (entry - s.virtual_address);
      }
    }
  }
  if (!info.entry_offset || view.Missed()) return std::nullopt;
  return info;
}

}  // namespace tarvenor::executables
