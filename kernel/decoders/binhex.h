#pragma once
// BinHex 4.0 (.hqx): a Macintosh file (name, type, creator, data fork, resource fork) as 7-bit
// text between ':' markers, with run-length compression and CRC-16 checks.

#include <cstdint>
#include <string_view>

#include "kernel/decoders/decoded_member.h"

namespace tarvenor::decoders {

// The CRC-16 BinHex uses (polynomial 0x1021, initial value 0, bits not reflected, no final
// xor), continued from crc over bytes.
std::uint16_t BinHexCrc(std::string_view bytes, std::uint16_t crc = 0);

// Returns true iff head (the first bytes of an input) holds the "(This file must be converted
// with BinHex" line, or starts with ':' and a run of BinHex characters.
bool LooksLikeBinHex(std::string_view head);

// Decodes every BinHex stream in input: each gives its data fork as a member named as the
// file, then its resource fork, when not empty, named NAME + "/..namedfork/rsrc". Text outside
// the markers is passed over; line breaks and blanks between characters are ignored. A fork
// whose CRC does not match (or whose header's does not), that holds a character outside the
// alphabet, or that ends before its declared length is returned with what was decoded and
// marked incomplete; declared lengths are never trusted for allocation.
DecodeResult DecodeBinHex(std::string_view input, const DecodeLimits& limits);

}  // namespace tarvenor::decoders
