#include <utility>

#include "kernel/executables/byte_view.h"
#include "kernel/executables/macho_reader.h"

namespace tarvenor::executables {

std::vector<MachOSlice> ReadFatMachO(std::span<const std::uint8_t> bytes) {
  return ReadFatMachOImage(FileImage::Whole(bytes));
}

std::vector<MachOSlice> ReadFatMachOImage(const FileImage& image) {
  const ByteView view(image, /*big_endian=*/true);
  if (!view.Has(0, 8)) return {};
  const std::uint32_t magic = view.U32(0);
  if (magic != 0xcafebabe && magic != 0xcafebabf) return {};
  const bool wide = magic == 0xcafebabf;
  const std::uint64_t arch_size = wide ? 32 : 20;
  const std::uint64_t count = view.U32(4);
  if (count == 0 || count > kMaxFatArchitectures || !view.Has(8, count * arch_size)) return {};
  view.U32(8 + count * arch_size - 4);  // the table's last word: is it at hand?
  if (view.Missed()) return {};

  std::vector<MachOSlice> slices;
  // Slices may overlap, so the limit on sections holds for the file as a whole.
  std::size_t sections = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = 8 + i * arch_size;
    MachOSlice slice{.cpu_type = view.U32(at),
                     .offset = wide ? view.U64(at + 8) : view.U32(at + 8),
                     .size = wide ? view.U64(at + 16) : view.U32(at + 12),
                     .info = {}};
    if (!view.Has(slice.offset, slice.size)) continue;
    auto info = ReadMachOImage(image.Part(slice.offset, slice.size));
    if (!info) continue;
    sections += info->sections.size();
    if (sections > kMaxSections) break;
    slice.info = std::move(*info);
    slices.push_back(std::move(slice));
  }
  if (view.Missed()) return {};  // part of the table was not at hand
  return slices;
}

}  // namespace tarvenor::executables
