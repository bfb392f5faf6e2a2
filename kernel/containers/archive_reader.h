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
// (gzip, bzip2, zstd, lz4, compress). Every filter is built into the library; none that would
// start an outside program (lrzip, lzop, grzip) is enabled. xz and lzma streams are not among
// them: libarchive would decode them with whatever dictionary their header asks for, so the
// walk decodes them itself under a memory limit (kernel/containers/limited_stream.h) and gives
// the reader the decoded bytes. raw_only: the "raw"
// format alone, so the decoded stream is one member whatever format it holds. nullptr when
// libarchive cannot make a reader. cabinets: false leaves out libarchive's reader of cabinets,
// for bytes whose cabinet libmspack has read. streamed: true leaves out the readers of 7z,
// zip and xar, whose members' decoders take what the archive's headers ask for
// (kernel/containers/decoder_memory.h), for bytes that cannot be checked before they are read.
ArchiveReader NewArchiveReader(bool raw_only = false, bool cabinets = true, bool streamed = false);

}  // namespace tarvenor
