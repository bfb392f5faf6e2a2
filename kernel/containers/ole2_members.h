#pragma once
// OLE2 compound documents (the older office files, installer databases, ...), read with libgsf:
// every stream is a member, named by the path of storages that hold it joined by "/".

#include <string_view>

#include "kernel/containers/member_sink.h"

namespace tarvenor::containers {

// Walks the streams of the compound document in bytes, in directory order, storages depth
// first. A document libgsf cannot open, a stream it cannot read whole, or storages nested
// beyond what is followed make it partly scanned. Returns false once the walk must end.
bool WalkOle2(std::string_view bytes, MemberSink& sink);

}  // namespace tarvenor::containers
