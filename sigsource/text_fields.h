#pragma once
// The small pieces of reading a line-based signature source (".hdb", ".ndb" and their kin):
// lines split into ":" fields, decimal fields, trailing engine levels, blank and comment
// lines. Shared by the readers here and by trav-sigtool's ".av" builder, so both read a line
// the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvenor::sigsource {

// The fields of line split at every ":"; as many fields as colons plus one, empty ones kept.
// The views point into line.
std::vector<std::string_view> SplitFields(std::string_view line);

// True iff text is one or more ASCII digits (no sign, no spaces).
bool IsDecimal(std::string_view text);

// The value of a decimal field (IsDecimal) that fits a signed 64-bit size; nullopt otherwise.
std::optional<std::uint64_t> ParseDecimal(std::string_view text);

// True iff fields has the required ones followed by at most two engine levels (decimal
// numbers): the least and the greatest functionality level of the engines meant to load the
// line.
bool ExtraFieldsAreLevels(const std::vector<std::string_view>& fields, std::size_t required);

// The functionality level our readers declare: the open-source scanner's engine level that
// their meaning of the signature language matches. It is the level of the peer scanner
// installed beside us (clamav 1.4.6 on Debian 12; `clamconf` prints it as "Engine flevel",
// and a line with 216 as its least level loads there while one with 217 does not). A source
// line whose level range leaves this level out is one that scanner would not load either.
inline constexpr std::uint64_t kFunctionalityLevel = 216;

// Empty when the engine levels after the required fields (ExtraFieldsAreLevels holds) admit
// kFunctionalityLevel, or when there are none; else the reason to skip the line.
std::string_view LevelSkipReason(const std::vector<std::string_view>& fields,
                                 std::size_t required);

// line without a trailing CR (a source written with CR LF line ends).
std::string_view WithoutTrailingCr(std::string_view line);

// True iff line (its line end already removed) holds nothing but spaces and tabs, or starts
// with "#": such lines carry no signature.
bool IsBlankOrComment(std::string_view line);

}  // namespace tarvenor::sigsource
