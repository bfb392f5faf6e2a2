#pragma once
// The Vectorscan calls of an examination that can fail while a scan runs: allocating the
// scratch space, opening a stream, scanning a block. The signature index makes them through
// this table, so a test can make one fail as Vectorscan does when memory runs out.

#include <hs/hs.h>

namespace tarvenor {

struct VectorscanSteps {
  decltype(&hs_alloc_scratch) alloc_scratch = hs_alloc_scratch;
  decltype(&hs_open_stream) open_stream = hs_open_stream;
  decltype(&hs_scan_stream) scan_stream = hs_scan_stream;
};

}  // namespace tarvenor
