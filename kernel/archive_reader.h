#pragma once
// The libarchive reader the container walk opens archives and compressed files with: the one
// place that says which formats and compressions are looked into. The container benchmark
// reads with the same reader, so its libarchive-only floor reads exactly what the scanner does.

#include <memory>

struct archive;

namespace tarvenor {

struct ArchiveReaderFree {
  void operator()(archive* reader) const;
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderFree>;

// A new reader for the archive formats looked into (7z, ar, cab, cpio, ISO 9660, lha, rar,
// rar5, tar, xar, zip, and "raw", a single compressed file) and the compressions looked into
// (gzip, bzip2, xz, lzma, zstd, lz4, compress). Every filter is built into the library; none
// that would start an outside program (lrzip, lzop, grzip) is enabled. raw_only: the "raw"
// format alone, so the decoded stream is one member whatever format it holds. nullptr when
// libarchive cannot make a reader.
ArchiveReader NewArchiveReader(bool raw_only = false);

}  // namespace tarvenor
