#include "kernel/containers/container_walk.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel/containers/archive_reader.h"
#include "kernel/containers/decoder_memory.h"
#include "kernel/containers/formats.h"
#include "kernel/containers/limited_stream.h"
#include "kernel/containers/member_hold.h"
#include "kernel/match/signature_index.h"
#include "platform/lzma_decoder_guard.h"

namespace tarvenor {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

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
// beneath a compression (libarchive's, or the walk's own decoder when decoded).
bool IsContainer(archive* a, bool decoded = false) {
  if (archive_format(a) != ARCHIVE_FORMAT_RAW) return true;
  return decoded || archive_filter_count(a) > 1;
}

bool IsZip(archive* a) {
  return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

// A reader that walks zip members in the order of their local headers, which say nothing of
// a member's file type.
ArchiveReader NewLocalZipReader() {
  ArchiveReader a(archive_read_new());
  if (a) archive_read_support_format_zip_streamable(a.get());
  return a;
}

// True when bytes (the last ones of a member) end with a zip end-of-central-directory record,
// which lets libarchive open a zip whatever comes before it (a self-extracting program).
bool EndsWithZipDirectory(std::string_view bytes) {
  constexpr std::size_t kRecord = 22;
  if (bytes.size() < kRecord) return false;
  for (std::size_t at = bytes.size() - kRecord + 1; at-- > 0;) {
    if (bytes.compare(at, 4, "PK\x05\x06") != 0) continue;
    const std::size_t comment = static_cast<std::uint8_t>(bytes[at + 20]) |
                                (static_cast<std::uint8_t>(bytes[at + 21]) << 8);
    if (at + kRecord + comment == bytes.size()) return true;
  }
  return false;
}

// True when bytes start an executable, which may carry a container after its code (a
// self-extracting archive) that only its end shows.
bool LooksLikeExecutable(std::string_view bytes) {
  return bytes.starts_with("MZ") || bytes.starts_with("\x7F" "ELF");
}

}  // namespace

bool LooksLikeContainerHead(std::string_view head) {
  if (containers::RecogniseBySignature(head) != containers::Format::None ||
      containers::RecogniseText(head) != containers::Format::None ||
      containers::RecogniseStream(head) != containers::StreamKind::None) {
    return true;
  }
  if (head.empty()) return false;
  ArchiveReader a = NewArchiveReader();
  if (!a || archive_read_open_memory(a.get(), head.data(), head.size()) != ARCHIVE_OK) {
    return false;
  }
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(a.get(), &entry);
  // "raw" takes any bytes: only a format of its own, or a compression beneath raw, is a
  // container. A format that claimed the bytes and then failed on the cut-off head still is.
  if (status == ARCHIVE_EOF || archive_format(a.get()) == 0) return false;
  return IsContainer(a.get());
}

namespace {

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
  // failure, a limit that covers the whole file, a stop). Bytes that more than one reader
  // recognises (a mail with a zip appended, a document with an archive after it) are walked by
  // each of them.
  bool WalkSource(const Source& source, int depth, const std::string& prefix) {
    const std::string head = Head(source);
    const containers::Format format = containers::RecogniseBySignature(head);
    if (format != containers::Format::None && !WalkOther(format, source, depth, prefix)) {
      return false;
    }
    // libmspack has read a cabinet that starts the bytes: libarchive's reader of cabinets is
    // left out then (it is there for cabinets inside a self-extracting program).
    if (!WalkArchive(source, head, depth, prefix, format == containers::Format::Cab)) {
      return false;
    }
    const containers::Format text = containers::RecogniseText(head);
    if (text == containers::Format::None) return true;
    return WalkOther(text, source, depth, prefix);
  }

  // The archive or compressed stream libarchive finds in source; false once the walk must end.
  bool WalkArchive(const Source& source, const std::string& head, int depth,
                   const std::string& prefix, bool cab_walked) {
    const containers::StreamKind kind = containers::RecogniseStream(head);
    if (kind == containers::StreamKind::Xz || kind == containers::StreamKind::Lzma) {
      const std::optional<bool> go_on = WalkDecoded(kind, source, depth, prefix);
      if (go_on) return *go_on;
    }
    std::uint64_t window = 0;
    if (kind == containers::StreamKind::Zstd) {
      containers::MemoryFile memory(source.data, source.length);
      window = containers::ZstdStreamWindowBytes(source.file != nullptr ? *source.file : memory);
      if (window > DecoderRoom()) {
        Partial(PartialReason::MemoryLimit);
        return true;
      }
    }
    // The window is counted while the reader lives, so nested decoders see it taken.
    decoder_bytes_ += window;
    const bool go_on = WalkLibarchive(source, depth, prefix, cab_walked);
    decoder_bytes_ -= window;
    return go_on;
  }

  // The memory the decoders of the 7z or zip archive in source ask for, from its headers.
  std::uint64_t ArchiveDecoderBytes(const Source& source) {
    containers::MemoryFile memory(source.data, source.length);
    return containers::ArchiveDecoderBytes(source.file != nullptr ? *source.file : memory,
                                           DecoderRoom());
  }

  bool WalkLibarchive(const Source& source, int depth, const std::string& prefix,
                      bool cab_walked) {
    // An archive whose headers ask for more decoder memory than is left is not opened; what
    // they ask for is counted while it is walked, so nested decoders see it taken.
    const std::uint64_t need = ArchiveDecoderBytes(source);
    if (need > DecoderRoom()) {
      Partial(PartialReason::MemoryLimit);
      return true;
    }
    // What the headers cannot tell (an xz block deep in a member, a header libarchive reads
    // differently) is held to the same room as the decoders are set up.
    const platform::LzmaDecoderLimit lzma_limit(DecoderRoom());
    decoder_bytes_ += need;
    const bool go_on = WalkCheckedArchive(source, depth, prefix, cab_walked);
    decoder_bytes_ -= need;
    return go_on;
  }

  bool WalkCheckedArchive(const Source& source, int depth, const std::string& prefix,
                          bool cab_walked) {
    FileSource file_source{nullptr};
    ArchiveReader a = NewArchiveReader(false, !cab_walked);
    if (!a) return Fail();
    if (!Open(a.get(), source, file_source)) return true;
    // Beneath a compression the archive cannot be checked before it is read: it is read with
    // the formats whose decoders are bounded, and any other (7z, zip, xar) becomes one member,
    // held and opened on its own, checked then.
    if (archive_filter_count(a.get()) > 1) {
      a = NewArchiveReader(false, !cab_walked, true);
      if (!a) return Fail();
      if (!Open(a.get(), source, file_source)) return true;
    }
    std::uint64_t entries = 0;
    std::vector<std::string> zip_links;
    if (!Walk(a.get(), depth, prefix, entries, {false, &zip_links})) return false;
    if (entries > 0) return WalkZipLinks(source, depth, prefix, std::move(zip_links));
    if (archive_format(a.get()) == ARCHIVE_FORMAT_RAW || archive_filter_count(a.get()) <= 1) {
      return true;
    }
    // A compressed stream that a format claimed without a single entry (tar takes a stream
    // that starts with zero blocks for an empty archive): its decoded bytes are examined as
    // one member, so nothing hides behind that end.
    a = NewArchiveReader(true);
    if (!a) return Fail();
    if (!Open(a.get(), source, file_source)) return true;
    return Walk(a.get(), depth, prefix, entries, {});
  }

  // An xz or lzma stream, decoded under the memory the decoders of the walk have left and read
  // by libarchive as it comes. Empty when the bytes only looked like an lzma stream (not one
  // byte decodes): libarchive is then given them as they are.
  std::optional<bool> WalkDecoded(containers::StreamKind kind, const Source& source, int depth,
                                  const std::string& prefix) {
    for (const bool raw_only : {false, true}) {
      containers::MemoryFile memory(source.data, source.length);
      platform::ReadableFile& input = source.file != nullptr ? *source.file : memory;
      if (!input.Seek(0)) return true;
      DecodedSource decoded{*this, containers::LimitedDecoder(kind, input, DecoderRoom(),
                                                              decoder_bytes_)};
      // Decoded bytes cannot be checked before they are read: as beneath a compression.
      ArchiveReader a = NewArchiveReader(raw_only, true, true);
      if (!a) return Fail();
      archive_read_set_callback_data(a.get(), &decoded);
      archive_read_set_read_callback(a.get(), ReadDecoded);
      if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        if (decoded.decoder.MemoryLimitReached()) return true;
        if (kind == containers::StreamKind::Lzma && !decoded.decoder.Produced()) {
          return std::nullopt;
        }
        Partial(PartialReason::Damaged);
        return true;
      }
      std::uint64_t entries = 0;
      // Read as a stream, a zip names no file types.
      if (!Walk(a.get(), depth, prefix, entries, {true, nullptr})) return false;
      // As above: a format that claimed the decoded bytes without an entry leaves them to be
      // examined as one member.
      if (entries > 0 || archive_format(a.get()) == ARCHIVE_FORMAT_RAW) return true;
    }
    return true;
  }

  struct DecodedSource {
    Walker& walker;
    containers::LimitedDecoder decoder;
  };

  static la_ssize_t ReadDecoded(archive*, void* data, const void** block) {
    auto* source = static_cast<DecodedSource*>(data);
    const std::int64_t got = source->decoder.Read(block);
    // Noted before libarchive reports the failed read as damage, so the reason says why.
    if (source->decoder.MemoryLimitReached()) source->walker.Partial(PartialReason::MemoryLimit);
    return got < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(got);
  }

  std::uint64_t DecoderRoom() const {
    return limits_.decoder_memory_bytes - std::min(decoder_bytes_, limits_.decoder_memory_bytes);
  }

  // Zip members whose central directory calls them symbolic links: libarchive takes their
  // bytes for the link's target, so they are read again through their local headers, which
  // carry no file type, and examined as any member.
  bool WalkZipLinks(const Source& source, int depth, const std::string& prefix,
                    std::vector<std::string> links) {
    if (links.empty()) return true;
    FileSource file_source{nullptr};
    ArchiveReader a = NewLocalZipReader();
    if (!a || !Open(a.get(), source, file_source)) {
      Partial(PartialReason::Damaged);
      return true;
    }
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(a.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) {
        Partial(PartialReason::Damaged);
        return true;
      }
      const char* name = archive_entry_pathname(entry);
      const auto link = std::find(links.begin(), links.end(), name != nullptr ? name : "");
      if (link == links.end()) continue;
      links.erase(link);
      if (!Member(a.get(), depth, prefix + *link)) return false;
      if (links.empty()) return true;
    }
    Partial(PartialReason::Damaged);
    return true;
  }

  bool Fail() {
    verdict_.failed = true;
    return false;
  }

  // --- The formats read beside libarchive (kernel/containers/): their members come back
  // through a FormatSink, which gives them the same treatment as an archive's.
  class FormatSink;
  friend class FormatSink;

  // The first bytes of source, for recognition.
  static std::string Head(const Source& source) {
    if (source.file == nullptr) {
      return std::string(static_cast<const char*>(source.data),
                         std::min(source.length, containers::kHeadBytes));
    }
    std::string head(containers::kHeadBytes, '\0');
    std::int64_t got = 0;
    if (source.file->Seek(0)) got = source.file->Read(head.data(), head.size());
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
  }

  bool WalkOther(containers::Format format, const Source& source, int depth,
                 const std::string& prefix);
  // --- end of the formats read beside libarchive

  struct WalkOptions {
    bool decoded = false;  // the reader reads what the walk decoded itself
    // Where zip members named symbolic links go, to be read again (WalkZipLinks); null: nowhere.
    std::vector<std::string>* zip_links = nullptr;
  };

  // Walks the members of an opened reader at depth, counting them in entries.
  bool Walk(archive* a, int depth, const std::string& prefix, std::uint64_t& entries,
            const WalkOptions& options) {
    bool first = true;
    for (;;) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(a, &entry);
      if (status == ARCHIVE_EOF) return true;
      if (first && status >= ARCHIVE_WARN && !IsContainer(a, options.decoded)) return true;
      first = false;
      if (status < ARCHIVE_WARN) {
        Partial(archive_read_has_encrypted_entries(a) > 0 ? PartialReason::Encrypted
                                                          : PartialReason::Damaged);
        return true;
      }
      // A header the reader could not take (it looks for the next one): what it skipped
      // may have been a member.
      if (status == ARCHIVE_WARN || status == ARCHIVE_RETRY) Partial(PartialReason::Damaged);
      if (status == ARCHIVE_RETRY) continue;
      ++entries;
      if (++members_ > limits_.max_members) {
        Partial(PartialReason::MemberLimit);
        return false;
      }
      if (archive_entry_is_data_encrypted(entry) > 0) {
        Partial(PartialReason::Encrypted);
        continue;
      }
      const char* raw_name = archive_entry_pathname(entry);
      const std::string name = raw_name != nullptr ? raw_name : "?";
      // A member's bytes are examined whatever its type says: a hard link or a device may
      // carry data, and a zip symbolic link is read again for its bytes.
      const bool regular = archive_entry_filetype(entry) == AE_IFREG;
      if (!regular && IsZip(a) && archive_entry_filetype(entry) == AE_IFLNK) {
        if (options.zip_links != nullptr) options.zip_links->push_back(name);
        continue;
      }
      if (!regular && archive_entry_size_is_set(entry) && archive_entry_size(entry) <= 0) {
        continue;
      }
      if (!Member(a, depth, prefix + name)) return false;
    }
  }

  bool OpenNested(const Source& source, int depth, const std::string& path) {
    if (depth <= limits_.max_depth) return WalkSource(source, depth, path + "//");
    // Only a container counts against the depth: peek at its first entry.
    if (LooksLikeContainer(source)) Partial(PartialReason::DepthLimit);
    return true;
  }

  bool LooksLikeContainer(const Source& source) {
    // Reading the first entry of an archive may decode its header.
    if (ArchiveDecoderBytes(source) > DecoderRoom()) return true;
    const std::string head = Head(source);
    if (containers::RecogniseBySignature(head) != containers::Format::None ||
        containers::RecogniseText(head) != containers::Format::None ||
        containers::RecogniseStream(head) != containers::StreamKind::None) {
      return true;
    }
    ArchiveReader a = NewArchiveReader();
    FileSource file_source{nullptr};
    archive_entry* entry = nullptr;
    if (!a || !Open(a.get(), source, file_source)) return false;
    const int status = archive_read_next_header(a.get(), &entry);
    return status != ARCHIVE_EOF && (status < ARCHIVE_WARN || IsContainer(a.get()));
  }

  void Partial(PartialReason reason) {
    // libarchive reports a decoder refused for want of memory as damage.
    if (reason == PartialReason::Damaged && platform::TakeLzmaMemoryRefusal()) {
      reason = PartialReason::MemoryLimit;
    }
    if (verdict_.partial == PartialReason::None) verdict_.partial = reason;
  }

  // True once the walk must end: a stop, or the time limit (noted). Asked by every loop that
  // produces bytes.
  bool TimeUp() {
    if (stopped_ && stopped_()) return true;
    if (std::chrono::steady_clock::now() > deadline_) {
      Partial(PartialReason::TimeLimit);
      return true;
    }
    return false;
  }

  // Examines one member; false once the walk must end.
  bool Member(archive* a, int depth, const std::string& path) {
    SignatureIndex::MemberScan scan(index_);
    MemberHold held(limits_.memory_hold_bytes - std::min(held_bytes_, limits_.memory_hold_bytes));
    std::int64_t position = 0;
    for (;;) {
      if (TimeUp()) return false;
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
        // A hole costs no reading, so a small file can ask for terabytes of them.
        if (TimeUp()) return false;
        const auto piece =
            static_cast<std::size_t>(std::min<std::int64_t>(offset - position, kReadBlock));
        if (!Take(scan, held, kZeros.data(), piece, path)) return false;
        position += static_cast<std::int64_t>(piece);
      }
      if (!Take(scan, held, static_cast<const char*>(data), length, path)) {
        return false;
      }
      position += static_cast<std::int64_t>(length);
    }
    if (!FinishMember(scan, path)) return false;
    return OpenHeld(held, depth, path);
  }

  // Opens a member whose bytes were kept while it was examined; false once the walk must end.
  bool OpenHeld(const MemberHold& held, int depth, const std::string& path) {
    // An allow-listed member is clean, whatever it holds.
    if (member_allowed_) return true;
    // A large member let go because its first bytes began no container, but whose end makes
    // it one.
    if (EndsWithZipDirectory(held.Tail())) {
      Partial(PartialReason::MemberTooLarge);
      return true;
    }
    if (held.Empty()) return true;
    const Source source = held.Spilled() != nullptr
                              ? Source{held.Spilled(), nullptr, 0}
                              : Source{nullptr, held.Memory().data(), held.Memory().size()};
    if (!held.Whole()) {
      // Held neither in memory nor on disk: a container there is reported as not looked into.
      if (LooksLikeContainer(source)) Partial(PartialReason::MemberTooLarge);
      return true;
    }
    held_bytes_ += held.MemoryBytes();
    const bool go_on = OpenNested(source, depth + 1, path);
    held_bytes_ -= held.MemoryBytes();
    return go_on;
  }

  // Feeds decoded bytes of a member to its scan and keeps them while they fit; false once
  // the walk must end.
  bool Take(SignatureIndex::MemberScan& scan, MemberHold& held, const char* data,
            std::size_t length, const std::string& path) {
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
    // Bytes beyond memory go to a temporary file only for a member whose first bytes look
    // like a container or an executable (which may end in one, as a self-extracting archive
    // does), so a large plain member is never written to disk; its last bytes are still kept
    // to tell whether it ends in a container.
    if (held.Whole() && held.Spilled() == nullptr && !held.FitsInMemory(length)) {
      const Source first = held.Memory().empty()
                               ? Source{nullptr, data, length}
                               : Source{nullptr, held.Memory().data(), held.Memory().size()};
      const std::string_view start(static_cast<const char*>(first.data), first.length);
      if (!LooksLikeContainer(first) && !LooksLikeExecutable(start)) held.Release();
    }
    held.Append(data, length);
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
  std::uint64_t decoder_bytes_ = 0;  // memory the live decoders of xz, lzma, zstd hold
  bool member_allowed_ = false;  // the last member finished is on an allow-list
};

// Hands the members of a format read beside libarchive to the walk, counted as an archive's.
class Walker::FormatSink : public containers::MemberSink {
 public:
  FormatSink(Walker& walker, int depth, std::string prefix)
      : walker_(walker), depth_(depth), prefix_(std::move(prefix)) {}

  bool Begin(std::string_view name) override {
    if (Stopped()) return false;
    if (++walker_.members_ > walker_.limits_.max_members) {
      Partial(PartialReason::MemberLimit);
      return false;
    }
    scan_.emplace(walker_.index_);
    path_ = prefix_ + std::string(name);
    held_.emplace(HoldRoom());
    return true;
  }
  bool Feed(const void* data, std::size_t length) override {
    if (Stopped()) return false;
    return walker_.Take(*scan_, *held_, static_cast<const char*>(data), length, path_);
  }
  bool End() override {
    const bool go_on = walker_.FinishMember(*scan_, path_);
    scan_.reset();
    if (!go_on) return false;
    const MemberHold held = std::move(*held_);
    held_.reset();
    return walker_.OpenHeld(held, depth_, path_);
  }
  void Partial(PartialReason reason) override { walker_.Partial(reason); }
  bool Stopped() override { return walker_.TimeUp(); }
  std::uint64_t BytesLeft() const override {
    return walker_.limits_.max_bytes - std::min(walker_.bytes_, walker_.limits_.max_bytes);
  }
  std::uint64_t MembersLeft() const override {
    return walker_.limits_.max_members - std::min(walker_.members_, walker_.limits_.max_members);
  }
  std::size_t HoldRoom() const override {
    const std::size_t budget = walker_.limits_.memory_hold_bytes;
    return budget - std::min(walker_.held_bytes_, budget);
  }
  void Hold(std::ptrdiff_t bytes) override {
    walker_.held_bytes_ =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(walker_.held_bytes_) + bytes);
  }

 private:
  Walker& walker_;
  const int depth_;
  const std::string prefix_;
  std::optional<SignatureIndex::MemberScan> scan_;
  std::string path_;
  std::optional<MemberHold> held_;
};

bool Walker::WalkOther(containers::Format format, const Source& source, int depth,
                       const std::string& prefix) {
  FormatSink sink(*this, depth, prefix);
  if (source.file != nullptr) return containers::WalkFormat(format, *source.file, sink);
  containers::MemoryFile memory(source.data, source.length);
  return containers::WalkFormat(format, memory, sink);
}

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
    case PartialReason::MemoryLimit:
      return "memory limit";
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
