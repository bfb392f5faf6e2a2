#pragma once
// Keeps a process alive when a file it has mapped is rewritten in place. Truncating a mapped
// file (cp, rsync --inplace, an editor writing over it) makes every later access to a page
// past the new end raise SIGBUS, which would end the process. A registered mapping is watched
// by a process-wide SIGBUS handler instead: a fault inside it maps a page of zeros over the
// faulting page, so the access completes, and marks the mapping as faulted. The owner then
// asks MappingFaulted (and, as the file may also change without a fault, compares the file's
// identity) and treats whatever it read meanwhile as garbage. A fault outside every registered
// mapping goes to the handler that was there before, or ends the process as it would have.

#include <cstddef>

namespace tarvenor::platform {

// Watches [begin, begin + length). Returns a slot for the calls below, or -1 when every slot
// is taken (the mapping is then not watched). Installs the handler on first use.
int RegisterMapping(const void* begin, std::size_t length);
// Stops watching the slot; call before the mapping is removed.
void UnregisterMapping(int slot);
// True once an access to the slot's mapping faulted. Sticky until unregistered.
bool MappingFaulted(int slot);

}  // namespace tarvenor::platform
