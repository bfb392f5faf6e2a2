#pragma once
// The containers read beside libarchive's formats, each by a small reader of its own:
// OLE2 compound documents (libgsf), CAB, CHM, SZDD and KWAJ (libmspack), MIME mail and mbox
// (GMime), and uuencoded text, BinHex 4.0 and RTF embedded objects (kernel/decoders/). All are
// recognised by their content, never by a name.

#include <string_view>

#include "kernel/containers/member_sink.h"
#include "platform/file_system.h"

namespace tarvenor::containers {

enum class Format {
  None,
  Ole2,
  Cab,
  Chm,
  Szdd,
  Kwaj,
  Rtf,
  Mail,
  Mbox,
  BinHex,
  Uuencoded,
};

// Bytes of the start of a container that recognition looks at.
inline constexpr std::size_t kHeadBytes = 4096;

// The format whose fixed signature starts head (OLE2, CAB, CHM, SZDD, KWAJ, RTF); these are
// asked before libarchive, which reads none of them (CAB: see SECURITY.md).
Format RecogniseBySignature(std::string_view head);

// The text formats (mail, mbox, BinHex, uuencoded text): asked only when no archive format
// claimed the bytes, since their marks may also stand inside an archive's members.
Format RecogniseText(std::string_view head);

// Walks the members of the container of format held in file (read from its start) into sink.
// Returns false once the walk must end (as the sink's calls say).
bool WalkFormat(Format format, platform::ReadableFile& file, MemberSink& sink);

// A file over bytes in memory, which must outlive it.
class MemoryFile : public platform::ReadableFile {
 public:
  MemoryFile(const void* data, std::size_t length)
      : data_(static_cast<const char*>(data)), length_(length) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(length_); }
  std::int64_t Read(void* buffer, std::size_t count) override;
  bool Seek(std::int64_t offset) override;
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  std::string_view View() const { return {data_, length_}; }

 private:
  const char* data_;
  std::size_t length_;
  std::size_t position_ = 0;
};

}  // namespace tarvenor::containers
