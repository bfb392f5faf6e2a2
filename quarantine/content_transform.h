#pragma once
// How a quarantined file's bytes are kept: a header, then every byte combined with a fixed
// key stream that has no zero byte, so each stored byte differs from the original one at its
// place. Another scanner's on-access hook, a file indexer or a double click on the stored
// file never meets the original content. This hides, it does not protect: anyone with this
// code reads the file back.

#include <optional>
#include <string>
#include <string_view>

namespace tarvenor {

// The stored form of original.
std::string ToStoredForm(std::string_view original);

// The original bytes of a stored form; nullopt when stored does not begin with the header.
std::optional<std::string> FromStoredForm(std::string_view stored);

}  // namespace tarvenor
