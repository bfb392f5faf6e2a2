#pragma once
// Files encoded with uuencode ("begin MODE NAME", encoded lines, "end") or its base64 form
// ("begin-base64 MODE NAME", base64 lines, "===="), as found outside mail: posted text, logs,
// files saved from newsgroups.

#include <string_view>

#include "kernel/decoders/decoded_member.h"

namespace tarvenor::decoders {

// Returns true iff head (the first bytes of an input) holds a "begin" or "begin-base64" line
// followed by a line that can be encoded data. Judges by content only, never by name.
bool LooksLikeUuencoded(std::string_view head);

// Decodes every encoded file in input, in order, each named as its "begin" line names it.
// Text before, between and after the files is passed over; lines may end in LF or CR LF and
// carry trailing blanks; "`" and " " both stand for zero. A file whose data holds characters
// outside the encoding, or that stops without its "end" ("====") line, is returned with what
// could be decoded and marked incomplete.
DecodeResult DecodeUuencoded(std::string_view input, const DecodeLimits& limits);

}  // namespace tarvenor::decoders
