/*
 * Turns a list of members into the bytes of one container, held in a string, with no file of its
 * own making involved. A format and an optional compression filter are set on a libarchive writer,
 * each member goes through as a header followed by its data, and a callback gathers the output.
 * Failures that are checked free the writer and then throw std::runtime_error.
 */
#pragma once
// Builds small containers in memory with libarchive's writer, for tests that look inside them.

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvenor::testing {

struct ArchiveMember {
  std::string name;
  std::string bytes;
};

// format: "zip", "zip-store", "zip-encrypted", "7z", "tar", "cpio", "ar", "iso9660", "xar",
// "raw" (one member, a single compressed file); filter: "", "gzip", "bzip2", "xz", "lzma",
// "zstd", "lz4", "compress".
inline std::string BuildArchive(const std::string& format, const std::string& filter,
                                const std::vector<ArchiveMember>& members) {
  archive* a = archive_write_new();
  int status = ARCHIVE_OK;
  if (format == "zip" || format == "zip-store" || format == "zip-encrypted") {
    status = archive_write_set_format_zip(a);
    if (format == "zip-store") archive_write_set_options(a, "zip:compression=store");
    // Options go to a format already set on the writer, so this has to follow the call that sets
    // it.
    if (format == "zip-encrypted") {
      archive_write_set_options(a, "zip:encryption=zipcrypt");
      archive_write_set_passphrase(a, "secret");
    }
  } else if (format == "7z") {
    status = archive_write_set_format_7zip(a);
  } else if (format == "tar") {
    status = archive_write_set_format_pax_restricted(a);
  } else if (format == "cpio") {
    status = archive_write_set_format_cpio_newc(a);
  } else if (format == "ar") {
    status = archive_write_set_format_ar_svr4(a);
  } else if (format == "iso9660") {
    status = archive_write_set_format_iso9660(a);
  } else if (format == "xar") {
    status = archive_write_set_format_xar(a);
  } else if (format == "raw") {
    status = archive_write_set_format_raw(a);
  } else {
    status = ARCHIVE_FATAL;
  }
  // ARCHIVE_OK is 0 and the other results are not, so OR-ing them keeps any failure for the single
  // test below. ARCHIVE_WARN counts too, which libarchive returns when it would run an external
  // program for a filter. An empty filter matches none of these lines.
  if (filter == "gzip") status |= archive_write_add_filter_gzip(a);
  if (filter == "bzip2") status |= archive_write_add_filter_bzip2(a);
  if (filter == "xz") status |= archive_write_add_filter_xz(a);
  if (filter == "lzma") status |= archive_write_add_filter_lzma(a);
  if (filter == "zstd") status |= archive_write_add_filter_zstd(a);
  if (filter == "lz4") status |= archive_write_add_filter_lz4(a);
  if (filter == "compress") status |= archive_write_add_filter_compress(a);
  if (status != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("libarchive cannot write " + format + " " + filter);
  }
  std::string out;
  // Without this the last block is padded to the full block size, 10240 bytes by default, so a
  // 700-byte zip would come out with 9540 zeros after it.
  archive_write_set_bytes_in_last_block(a, 1);
  const auto append = [](archive*, void* data, const void* buffer, std::size_t length) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  // The writer keeps the address of out, and freeing it may still flush into it, so out must
  // outlive the writer.
  if (archive_write_open2(a, &out, nullptr, append, nullptr, nullptr) != ARCHIVE_OK) {
    // The message belongs to the writer, so it is copied before the free.
    const std::string error = archive_error_string(a) != nullptr ? archive_error_string(a) : "";
    archive_write_free(a);
    throw std::runtime_error("open: " + error);
  }
  for (const ArchiveMember& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // Formats such as tar store the size ahead of the data, so it must be known before the header
    // is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
    archive_entry_set_mtime(entry, 1000000000, 0);
    // An empty member passes, as 0 bytes written equals its size. A second member in "raw" fails
    // at its header.
    if (archive_write_header(a, entry) != ARCHIVE_OK ||
        archive_write_data(a, member.bytes.data(), member.bytes.size()) !=
            static_cast<la_ssize_t>(member.bytes.size())) {
      const std::string error = archive_error_string(a) != nullptr ? archive_error_string(a) : "";
      archive_entry_free(entry);
      archive_write_free(a);
      throw std::runtime_error("write " + member.name + ": " + error);
    }
    archive_entry_free(entry);
  }
  // Closing writes what comes after the last member, such as the zip central directory, so out is
  // whole only from here on.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace tarvenor::testing
