#pragma once
// Uuencoded text, BinHex 4.0 and RTF embedded objects as containers: the hand-written
// decoders' members walked as members, named as the decoder names them.

#include <string_view>

#include "kernel/containers/formats.h"

namespace tarvenor::containers {

// Decodes bytes as format (Uuencoded, BinHex or Rtf) and hands every member to sink. The
// decoder's output is bounded by what may still be decoded and held; a member it marks
// incomplete makes the container damaged. Returns false once the walk must end.
bool WalkDecoded(Format format, std::string_view bytes, MemberSink& sink);

}  // namespace tarvenor::containers
