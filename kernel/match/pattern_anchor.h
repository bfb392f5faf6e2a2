#pragma once
// Where a body signature may start, and which files it applies to: the target and offset fields
// of a body-signature line ("NAME:TARGET:OFFSET:BODY").
//
//   target  0 any file, 1 PE, 6 ELF, 9 Mach-O; a file's kind is told from its first bytes
//           ("MZ"; "\x7fELF"; a Mach-O magic or a universal file's), not from its name
//   offset  *        anywhere
//           n        at byte n                      EOF-n   n bytes before the end
//           EP+n     n bytes after the entry point  EP-n    n bytes before it
//           Sx+n     n bytes into section x (0 the first, in header order)
//           SEx      anywhere inside section x      SL+n    n bytes into the last section
//           each but "*" may add ",s": the start may lie up to s bytes further on.
// A pattern is found when an occurrence STARTS in its window. A window outside the file, a
// missing section or entry point, or (for every form but "*" and "n") an executable's header
// that cannot be read means no match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvenor {

namespace executables {
struct ExecutableInfo;
}

enum class PatternTarget : std::uint8_t { kAny = 0, kPe = 1, kElf = 6, kMachO = 9 };

struct PatternAnchor {
  enum Kind : std::uint8_t {
    kAnywhere = 0,
    kAbsolute = 1,
    kFromEnd = 2,
    kEntry = 3,        // offset signed
    kSectionStart = 4,
    kInSection = 5,
    kLastSection = 6,
  };
  Kind kind = kAnywhere;
  std::uint32_t section = 0;  // kSectionStart, kInSection
  std::uint32_t shift = 0;
  std::int64_t offset = 0;
  bool operator==(const PatternAnchor&) const = default;
  // True for the forms that need an executable's structure.
  bool NeedsStructure() const { return kind >= kEntry; }
};

// Reads an offset field. nullopt with reason for a form not carried here (or broken).
std::optional<PatternAnchor> ParseAnchor(std::string_view text, std::string& reason);
// The offset field of anchor, as ParseAnchor reads it.
std::string AnchorText(const PatternAnchor& anchor);
// True for the targets carried here.
bool KnownTarget(std::uint32_t target);

// The kind of file for targets, from its first bytes (four are enough).
PatternTarget TargetKindOf(const std::uint8_t* head, std::size_t length);

// The least and greatest start the anchor allows in a file of `size` bytes, given its structure
// (nullptr: none read); nullopt when the window lies outside the file or is missing.
struct StartWindow {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
std::optional<StartWindow> WindowOf(const PatternAnchor& anchor, std::uint64_t size,
                                    const executables::ExecutableInfo* structure);

}  // namespace tarvenor
