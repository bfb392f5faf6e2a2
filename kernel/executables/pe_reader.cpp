/*
 * Reads a PE file from the DOS header to the optional header and section table, then maps the
 * entry point and walks the import table through an address map built on the finished sections.
 * Faults in the headers, sections or entry point reject the file; faults in the imports only leave
 * that list empty. This is why misses in the view are tested once before the imports are read and
 * again after them.
 */
#include "kernel/executables/pe_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kernel/executables/byte_view.h"

namespace tarvenor::executables {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kImportDescriptorSize = 20;

// Maps relative virtual addresses to file offsets as the loader lays the image out.
class AddressMap {
 public:
  // Keeps references to the view and the section list, so both must outlive the map.
  AddressMap(const ByteView& view, std::uint64_t size_of_headers,
             const std::vector<Section>& sections)
      : view_(view), size_of_headers_(size_of_headers), sections_(sections) {}

  // The file offset of the byte at rva, when [rva, rva + length) is backed by the file.
  std::optional<std::uint64_t> Offset(std::uint64_t rva, std::uint64_t length) const {
    std::optional<std::uint64_t> offset;
    // The headers are loaded at the image base unchanged, so below this limit an address is its
    // own file offset.
    if (rva < size_of_headers_) {
      offset = rva;
    } else {
      for (const Section& s : sections_) {
        // A virtual size of 0 means the section takes as much memory as it has raw data.
        const std::uint64_t span = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
        if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
        const std::uint64_t into = rva - s.virtual_address;
        // With virtual_address 0x1000, virtual_size 0x3000, raw_offset 0x400 and raw_size 0x200,
        // address 0x1010 gives offset 0x410, while 0x1200 is in the section but has no file byte.
        // The search ends here and tries no later section.
        if (into >= s.raw_size) return std::nullopt;  // memory the loader zero-fills
        offset = s.raw_offset + into;
        break;
      }
    }
    if (!offset || !view_.Has(*offset, length)) return std::nullopt;
    return offset;
  }

 private:
  const ByteView& view_;
  std::uint64_t size_of_headers_;
  const std::vector<Section>& sections_;
};

// The name at rva, counted against the table's budget of name bytes.
std::optional<std::string> NameAt(const ByteView& view, const AddressMap& map, std::uint64_t rva,
                                  std::size_t& budget) {
  const auto offset = map.Offset(rva, 1);
  if (!offset) return std::nullopt;
  auto name = view.TerminatedName(*offset, kMaxImportNameLength);
  // The budget is shared by the DLL and function names of one table, so many entries that point at
  // the same long name can't multiply the memory used.
  if (!name || name->size() > budget) return std::nullopt;
  budget -= name->size();
  return name;
}

// The import table at directory_rva; nothing when any part of it lies outside the file or
// breaks a limit.
std::optional<std::vector<ImportedDll>> ReadImports(const ByteView& view, const AddressMap& map,
                                                    std::uint64_t directory_rva, bool pe32_plus) {
  const std::uint64_t thunk_size = pe32_plus ? 8 : 4;
  // The top bit of a thunk, whose width depends on the format, marks an import by ordinal.
  const std::uint64_t ordinal_flag = pe32_plus ? (std::uint64_t{1} << 63) : 0x80000000u;
  std::vector<ImportedDll> dlls;
  std::size_t functions = 0;
  std::size_t name_budget = kMaxImportNameBytes;
  for (std::uint64_t index = 0;; ++index) {
    const auto at =
        map.Offset(directory_rva + index * kImportDescriptorSize, kImportDescriptorSize);
    if (!at) return std::nullopt;
    const std::uint32_t lookup_rva = view.U32(*at);
    const std::uint32_t name_rva = view.U32(*at + 12);
    const std::uint32_t address_rva = view.U32(*at + 16);
    bool all_zero = true;
    // The table ends at a descriptor whose five words are all 0; a single zero field, such as the
    // lookup table's address, doesn't end it.
    for (std::uint64_t i = 0; i < kImportDescriptorSize; i += 4) all_zero &= view.U32(*at + i) == 0;
    if (all_zero) break;
    // Tested after the terminator, so a table of exactly kMaxImportedDlls entries is still
    // accepted.
    if (dlls.size() == kMaxImportedDlls) return std::nullopt;
    ImportedDll dll;
    auto name = NameAt(view, map, name_rva, name_budget);
    if (!name) return std::nullopt;
    dll.name = std::move(*name);
    // The lookup table is preferred because binding can overwrite the address table with real
    // addresses; without a lookup table, the address table holds the names and ordinals itself.
    const std::uint64_t table_rva = lookup_rva != 0 ? lookup_rva : address_rva;
    for (std::uint64_t entry = 0;; ++entry) {
      const auto thunk_at = map.Offset(table_rva + entry * thunk_size, thunk_size);
      if (!thunk_at) return std::nullopt;
      const std::uint64_t thunk = pe32_plus ? view.U64(*thunk_at) : view.U32(*thunk_at);
      if (thunk == 0) break;
      // Counts over all DLLs together, not per DLL.
      if (++functions > kMaxImportedFunctions) return std::nullopt;
      ImportedFunction function;
      // In PE32 a thunk of 0x80000010 is ordinal 16, while 0x00003000 points at a hint whose name
      // starts at 0x3002.
      if ((thunk & ordinal_flag) != 0) {
        function.by_ordinal = true;
        function.ordinal = static_cast<std::uint16_t>(thunk & 0xffff);
      } else {
        // A hint (two bytes), then the name.
        auto function_name = NameAt(view, map, (thunk & 0x7fffffffu) + 2, name_budget);
        if (!function_name) return std::nullopt;
        function.name = std::move(*function_name);
      }
      dll.functions.push_back(std::move(function));
    }
    dlls.push_back(std::move(dll));
  }
  return dlls;
}

}  // namespace

std::optional<ExecutableInfo> ReadPe(std::span<const std::uint8_t> bytes) {
  return ReadPeImage(FileImage::Whole(bytes));
}

std::optional<ExecutableInfo> ReadPeImage(const FileImage& image) {
  ByteView view(image, /*big_endian=*/false);
  if (!view.Has(0, 0x40) || view.U16(0) != 0x5a4d) return std::nullopt;  // "MZ"
  // Held in 64 bits, so the additions to this 32-bit value below can't wrap.
  const std::uint64_t pe = view.U32(0x3c);
  if (!view.Has(pe, 24) || view.U32(pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const std::uint64_t section_count = view.U16(pe + 6);
  const std::uint64_t optional_size = view.U16(pe + 20);
  const std::uint64_t optional_at = pe + 24;
  if (section_count > kMaxPeSections || !view.Has(optional_at, optional_size)) return std::nullopt;

  ExecutableInfo info;
  const std::uint16_t magic = view.U16(optional_at);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return std::nullopt;
  info.is_64_bit = magic == kPe32PlusMagic;
  const std::uint64_t directories_at = info.is_64_bit ? 112 : 96;
  if (optional_size < directories_at) return std::nullopt;
  const std::uint64_t entry_rva = view.U32(optional_at + 16);
  const std::uint64_t size_of_headers = view.U32(optional_at + 60);
  // The directory count is the last field before the directories: at 92 in PE32 and 108 in PE32+.
  const std::uint64_t directory_count = view.U32(optional_at + directories_at - 4);

  // The section table starts where the stored optional-header size ends, whatever number of
  // directories is declared.
  const std::uint64_t table_at = optional_at + optional_size;
  if (!view.Has(table_at, section_count * kSectionHeaderSize)) return std::nullopt;
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table_at + i * kSectionHeaderSize;
    Section section{.name = view.FixedName(at, 8),
                    .raw_offset = view.U32(at + 20),
                    .raw_size = view.U32(at + 16),
                    .virtual_address = view.U32(at + 12),
                    .virtual_size = view.U32(at + 8)};
    if (section.raw_size != 0) {
      if (!view.Has(section.raw_offset, section.raw_size)) return std::nullopt;
      info.end_of_last_section =
          std::max(info.end_of_last_section, section.raw_offset + section.raw_size);
    }
    info.sections.push_back(std::move(section));
  }

  const AddressMap map(view, size_of_headers, info.sections);
  info.entry_offset = map.Offset(entry_rva, 1);
  // Covers every header and section read so far; past this point a miss can only concern the
  // imports.
  if (!info.entry_offset || view.Missed()) return std::nullopt;

  const std::uint64_t import_entry = optional_at + directories_at + 8;  // directory 1: imports
  // The declared count alone is not enough: the entry's 8 bytes must also end before the section
  // table, or section headers would be read as a directory.
  if (directory_count > 1 && import_entry + 8 <= table_at) {
    const std::uint64_t import_rva = view.U32(import_entry);
    if (import_rva != 0) {
      auto imports = ReadImports(view, map, import_rva, info.is_64_bit);
      if (imports && !view.Missed()) info.imports = std::move(*imports);
      view.ClearMissed();
    }
  }
  return info;
}

}  // namespace tarvenor::executables
