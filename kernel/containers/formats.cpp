/*
 * Maps the first bytes of a container to a Format and hands the container to the walker for it.
 * The recognisers look only at the head they are given; WalkFormat then passes the file itself to
 * WalkMspack for the libmspack formats and sends the others through WalkHeld, which brings the
 * whole content into memory and charges it to the sink while it is walked. MemoryFile lets bytes
 * in memory stand where a file is expected. A false result means the walk must end and is passed
 * up unchanged.
 */
#include "kernel/containers/formats.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/containers/decoded_members.h"
#include "kernel/containers/mail_members.h"
#include "kernel/containers/mspack_members.h"
#include "kernel/containers/ole2_members.h"
#include "kernel/decoders/binhex.h"
#include "kernel/decoders/rtf_objects.h"
#include "kernel/decoders/uuencode.h"

namespace tarvenor::containers {

namespace {

constexpr std::size_t kFeedBlock = 64 * 1024;

bool StartsWith(std::string_view head, std::string_view signature) {
  // substr stops at the end of head, so a head shorter than the signature simply compares unequal.
  return head.substr(0, signature.size()) == signature;
}

// Walks a format whose reader needs the whole container in memory: a file is read in when it
// fits in what may still be held, else it is reported as too large to open.
bool WalkHeld(Format format, platform::ReadableFile& file, MemberSink& sink) {
  std::string held;
  std::string_view bytes;
  // Bytes already in memory are viewed in place: held stays empty, so held_size is 0 and the sink
  // is charged nothing more for them.
  if (const auto* memory = dynamic_cast<const MemoryFile*>(&file)) {
    bytes = memory->View();
  } else {
    const std::int64_t size = file.Size();
    if (size < 0 || static_cast<std::uint64_t>(size) > sink.HoldRoom()) {
      sink.Partial(PartialReason::MemberTooLarge);
      // Only this container is given up; true lets the walk go on with whatever follows it.
      return true;
    }
    held.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (file.Seek(0)) {
      while (got < held.size()) {
        const std::int64_t n = file.Read(held.data() + got, held.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    // A short or failed read is noted, yet the bytes that did arrive are still walked.
    if (got < held.size()) sink.Partial(PartialReason::Damaged);
    held.resize(got);
    bytes = held;
  }
  const auto held_size = static_cast<std::ptrdiff_t>(held.size());
  // The charge is taken back after the switch, so a case must leave through go_on and never return
  // by itself.
  sink.Hold(held_size);
  bool go_on = true;
  switch (format) {
    case Format::Ole2:
      go_on = WalkOle2(bytes, sink);
      break;
    case Format::Mail:
    case Format::Mbox:
      go_on = WalkMail(bytes, format == Format::Mbox, sink);
      break;
    default:
      go_on = WalkDecoded(format, bytes, sink);
      break;
  }
  sink.Hold(-held_size);
  return go_on;
}

}  // namespace

bool MemberSink::Whole(std::string_view name, std::string_view bytes) {
  if (!Begin(name)) return false;
  // Empty bytes give Begin and End with no Feed; 150,000 bytes give blocks of 65,536, 65,536 and
  // 18,928.
  for (std::size_t at = 0; at < bytes.size(); at += kFeedBlock) {
    const std::string_view block = bytes.substr(at, kFeedBlock);
    if (!Feed(block.data(), block.size())) return false;
  }
  return End();
}

std::int64_t MemoryFile::Read(void* buffer, std::size_t count) {
  // Seek refuses offsets past length_ and Read advances by at most what is left, so this
  // difference cannot wrap. At the end n is 0.
  const std::size_t n = std::min(count, length_ - position_);
  if (n > 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return static_cast<std::int64_t>(n);
}

bool MemoryFile::Seek(std::int64_t offset) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) > length_) return false;
  position_ = static_cast<std::size_t>(offset);
  return true;
}

Format RecogniseBySignature(std::string_view head) {
  using namespace std::string_view_literals;
  if (StartsWith(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return Format::Ole2;
  // The sv suffix keeps the four NUL bytes in the signature; as a plain C string it would end
  // after MSCF and match more.
  if (StartsWith(head, "MSCF\0\0\0\0"sv)) return Format::Cab;
  if (StartsWith(head, "ITSF"sv)) return Format::Chm;
  // The second form is the one some MS-DOS tools wrote.
  if (StartsWith(head, "SZDD\x88\xF0\x27\x33"sv) || StartsWith(head, "SZ \x88\xF0\x27\x33\xD1"sv)) {
    return Format::Szdd;
  }
  if (StartsWith(head, "KWAJ\x88\xF0\x27\xD1"sv)) return Format::Kwaj;
  if (decoders::LooksLikeRtf(head)) return Format::Rtf;
  return Format::None;
}

Format RecogniseText(std::string_view head) {
  if (LooksLikeMbox(head)) return Format::Mbox;
  if (LooksLikeMail(head)) return Format::Mail;
  if (decoders::LooksLikeBinHex(head)) return Format::BinHex;
  if (decoders::LooksLikeUuencoded(head)) return Format::Uuencoded;
  return Format::None;
}

bool WalkFormat(Format format, platform::ReadableFile& file, MemberSink& sink) {
  switch (format) {
    case Format::None:
      return true;
    case Format::Cab:
    case Format::Chm:
    case Format::Szdd:
    case Format::Kwaj:
      return WalkMspack(format, file, sink);
    default:
      return WalkHeld(format, file, sink);
  }
}

}  // namespace tarvenor::containers
