/*
 * Builds a libarchive reader in two steps, formats by mode and then the same compressions for
 * every mode, and hands it back unopened for the caller to open.
 */
#include "kernel/containers/archive_reader.h"

#include <archive.h>

namespace tarvenor {

void ArchiveReaderFree::operator()(archive* reader) const { archive_read_free(reader); }

ArchiveReader NewArchiveReader(bool raw_only, bool cabinets, bool streamed) {
  ArchiveReader a(archive_read_new());
  if (!a) return a;
  archive* r = a.get();
  if (raw_only) {
    archive_read_support_format_raw(r);
  } else {
    if (!streamed) archive_read_support_format_7zip(r);
    archive_read_support_format_ar(r);
    if (cabinets) archive_read_support_format_cab(r);
    archive_read_support_format_cpio(r);
    archive_read_support_format_iso9660(r);
    archive_read_support_format_lha(r);
    archive_read_support_format_rar(r);
    archive_read_support_format_rar5(r);
    archive_read_support_format_tar(r);
    if (!streamed) {
      archive_read_support_format_xar(r);
      archive_read_support_format_zip(r);
    }
    // Raw bids lowest, so it takes only bytes no other format claims, plain uncompressed ones
    // included; callers tell those apart by the filter count.
    archive_read_support_format_raw(r);
  }
  // Raw-only readers need these too: a .tar.gz then yields its decoded tar as one member.
  archive_read_support_filter_gzip(r);
  archive_read_support_filter_bzip2(r);
  archive_read_support_filter_zstd(r);
  archive_read_support_filter_lz4(r);
  archive_read_support_filter_compress(r);
  return a;
}

}  // namespace tarvenor
