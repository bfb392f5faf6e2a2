#pragma once
// The Vectorscan calls of an examination: allocating the scratch space, opening a stream,
// scanning, and ending or resetting a stream (which reports the matches that wait for the end
// of the data). The signature index makes them through this table, so that
//  - a test can make one fail as Vectorscan does when memory runs out;
//  - they run through code of the library that finds every match on this processor.
//
// Vectorscan 5.4.9 as packaged is built for several processor families at once and picks one
// at load time. Its AVX-512 code misses a literal (a fragment, or one inside a whole
// expression) that ends within the last dozen bytes of the bytes handed to one call, in block
// and in streaming mode alike, whatever features the database was compiled for; its AVX2,
// SSE4.2 and SSE3 code does not. Such a package also exports each family's entry points under
// the family's name ("avx2_hs_scan_stream"), which is how the sound code is reached.

#include <hs/hs.h>

#include <string>

namespace tarvenor {

struct VectorscanSteps {
  decltype(&hs_alloc_scratch) alloc_scratch = hs_alloc_scratch;
  decltype(&hs_open_stream) open_stream = hs_open_stream;
  decltype(&hs_scan_stream) scan_stream = hs_scan_stream;
  decltype(&hs_reset_stream) reset_stream = hs_reset_stream;
  decltype(&hs_close_stream) close_stream = hs_close_stream;
};

// The steps examinations use. Where the library holds AVX-512 code that this processor runs
// (its own choice then), the first of its AVX2, SSE4.2 and SSE3 code that the processor runs and
// that passes FindsEveryProbeMatch; else the library's own when they pass it, else the first
// such family's. When none passes, the library's own (SoundStepsFound is then false). Decided
// once per process, the first time it is asked, in a few milliseconds.
const VectorscanSteps& SoundVectorscanSteps();
// False when no steps passed the probe (a library whose every build misses matches).
bool SoundStepsFound();
// Which steps SoundVectorscanSteps chose: "library", or a family's name such as "avx2".
const std::string& SoundStepsName();

// The entry points of one processor family's build inside the library ("avx512vbmi",
// "avx512", "avx2", "corei7", "core2"), when the library exports them and this processor can run
// that code; false otherwise, and `steps` is left as it was.
bool FamilySteps(const std::string& family, VectorscanSteps& steps);

// Scans, one call each, short runs of zeros or text that hold a literal ending in their last
// bytes, through literal streaming databases of the pairs that the faulty code gets wrong, and
// checks that every literal is reported once, where it is.
bool FindsEveryProbeMatch(const VectorscanSteps& steps);

}  // namespace tarvenor
