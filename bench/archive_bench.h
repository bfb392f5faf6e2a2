#pragma once
// The container benchmark's C++ pieces, used by bench_tool: packing the seeded corpus into
// zip, 7z and tar.gz archives, and libarchive alone reading archives to nowhere (the floor the
// scanner's container path is held against).

#include <string>

namespace tarvenor::bench {

// Packs the files of corpus_dir (sorted by path), per_archive to an archive, into out_dir:
// a0000.zip (deflate), a0001.7z, a0002.tar.gz, ... in turn. Writes out_dir + ".planted": the
// archives holding a file listed in planted_list (one corpus path per line). Returns 0.
int PackCorpus(const std::string& corpus_dir, const std::string& planted_list,
               const std::string& out_dir, int per_archive);

// Reads every member of every archive under dir with libarchive, the same formats and
// compressions as the scanner, on threads threads (0: one per hardware thread, at least 2),
// throwing the bytes away. Prints archives, members, decoded MiB and wall seconds. Returns 0.
int ReadArchivesToNowhere(const std::string& dir, unsigned threads);

}  // namespace tarvenor::bench
