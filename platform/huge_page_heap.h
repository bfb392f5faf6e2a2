#pragma once
// Huge pages for the heap of a program that builds large tables in memory. glibc's allocator
// backs its heap with transparent huge pages when the tunable glibc.malloc.hugetlb=1 is set,
// but reads tunables only when a program starts; filling a heap of gigabytes 4 KiB page by
// page costs more than half of such a program's time on some machines.

namespace tarvenor::platform {

// When GLIBC_TUNABLES does not name glibc.malloc.hugetlb yet, adds glibc.malloc.hugetlb=1 and
// starts the program again in place with the same arguments (nothing of the old image is
// kept, so call it first thing). Returns when the tunable was named already or the restart
// failed; the program then goes on as it is.
void RestartWithHugePageHeap(char** argv);

}  // namespace tarvenor::platform
