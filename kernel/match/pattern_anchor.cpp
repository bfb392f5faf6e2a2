/*
 * Converts the offset field of a body signature to a PatternAnchor and back, and works out where
 * in a given file a match may start. ParseAnchor splits off the shift, then picks the form by the
 * text's first characters; AnchorText writes the same forms again. WindowOf later combines the
 * anchor with the file's size and, for the forms that need it, its parsed headers. The functions
 * share no state, and a failure comes back as nullopt.
 */
#include "kernel/match/pattern_anchor.h"

#include <charconv>
#include <cstring>

#include "kernel/executables/executable_info.h"
#include "kernel/executables/executable_kind.h"

namespace tarvenor {
namespace {

// A decimal number taking the whole text, below 2^32 (offsets of the peer's syntax are 32-bit).
std::optional<std::uint32_t> Number(std::string_view text) {
  // Ten digits are the length of 4294967295, the greatest value allowed. The limit counts leading
  // zeros too, so "00000000001" is refused, and it keeps the value far below the 64-bit range.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12a" parses as 12 and is refused by the end test.
  // Signs and leading spaces fail as well: the type is unsigned and nothing is skipped.
  if (error != std::errc() || end != text.data() + text.size() || value > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// These are the numeric values of PatternTarget; a new target has to be added in both places.
bool KnownTarget(std::uint32_t target) {
  return target == 0 || target == 1 || target == 6 || target == 9;
}

std::optional<PatternAnchor> ParseAnchor(std::string_view text, std::string& reason) {
  PatternAnchor anchor;
  if (text == "*") return anchor;
  std::string_view base = text;
  // The first comma splits the field, so a second one lands in the shift: "10,5,3" leaves "5,3",
  // which Number refuses. "*,5" also fails, because "*" is accepted only as the whole text.
  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
    const auto shift = Number(text.substr(comma + 1));
    if (!shift) {
      reason = "offset with a bad shift";
      return std::nullopt;
    }
    anchor.shift = *shift;
    base = text.substr(0, comma);
  }
  auto number = [&](std::string_view digits) {
    const auto value = Number(digits);
    if (!value) reason = "bad offset";
    return value;
  };
  if (!base.empty() && base[0] >= '0' && base[0] <= '9') {
    const auto n = number(base);
    if (!n) return std::nullopt;
    anchor.kind = PatternAnchor::kAbsolute;
    anchor.offset = *n;
    return anchor;
  }
  if (base.starts_with("EOF-")) {
    const auto n = number(base.substr(4));
    if (!n) return std::nullopt;
    anchor.kind = PatternAnchor::kFromEnd;
    anchor.offset = *n;
    return anchor;
  }
  // The sign stays in base[2] and only the digits are parsed. The cast comes before the negation,
  // since negating the 32-bit value would wrap: "EP-16" must give -16, not 4294967280.
  if (base.starts_with("EP+") || base.starts_with("EP-")) {
    const auto n = number(base.substr(3));
    if (!n) return std::nullopt;
    anchor.kind = PatternAnchor::kEntry;
    anchor.offset = base[2] == '-' ? -static_cast<std::int64_t>(*n) : *n;
    return anchor;
  }
  // "SL+" and "SE" must be tested before the plain "S" form, which would try to read "L" or "E" as
  // part of a section number.
  if (base.starts_with("SL+")) {
    const auto n = number(base.substr(3));
    if (!n) return std::nullopt;
    anchor.kind = PatternAnchor::kLastSection;
    anchor.offset = *n;
    return anchor;
  }
  if (base.starts_with("SE")) {
    const auto x = number(base.substr(2));
    if (!x) return std::nullopt;
    anchor.kind = PatternAnchor::kInSection;
    anchor.section = *x;
    return anchor;
  }
  if (base.starts_with("S")) {
    // For "S2+100" plus is 2, so the section is the one character after "S" and the offset is
    // "100".
    const std::size_t plus = base.find('+');
    if (plus == std::string_view::npos) {
      reason = "bad offset";
      return std::nullopt;
    }
    const auto x = number(base.substr(1, plus - 1));
    // The offset is read only once the section number is good, so a set n implies a set x, which
    // is dereferenced below.
    const auto n = x ? number(base.substr(plus + 1)) : std::nullopt;
    if (!n) return std::nullopt;
    anchor.kind = PatternAnchor::kSectionStart;
    anchor.section = *x;
    anchor.offset = *n;
    return anchor;
  }
  reason = "offset form other than *, n, EOF-n, EP+-n, Sx+n, SEx, SL+n";
  return std::nullopt;
}

// Parsing the result gives back an equal anchor for one that came from ParseAnchor, though the
// spelling may change: "007" becomes "7", "EP-0" becomes "EP+0" and "10,0" becomes "10".
std::string AnchorText(const PatternAnchor& anchor) {
  std::string text;
  switch (anchor.kind) {
    case PatternAnchor::kAnywhere:
      return "*";
    case PatternAnchor::kAbsolute:
      text = std::to_string(anchor.offset);
      break;
    case PatternAnchor::kFromEnd:
      text = "EOF-" + std::to_string(anchor.offset);
      break;
    case PatternAnchor::kEntry:
      text = (anchor.offset < 0 ? "EP-" : "EP+") +
             std::to_string(anchor.offset < 0 ? -anchor.offset : anchor.offset);
      break;
    case PatternAnchor::kSectionStart:
      text = "S" + std::to_string(anchor.section) + "+" + std::to_string(anchor.offset);
      break;
    case PatternAnchor::kInSection:
      text = "SE" + std::to_string(anchor.section);
      break;
    case PatternAnchor::kLastSection:
      text = "SL+" + std::to_string(anchor.offset);
      break;
  }
  if (anchor.shift != 0) text += "," + std::to_string(anchor.shift);
  return text;
}

PatternTarget TargetKindOf(const std::uint8_t* head, std::size_t length) {
  if (length >= 2 && head[0] == 'M' && head[1] == 'Z') return PatternTarget::kPe;
  // The literal is split because "E" is a hexadecimal digit and would otherwise be taken into the
  // \x escape.
  if (length >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return PatternTarget::kElf;
  if (length >= 4) {
    // The bytes are read in one fixed order, so both byte orders of the 32-bit and 64-bit magics
    // are listed: a file starting CF FA ED FE gives 0xcffaedfe.
    const std::uint32_t be = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                             (std::uint32_t{head[2]} << 8) | head[3];
    for (const std::uint32_t magic : {0xfeedfaceu, 0xfeedfacfu, 0xcefaedfeu, 0xcffaedfeu}) {
      if (be == magic) return PatternTarget::kMachO;
    }
    if (executables::TellExecutableKind({head, length}) == executables::ExecutableKind::kFatMachO) {
      return PatternTarget::kMachO;
    }
  }
  return PatternTarget::kAny;
}

// Each form sets first, the least start, and extent, how far beyond it a start may lie. last is
// not cut at the file's end: in a file of 100 bytes, "90,20" gives 90 to 110.
std::optional<StartWindow> WindowOf(const PatternAnchor& anchor, std::uint64_t size,
                                    const executables::ExecutableInfo* structure) {
  std::int64_t first = 0;
  std::uint64_t extent = anchor.shift;
  const auto* sections = structure != nullptr ? &structure->sections : nullptr;
  switch (anchor.kind) {
    case PatternAnchor::kAnywhere:
      // An empty file has no start position, and size - 1 would wrap.
      return size == 0 ? std::nullopt : std::optional(StartWindow{0, size - 1});
    case PatternAnchor::kAbsolute:
      first = anchor.offset;
      break;
    case PatternAnchor::kFromEnd:
      // Tested before the subtraction. An offset equal to size gives start 0, while "EOF-0" gives
      // first == size and is refused by the last check.
      if (static_cast<std::uint64_t>(anchor.offset) > size) return std::nullopt;
      first = static_cast<std::int64_t>(size) - anchor.offset;
      break;
    case PatternAnchor::kEntry:
      if (structure == nullptr || !structure->entry_offset) return std::nullopt;
      first = static_cast<std::int64_t>(*structure->entry_offset) + anchor.offset;
      break;
    case PatternAnchor::kSectionStart:
    case PatternAnchor::kInSection: {
      if (sections == nullptr || anchor.section >= sections->size()) return std::nullopt;
      const auto& s = (*sections)[anchor.section];
      first = static_cast<std::int64_t>(s.raw_offset) +
              (anchor.kind == PatternAnchor::kSectionStart ? anchor.offset : 0);
      // The shift extends the section's own size: "SE0,8" on a section of 512 raw bytes gives an
      // extent of 520.
      if (anchor.kind == PatternAnchor::kInSection) extent += s.raw_size;
      break;
    }
    case PatternAnchor::kLastSection:
      if (sections == nullptr || sections->empty()) return std::nullopt;
      first = static_cast<std::int64_t>(sections->back().raw_offset) + anchor.offset;
      break;
  }
  // first is signed because "EP-20" with the entry point at 16 gives -4. Such a window is refused
  // whatever its shift.
  if (first < 0 || static_cast<std::uint64_t>(first) >= size) return std::nullopt;
  const auto start = static_cast<std::uint64_t>(first);
  return StartWindow{start, start + extent};
}

}  // namespace tarvenor
