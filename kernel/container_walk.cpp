#include "kernel/container_walk.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/signature_index.h"

namespace tarvenor {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The formats looked into; "raw" takes a single compressed file.
void SupportFormats(archive* r) {
  archive_read_support_format_7zip(r);
  archive_read_support_format_ar(r);
  archive_read_support_format_cab(r);
  archive_read_support_format_cpio(r);
  archive_read_support_format_iso9660(r);
  archive_read_support_format_lha(r);
  archive_read_support_format_rar(r);
  archive_read_support_format_rar5(r);
  archive_read_support_format_tar(r);
  archive_read_support_format_xar(r);
  archive_read_support_format_zip(r);
  archive_read_support_format_raw(r);
}

// A reader for those formats and the compressions looked into. Every filter is built into
// the library; none that would start an outside program (lrzip, lzop, grzip) is enabled.
// raw_only: the decoded stream as one member, whatever format it holds.
ArchivePtr NewReader(bool raw_only = false) {
  ArchivePtr a(archive_read_new());
  if (!a) return a;
  archive* r = a.get();
  if (raw_only) {
    archive_read_support_format_raw(r);
  } else {
    SupportFormats(r);
  }
  archive_read_support_filter_gzip(r);
  archive_read_support_filter_bzip2(r);
  archive_read_support_filter_xz(r);
  archive_read_support_filter_lzma(r);
  archive_read_support_filter_zstd(r);
  archive_read_support_filter_lz4(r);
  archive_read_support_filter_compress(r);
  return a;
}

// libarchive's view of a file opened for examination.
struct FileSource {
  platform::ReadableFile* file;
  std::vector<char> buffer = std::vector<char>(kReadBlock);
};

la_ssize_t ReadFile(archive*, void* data, const void** block) {
  auto* source = static_cast<FileSource*>(data);
  const std::int64_t got = source->file->Read(source->buffer.data(), source->buffer.size());
  *block = source->buffer.data();
  return got < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(got);
}

la_int64_t SeekFile(archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<FileSource*>(data);
  std::int64_t target = offset;
  if (whence == SEEK_CUR) target += source->file->Position();
  if (whence == SEEK_END) target += source->file->Size();
  if (target < 0 || !source->file->Seek(target)) return ARCHIVE_FATAL;
  return target;
}

la_int64_t SkipFile(archive* a, void* data, la_int64_t request) {
  auto* source = static_cast<FileSource*>(data);
  const std::int64_t here = source->file->Position();
  const std::int64_t target = std::min<std::int64_t>(here + request, source->file->Size());
  if (target <= here) return 0;
  return SeekFile(a, data, target, SEEK_SET) < 0 ? 0 : target - here;
}

// Where a container's bytes come from: a file opened for examination, or memory.
struct Source {
  platform::ReadableFile* file = nullptr;
  const void* data = nullptr;
  std::size_t length = 0;
};

// Opens reader a on source (a file from its start); false when no format of a recognises
// the bytes.
bool Open(archive* a, const Source& source, FileSource& file_source) {
  if (source.file == nullptr) {
    return archive_read_open_memory(a, source.data, source.length) == ARCHIVE_OK;
  }
  if (!source.file->Seek(0)) return false;
  file_source.file = source.file;
  archive_read_set_callback_data(a, &file_source);
  archive_read_set_read_callback(a, ReadFile);
  archive_read_set_seek_callback(a, SeekFile);
  archive_read_set_skip_callback(a, SkipFile);
  return archive_read_open1(a) == ARCHIVE_OK;
}

// True when the reader's first entry belongs to a container: any format but "raw", or raw
// beneath a compression.
bool IsContainer(archive* a) {
  if (archive_format(a) != ARCHIVE_FORMAT_RAW) return true;
  return archive_filter_count(a) > 1;
}

class Walker {
 public:
  Walker(const SignatureIndex& index, const ContainerLimits& limits,
         const std::function<bool()>& stopped)
      : index_(index),
        limits_(limits),
        stopped_(stopped),
        deadline_(std::chrono::steady_clock::now() + limits.max_time) {}

  ContainerVerdict Top(const Source& source) {
    WalkSource(source, 1, "");
    return verdict_;
  }

 private:
  // Walks the container in source, if it is one; false once the walk must end (a match, a
  // failure, a limit that covers the whole file, a stop).
  bool WalkSource(const Source& source, int depth, const std::string& prefix) {
    FileSource file_source{nullptr};
    ArchivePtr a = NewReader();
    if (!a) return Fail();
    if (!Open(a.get(), source, file_source)) return true;
    std::uint64_t entries = 0;
    if (!Walk(a.get(), depth, prefix, entries)) return false;
    // A compressed stream that a format claimed without a single entry (tar takes a stream
    // that starts with zero blocks for an empty archive): its decoded bytes are examined as
    // one member, so nothing hides behind that end.
    if (entries > 0 || archive_format(a.get()) == ARCHIVE_FORMAT_RAW ||
        archive_filter_count(a.get()) <= 1) {
      return true;
    }
    a = NewReader(true);
    if (!a) return Fail();
    if (!Open(a.get(), source, file_source)) return true;
    return Walk(a.get(), depth, prefix, entries);
  }

  bool Fail() {
    verdict_.failed = true;
    return false;
  }

  // Walks the members of an opened reader at depth, counting them in entries.
  bool Walk(archive* a, int depth, const std::string& prefix, std::uint64_t& entries) {
    bool first = true;
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(a, &entry);
      if (status == ARCHIVE_EOF) return true;
      if (first && status >= ARCHIVE_WARN && !IsContainer(a)) return true;
      first = false;
      if (status < ARCHIVE_WARN) {
        Partial(archive_read_has_encrypted_entries(a) > 0 ? PartialReason::Encrypted
                                                          : PartialReason::Damaged);
        return true;
      }
      if (status == ARCHIVE_WARN) Partial(PartialReason::Damaged);
      ++entries;
      if (++members_ > limits_.max_members) {
        Partial(PartialReason::MemberLimit);
        return false;
      }
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      if (archive_entry_is_data_encrypted(entry) > 0) {
        Partial(PartialReason::Encrypted);
        continue;
      }
      const char* name = archive_entry_pathname(entry);
      if (!Member(a, depth, prefix + (name != nullptr ? name : "?"))) return false;
    }
  }

  bool OpenNested(const std::vector<char>& bytes, int depth, const std::string& path) {
    const Source source{nullptr, bytes.data(), bytes.size()};
    if (depth <= limits_.max_depth) return WalkSource(source, depth, path + "//");
    // Only a container counts against the depth: peek at its first entry.
    if (LooksLikeContainer(bytes)) Partial(PartialReason::DepthLimit);
    return true;
  }

  bool LooksLikeContainer(const std::vector<char>& bytes) {
    ArchivePtr a = NewReader();
    archive_entry* entry = nullptr;
    if (!a || archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
      return false;
    }
    const int status = archive_read_next_header(a.get(), &entry);
    return status != ARCHIVE_EOF && (status < ARCHIVE_WARN || IsContainer(a.get()));
  }

  void Partial(PartialReason reason) {
    if (verdict_.partial == PartialReason::None) verdict_.partial = reason;
  }

  // Examines one member; false once the walk must end.
  bool Member(archive* a, int depth, const std::string& path) {
    SignatureIndex::MemberScan scan(index_);
    std::vector<char> held;
    bool held_whole = true;
    std::int64_t position = 0;
    for (;;) {
      if (stopped_ && stopped_()) return false;
      if (std::chrono::steady_clock::now() > deadline_) {
        Partial(PartialReason::TimeLimit);
        return false;
      }
      const void* data = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(a, &data, &length, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) {
        Partial(archive_read_has_encrypted_entries(a) > 0 ? PartialReason::Encrypted
                                                          : PartialReason::Damaged);
        if (status == ARCHIVE_FATAL) {
          FinishMember(scan, path);
          return false;
        }
        break;
      }
      if (status == ARCHIVE_WARN) Partial(PartialReason::Damaged);
      // A hole of a sparse member reads as zero bytes, as it would from a file.
      static const std::vector<char> kZeros(kReadBlock, 0);
      while (position < offset) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::int64_t>(offset - position, kReadBlock));
        if (!Take(scan, held, held_whole, kZeros.data(), piece, path)) return false;
        position += static_cast<std::int64_t>(piece);
      }
      if (!Take(scan, held, held_whole, static_cast<const char*>(data), length, path)) {
        return false;
      }
      position += static_cast<std::int64_t>(length);
    }
    if (!FinishMember(scan, path)) return false;
    // An allow-listed member is clean, whatever it holds.
    if (held.empty() || member_allowed_) return true;
    if (!held_whole) {
      // Above what may be held: a container there is reported as not looked into.
      if (LooksLikeContainer(held)) Partial(PartialReason::MemberTooLarge);
      return true;
    }
    held_bytes_ += held.size();
    const bool go_on = OpenNested(held, depth + 1, path);
    held_bytes_ -= held.size();
    return go_on;
  }

  // Feeds decoded bytes of a member to its scan and keeps them while they fit; false once
  // the walk must end.
  bool Take(SignatureIndex::MemberScan& scan, std::vector<char>& held, bool& held_whole,
            const char* data, std::size_t length, const std::string& path) {
    const std::uint64_t room = limits_.max_bytes - std::min(bytes_, limits_.max_bytes);
    if (length > room) {
      // The bytes up to the limit are still examined.
      scan.Feed(data, static_cast<std::size_t>(room));
      bytes_ = limits_.max_bytes;
      Partial(PartialReason::SizeLimit);
      FinishMember(scan, path);
      return false;
    }
    bytes_ += length;
    if (!scan.Feed(data, length)) return Fail();
    if (held_whole) {
      if (held_bytes_ + held.size() + length <= kMemberHoldBytes) {
        held.insert(held.end(), data, data + length);
      } else {
        held_whole = false;
      }
    }
    return true;
  }

  // Takes the member's outcome; false when it ends the walk (a match or a failure).
  bool FinishMember(SignatureIndex::MemberScan& scan, const std::string& path) {
    const std::int32_t record = scan.Finish();
    member_allowed_ = record == kAllowListed;
    if (record == kExaminationFailed) {
      verdict_.failed = true;
      return false;
    }
    if (record >= 0) {
      verdict_.record = record;
      verdict_.member = path;
      return false;
    }
    return true;
  }

  ContainerVerdict verdict_;
  const SignatureIndex& index_;
  const ContainerLimits& limits_;
  const std::function<bool()>& stopped_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t bytes_ = 0;
  std::uint64_t members_ = 0;
  std::size_t held_bytes_ = 0;   // members held by the levels above
  bool member_allowed_ = false;  // the last member finished is on an allow-list
};

}  // namespace

const char* PartialReasonText(PartialReason reason) {
  switch (reason) {
    case PartialReason::None:
      return "";
    case PartialReason::DepthLimit:
      return "nesting depth limit";
    case PartialReason::SizeLimit:
      return "size limit";
    case PartialReason::MemberLimit:
      return "member count limit";
    case PartialReason::TimeLimit:
      return "time limit";
    case PartialReason::Encrypted:
      return "encrypted member";
    case PartialReason::Damaged:
      return "damaged or unsupported entry";
    case PartialReason::MemberTooLarge:
      return "nested container too large";
  }
  return "";
}

ContainerVerdict ExamineContainer(const SignatureIndex& index, platform::ReadableFile& file,
                                  const ContainerLimits& limits,
                                  const std::function<bool()>& stopped) {
  if (!limits.enabled || file.Size() <= 0) return {};
  Walker walker(index, limits, stopped);
  return walker.Top(Source{&file, nullptr, 0});
}

ContainerVerdict ExamineContainerBytes(const SignatureIndex& index, const void* data,
                                       std::size_t length, const ContainerLimits& limits,
                                       const std::function<bool()>& stopped) {
  if (!limits.enabled || length == 0) return {};
  Walker walker(index, limits, stopped);
  return walker.Top(Source{nullptr, data, length});
}

}  // namespace tarvenor
