#pragma once
// Objects embedded in RTF documents: the hexadecimal text of every "\objdata" group, and the
// OLE1 object it usually holds (native data, or for a "Package" object the file it wraps).

#include <string_view>

#include "kernel/decoders/decoded_member.h"

namespace tarvenor::decoders {

// Returns true iff head (the first bytes of an input) starts as an RTF document does ("{\rt":
// word processors accept the short form, so it is all that can be asked).
bool LooksLikeRtf(std::string_view head);

// Returns one member per non-empty "\objdata" group of input, in document order. The group's
// hexadecimal digits become bytes, whatever blanks, line breaks, control words or nested plain
// groups stand between them; "\bin N" inserts N raw bytes; ignorable groups ("{\*...}") inside
// are skipped. Then:
//  - bytes holding an embedded OLE1 object (format 2) of class "Package" that wraps a file give
//    that file, named by its label (else by the base name of its original path);
//  - other embedded OLE1 objects give their native data, named by their class;
//  - anything else gives the decoded bytes themselves, named "objdataN" (N counts from 1).
// A group left open at the end of the input, an odd number of digits, text that is neither
// digit nor blank, or a length field beyond the bytes present marks the member incomplete.
DecodeResult DecodeRtfObjects(std::string_view input, const DecodeLimits& limits);

}  // namespace tarvenor::decoders
